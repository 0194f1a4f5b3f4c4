// SHA-256 as 64 lowercase hex digits: WebCrypto where the page has it, else
// the audited @noble/hashes implementation, which also hashes large files
// incrementally so a video never sits in memory whole.
declare const sha256Brand: unique symbol;
export type Sha256 = string & { readonly [sha256Brand]: true };

/** Files above this size are hashed in slices of this size. */
export const FILE_HASH_SLICE_BYTES = 4 * 1024 * 1024;

const SHA256_HEX = /^[0-9a-f]{64}$/;

export function isSha256(text: unknown): text is Sha256 {
  return typeof text === "string" && SHA256_HEX.test(text);
}

function toHex(bytes: Uint8Array): Sha256 {
  let hex = "";
  for (const byte of bytes) hex += byte.toString(16).padStart(2, "0");
  return hex as Sha256;
}

type Bytes = ArrayBuffer | ArrayBufferView;

function asUint8(bytes: Bytes): Uint8Array {
  return bytes instanceof ArrayBuffer
    ? new Uint8Array(bytes)
    : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

const loadNoble = () => import("@noble/hashes/sha2.js").then((m) => m.sha256);

/** The self-contained SHA-256, used where WebCrypto is missing. */
export async function sha256HexFallback(bytes: Bytes): Promise<Sha256> {
  const sha256 = await loadNoble();
  return toHex(sha256(asUint8(bytes)));
}

export async function sha256Hex(bytes: Bytes): Promise<Sha256> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle && typeof subtle.digest === "function") {
    const view = asUint8(bytes);
    return toHex(new Uint8Array(await subtle.digest("SHA-256", view as Uint8Array<ArrayBuffer>)));
  }
  return sha256HexFallback(bytes);
}

/** What `sha256OfFile` needs of a File or Blob. */
export interface HashableFile {
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
  slice?(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export async function sha256OfFile(file: HashableFile): Promise<Sha256> {
  if (file.size > FILE_HASH_SLICE_BYTES && typeof file.slice === "function") {
    const sha256 = await loadNoble();
    const hasher = sha256.create();
    for (let offset = 0; offset < file.size; offset += FILE_HASH_SLICE_BYTES) {
      const end = Math.min(offset + FILE_HASH_SLICE_BYTES, file.size);
      hasher.update(new Uint8Array(await file.slice(offset, end).arrayBuffer()));
    }
    return toHex(hasher.digest());
  }
  const buffer = await file.arrayBuffer();
  try {
    return await sha256Hex(buffer);
  } finally {
    // The bytes may be a private document; do not leave them for the collector.
    new Uint8Array(buffer).fill(0);
  }
}

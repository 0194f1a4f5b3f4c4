// SHA-256 as 64 lowercase hex digits: WebCrypto for bytes in memory; a large
// file slice by slice, so a video never sits in memory whole, with a
// WebAssembly hasher at near native speed, or the audited @noble/hashes one
// where WebAssembly is missing or the page's policy refuses it.
import type { IHasher } from "hash-wasm";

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

/** A digest fed slice by slice. */
export interface IncrementalHash {
  /** WebAssembly, or the pure-JS fallback. */
  readonly engine: "wasm" | "js";
  update(bytes: Uint8Array): void;
  digest(): Uint8Array;
}

/** Ways to make one kind of incremental hash. */
export interface HasherMakers {
  wasm(): Promise<IncrementalHash>;
  js(): Promise<IncrementalHash>;
}

export const wasmHash = (hasher: IHasher): IncrementalHash => ({
  engine: "wasm",
  update: (bytes) => void hasher.update(bytes),
  digest: () => hasher.digest("binary"),
});

export const jsHash = (hasher: {
  update(bytes: Uint8Array): unknown;
  digest(): Uint8Array;
}): IncrementalHash => ({
  engine: "js",
  update: (bytes) => void hasher.update(bytes),
  digest: () => hasher.digest(),
});

/** The WebAssembly hasher, or the pure-JS one where WebAssembly cannot run here. */
export async function createHasher(makers: HasherMakers): Promise<IncrementalHash> {
  try {
    return await makers.wasm();
  } catch {
    // No WebAssembly, or a policy without 'wasm-unsafe-eval'.
    return makers.js();
  }
}

export const sha256Hashers: HasherMakers = {
  wasm: async () => wasmHash(await (await import("hash-wasm")).createSHA256()),
  js: async () => jsHash((await loadNoble()).create()),
};

/** What hashing a file slice by slice needs of a File or Blob. */
export interface SlicedFile {
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

/** The digest of a file read one slice at a time, the next read while this one is hashed. */
export async function hashSlices(file: SlicedFile, hasher: IncrementalHash): Promise<Uint8Array> {
  const read = (offset: number) =>
    file.slice(offset, Math.min(offset + FILE_HASH_SLICE_BYTES, file.size)).arrayBuffer();
  let next = file.size > 0 ? read(0) : undefined;
  for (let offset = 0; next; offset += FILE_HASH_SLICE_BYTES) {
    const bytes = new Uint8Array(await next);
    const more = offset + FILE_HASH_SLICE_BYTES < file.size;
    next = more ? read(offset + FILE_HASH_SLICE_BYTES) : undefined;
    hasher.update(bytes);
  }
  return hasher.digest();
}

/** What `sha256OfFile` needs of a File or Blob. */
export interface HashableFile {
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
  slice?(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export async function sha256OfFile(file: HashableFile): Promise<Sha256> {
  if (file.size > FILE_HASH_SLICE_BYTES && typeof file.slice === "function") {
    return toHex(await hashSlices(file as SlicedFile, await createHasher(sha256Hashers)));
  }
  const buffer = await file.arrayBuffer();
  try {
    return await sha256Hex(buffer);
  } finally {
    // The bytes may be a private document; do not leave them for the collector.
    new Uint8Array(buffer).fill(0);
  }
}

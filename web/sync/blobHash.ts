// Digests of blobs computed slice by slice, so a large file is never read
// into memory whole.
import { md5 } from "@noble/hashes/legacy.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";

const SLICE = 4 * 1024 * 1024;

interface Hasher {
  update(bytes: Uint8Array): unknown;
  digest(): Uint8Array;
}

async function digestBlob(blob: Blob, hasher: Hasher): Promise<Uint8Array> {
  for (let offset = 0; offset < blob.size; offset += SLICE) {
    hasher.update(new Uint8Array(await blob.slice(offset, offset + SLICE).arrayBuffer()));
  }
  return hasher.digest();
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

/** Base64 of the MD5 digest, as Content-MD5 wants it. */
export async function blobMd5Base64(blob: Blob): Promise<string> {
  return bytesToBase64(await digestBlob(blob, md5.create()));
}

export async function blobSha256Hex(blob: Blob): Promise<string> {
  return bytesToHex(await digestBlob(blob, sha256.create()));
}

export const SHA256_HEX = /^[0-9a-f]{64}$/;

// Content-MD5 of a blob, computed slice by slice so a large file is never
// read into memory whole: in WebAssembly, or pure JS where that is refused.
import { md5 } from "@noble/hashes/legacy.js";
import { createHasher, hashSlices, jsHash, wasmHash, type HasherMakers } from "../../db/hash";

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export const md5Hashers: HasherMakers = {
  wasm: async () => wasmHash(await (await import("hash-wasm")).createMD5()),
  js: async () => jsHash(md5.create()),
};

/** Base64 of the MD5 digest, as Content-MD5 wants it. */
export async function blobMd5Base64(blob: Blob): Promise<string> {
  return bytesToBase64(await hashSlices(blob, await createHasher(md5Hashers)));
}

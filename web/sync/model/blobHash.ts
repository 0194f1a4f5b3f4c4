// Content-MD5 of a blob, computed slice by slice so a large file is never
// read into memory whole.
import { md5 } from "@noble/hashes/legacy.js";
import { FILE_HASH_SLICE_BYTES } from "../../db/hash";

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

/** Base64 of the MD5 digest, as Content-MD5 wants it. */
export async function blobMd5Base64(blob: Blob): Promise<string> {
  const hasher = md5.create();
  for (let offset = 0; offset < blob.size; offset += FILE_HASH_SLICE_BYTES) {
    hasher.update(
      new Uint8Array(await blob.slice(offset, offset + FILE_HASH_SLICE_BYTES).arrayBuffer()),
    );
  }
  return bytesToBase64(hasher.digest());
}

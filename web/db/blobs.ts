// Content-addressed file bodies: every blob row is keyed by the SHA-256 of its bytes.
import type { VeltoDB } from "./schema";
import { sha256Hex } from "./hash";

export interface StoredImageFields {
  readonly imageSha256: string;
  readonly imageMime: string;
  readonly imageBytes: number;
}

const DATA_IMAGE_URL = /^data:(image\/[a-z0-9_.+-]+);base64,([a-z0-9+/=\s]*)$/i;

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text.replace(/\s+/g, ""));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Moves an inline image into the blob table and returns the fields that name it. */
export async function storeDataUrlBlob(dataUrl: string, db: VeltoDB): Promise<StoredImageFields> {
  const match = DATA_IMAGE_URL.exec(dataUrl);
  if (!match) throw new Error("Expected a base64-encoded data:image URL");
  const mime = match[1]!.toLowerCase();
  let bytes: Uint8Array;
  try {
    bytes = decodeBase64(match[2]!);
  } catch {
    throw new Error("Expected a base64-encoded data:image URL");
  }
  const sha256 = await sha256Hex(bytes);
  await db.blobs.put({
    sha256,
    blob: new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime }),
  });
  return { imageSha256: sha256, imageMime: mime, imageBytes: bytes.byteLength };
}

/** Stores bytes under the hash they were fetched for, only when they really have it. */
export async function putVerifiedBlob(db: VeltoDB, expected: string, blob: Blob): Promise<void> {
  const actual = await sha256Hex(await blob.arrayBuffer());
  if (actual !== expected) throw new Error("Downloaded image failed its SHA-256 check");
  await db.blobs.put({ sha256: actual, blob });
}

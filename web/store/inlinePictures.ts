// Pictures of image items and clips kept in the blob store, made inline for
// the renderer and the clipboard, which carry them as data URLs.
import { isSha256 } from "../db/hash";
import { storeDatabase } from "./services";

export function blobDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("Unable to read image"));
    reader.readAsDataURL(blob);
  });
}

/** Pictures kept in the blob store made inline; items whose picture is not here are left out. */
export async function withInlinePictures<T extends { imageDataUrl?: string; imageSha256?: string }>(
  items: readonly T[],
): Promise<T[]> {
  const out: T[] = [];
  for (const item of items) {
    if (item.imageDataUrl?.startsWith("data:image/")) {
      out.push(item);
      continue;
    }
    if (!isSha256(item.imageSha256)) continue;
    const row = (await storeDatabase().blobs.get(item.imageSha256)) as { blob?: Blob } | undefined;
    if (!row?.blob) continue;
    const type = row.blob.type.startsWith("image/") ? row.blob.type : "image/png";
    out.push({ ...item, imageDataUrl: await blobDataUrl(new Blob([row.blob], { type })) });
  }
  return out;
}

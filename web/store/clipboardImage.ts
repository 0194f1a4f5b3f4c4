// An image file (pasted or dropped) as an image item: shown at most 640 units
// on its longer side, kept inline until the write moves it to the blob store.
import type { CanvasImage } from "../core/boardContent";
import type { Point } from "../core/stroke";
import { newId } from "../core/ids";
import { isImageDataUrl } from "../canvas/model/contentValidation";
import { blobDataUrl } from "./inlinePictures";

const SHOWN_SIDE = 640;
const ENCODED_SIDE = 4096;
const TYPE_OF_EXTENSION: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  svg: "image/svg+xml",
  bmp: "image/bmp",
  avif: "image/avif",
};
export const CANNOT_OPEN_IMAGE = "Unable to open image";
export const CANNOT_ENCODE_PNG = "Unable to encode PNG";

function typeOf(file: File): string {
  if (file.type.startsWith("image/")) return file.type;
  const ext = /\.([a-z0-9]+)$/i.exec(file.name)?.[1]?.toLowerCase() ?? "";
  return TYPE_OF_EXTENSION[ext] ?? file.type;
}

async function decode(blob: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    if (img.naturalWidth <= 0 || img.naturalHeight <= 0) throw new Error(CANNOT_OPEN_IMAGE);
    return img;
  } catch {
    throw new Error(CANNOT_OPEN_IMAGE);
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function asPng(img: HTMLImageElement): Promise<Blob> {
  const k = Math.min(1, ENCODED_SIDE / Math.max(img.naturalWidth, img.naturalHeight));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(img.naturalWidth * k));
  canvas.height = Math.max(1, Math.round(img.naturalHeight * k));
  try {
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error(CANNOT_OPEN_IMAGE);
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error(CANNOT_ENCODE_PNG);
    return blob;
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

/** The image item of a file, centred on `centre`. */
export async function imageFileToItem(
  file: File,
  targetId: string,
  centre: Point,
  now: number = Date.now(),
): Promise<CanvasImage> {
  const typed = new Blob([file], { type: typeOf(file) });
  const img = await decode(typed);
  const scale = Math.min(1, SHOWN_SIDE / Math.max(img.naturalWidth, img.naturalHeight));
  const width = Math.max(1, img.naturalWidth * scale);
  const height = Math.max(1, img.naturalHeight * scale);
  let imageDataUrl = await blobDataUrl(typed);
  if (!isImageDataUrl(imageDataUrl)) imageDataUrl = await blobDataUrl(await asPng(img));
  return {
    id: newId(),
    targetId,
    x: centre.x - width / 2,
    y: centre.y - height / 2,
    width,
    height,
    imageDataUrl,
    createdAt: now,
  };
}

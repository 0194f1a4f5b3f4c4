// Canvases and pictures for painting items off screen: a canvas of either
// kind, its PNG encoding, decoded pictures and a bounded decode queue.
export const CANNOT_RENDER = "Unable to render selection";
export const CANNOT_ENCODE = "Unable to encode PNG";
const DECODE_CONCURRENCY = 2;

export type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

export function makeCanvas(width: number, height: number): AnyCanvas {
  if (typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  throw new Error(CANNOT_RENDER);
}

export function release(canvas: AnyCanvas): void {
  canvas.width = 0;
  canvas.height = 0;
}

export function dataUrlToBlob(url: string): Blob {
  const comma = url.indexOf(",");
  const binary = atob(url.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: "image/png" });
}

/**
 * The canvas as a PNG data URL. A page canvas is encoded at once: its toBlob
 * waits for idle time, which a page with a running frame loop may not have
 * for seconds.
 */
export async function encodePng(canvas: AnyCanvas): Promise<string> {
  let url: string;
  if ("convertToBlob" in canvas) {
    const blob = await canvas.convertToBlob({ type: "image/png" });
    url = await new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(new Error(CANNOT_ENCODE));
      reader.readAsDataURL(blob);
    });
  } else {
    url = canvas.toDataURL("image/png");
  }
  if (!url.startsWith("data:image/png;base64,")) throw new Error(CANNOT_ENCODE);
  return url;
}

/** A decoded picture of an address, or nothing when it does not decode. */
export async function decodeImage(url: string): Promise<HTMLImageElement | null> {
  if (typeof Image === "undefined") return null;
  const img = new Image();
  img.decoding = "async";
  img.src = url;
  try {
    await img.decode();
    return img.naturalWidth > 0 && img.naturalHeight > 0 ? img : null;
  } catch {
    return null;
  }
}

export async function eachLimited<T>(
  items: readonly T[],
  task: (item: T) => Promise<void>,
): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await task(items[next++]!);
  };
  await Promise.all(Array.from({ length: Math.min(DECODE_CONCURRENCY, items.length) }, worker));
}

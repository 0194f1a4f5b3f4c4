// Painting a PDF page into a canvas under an abort signal, holding pages
// while they are in use, and capturing a rectangle of a page as a picture.
import type { PDFPageProxy } from "pdfjs-dist";
import type { PageViewport } from "pdfjs-dist";
import { PdfRasterPriority, clipCaptureScale, pdfRasterScheduler } from "./pdfRasterScheduler";

/** What renderPdfPage needs of an engine page. */
export type RenderablePage = Pick<PDFPageProxy, "render" | "getViewport">;

export interface PageRenderParameters {
  readonly canvas: HTMLCanvasElement | OffscreenCanvas;
  readonly viewport: PageViewport;
  readonly transform?: number[];
}

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (!signal?.aborted) return;
  if (signal.reason !== undefined) throw signal.reason;
  const error = new Error("The operation was aborted");
  error.name = "AbortError";
  throw error;
}

/** Finishes when the engine's render task does; an abort cancels it and rejects with the reason. */
export async function renderPdfPage(
  page: RenderablePage,
  { canvas, viewport, transform }: PageRenderParameters,
  signal?: AbortSignal,
): Promise<void> {
  throwIfAborted(signal);
  // Given the canvas's context, the engine paints on this thread: in the host's WebKit its
  // renderer worker leaves a page's pictures out.
  const canvasContext = canvas.getContext("2d") as CanvasRenderingContext2D | null;
  if (!canvasContext) throw new Error("No 2D context for the PDF page");
  const task = page.render({
    canvas: null,
    canvasContext,
    viewport,
    ...(transform ? { transform } : {}),
  });
  const cancel = () => task.cancel();
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    await task.promise;
  } catch (error) {
    throwIfAborted(signal);
    throw error;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
  throwIfAborted(signal);
}

const holders = new WeakMap<object, number>();

/** Holds a page; when its last holder lets go, the engine frees the page's resources. */
export function retainPdfPage(page: Pick<PDFPageProxy, "cleanup">): () => void {
  holders.set(page, (holders.get(page) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (holders.get(page) ?? 1) - 1;
    if (left > 0) {
      holders.set(page, left);
      return;
    }
    holders.delete(page);
    page.cleanup();
  };
}

export interface ClipRect {
  readonly minX: number;
  readonly minY: number;
  readonly maxX: number;
  readonly maxY: number;
}

/** The raster a page frame shows now, with the scale it was painted at. */
export interface CurrentPageRaster {
  readonly canvas: CanvasImageSource & { width: number; height: number };
  readonly scale: number;
}

export type ClipPage = RenderablePage & Pick<PDFPageProxy, "cleanup">;

/** A PNG of a rectangle of a page (page units at scale 1), copied from the shown raster when it is sharp enough. */
export async function captureClipImage(
  page: ClipPage,
  rect: ClipRect,
  devicePixelRatio: number,
  signal?: AbortSignal,
  currentRaster?: () => CurrentPageRaster | null | undefined,
): Promise<string> {
  const w = Math.max(1, rect.maxX - rect.minX);
  const h = Math.max(1, rect.maxY - rect.minY);
  const s = clipCaptureScale(w, h, devicePixelRatio);
  const width = Math.min(2800, Math.ceil(w * s));
  const height = Math.min(2800, Math.ceil(h * s));
  const release = retainPdfPage(page);
  try {
    return await pdfRasterScheduler().schedule({
      pixels: width * height,
      priority: currentRaster ? PdfRasterPriority.Clip : PdfRasterPriority.Background,
      ...(signal ? { signal } : {}),
      run: async (jobSignal) => {
        const canvas = document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        try {
          const shown = currentRaster?.();
          if (shown && shown.scale >= 0.98 * s) {
            const ctx = canvas.getContext("2d")!;
            ctx.drawImage(
              shown.canvas,
              rect.minX * shown.scale,
              rect.minY * shown.scale,
              w * shown.scale,
              h * shown.scale,
              0,
              0,
              w * s,
              h * s,
            );
          } else {
            await renderPdfPage(
              page,
              {
                canvas,
                viewport: page.getViewport({ scale: s }),
                transform: [1, 0, 0, 1, -rect.minX * s, -rect.minY * s],
              },
              jobSignal,
            );
          }
          return canvas.toDataURL("image/png");
        } finally {
          canvas.width = 0;
          canvas.height = 0;
        }
      },
    }).promise;
  } finally {
    release();
  }
}

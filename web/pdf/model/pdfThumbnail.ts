// A page's thumbnail: the stored row when there is one, else the page's image
// in the document's thumbnail packs, else a render through the raster
// scheduler. What was read or rendered is stored for next time.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { currentDatabase } from "../../db/database";
import type { VeltoDB } from "../../db/schema";
import { renderPdfPage, retainPdfPage } from "./pdfPageRaster";
import { PdfRasterPriority, pdfRasterScheduler } from "./pdfRasterScheduler";
import type { ThumbnailRead } from "./thumbnailPackReader";

export interface ThumbnailOptions {
  readonly maxWidth?: number;
  readonly maxHeight?: number;
  readonly readPack?: ThumbnailRead;
  readonly db?: () => VeltoDB;
}

export const thumbnailKey = (sha256: string, page: number, high: boolean) =>
  `${sha256}:${page}${high ? ":hi" : ""}`;

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (!signal?.aborted) return;
  throw (
    signal.reason ?? Object.assign(new Error("The operation was aborted"), { name: "AbortError" })
  );
}

export async function renderPdfThumbnail(
  document: Pick<PDFDocumentProxy, "getPage">,
  sha256: string | null | undefined,
  page: number,
  signal?: AbortSignal,
  { maxWidth = 200, maxHeight = 340, readPack, db = currentDatabase }: ThumbnailOptions = {},
): Promise<string> {
  throwIfAborted(signal);
  const key = sha256 ? thumbnailKey(sha256, page, maxWidth > 200) : null;
  const store = async (dataUrl: string) => {
    if (!key || !sha256) return;
    await db()
      .thumbnails.put({ key, sha256, page, dataUrl })
      .catch(() => {});
  };
  if (key) {
    const row = await db()
      .thumbnails.get(key)
      .catch(() => undefined);
    if (typeof row?.dataUrl === "string" && row.dataUrl) return row.dataUrl;
  }
  if (readPack) {
    try {
      const dataUrl = await readPack(page, signal);
      await store(dataUrl);
      return dataUrl;
    } catch (error) {
      throwIfAborted(signal);
      void error;
    }
  }
  const pdfPage = await document.getPage(page);
  const release = retainPdfPage(pdfPage);
  try {
    throwIfAborted(signal);
    const base = pdfPage.getViewport({ scale: 1 });
    const scale = Math.min(maxWidth / base.width, maxHeight / base.height);
    const viewport = pdfPage.getViewport({ scale });
    const width = Math.max(1, Math.ceil(viewport.width));
    const height = Math.max(1, Math.ceil(viewport.height));
    const dataUrl = await pdfRasterScheduler().schedule({
      pixels: width * height,
      priority: PdfRasterPriority.Thumbnail,
      ...(signal ? { signal } : {}),
      run: async (jobSignal) => {
        const canvas = globalThis.document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        try {
          await renderPdfPage(pdfPage, { canvas, viewport }, jobSignal);
          const webp = canvas.toDataURL("image/webp", 0.76);
          return webp.startsWith("data:image/webp") ? webp : canvas.toDataURL("image/jpeg", 0.76);
        } finally {
          canvas.width = 0;
          canvas.height = 0;
        }
      },
    }).promise;
    await store(dataUrl);
    return dataUrl;
  } finally {
    release();
  }
}

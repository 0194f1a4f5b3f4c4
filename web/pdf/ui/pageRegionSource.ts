// Pictures of a region of a PDF page for link peeks and quotes: cut from the
// page raster a reader shows (found by its document and page data attributes;
// a page still loading, failed or not rastered gives nothing), or rendered
// from the document's stored file when no reader shows the page.
import { isSha256 } from "../../db/hash";
import type { PageRegionSource } from "../../store/regionCapture";
import { storeDatabase } from "../../store/services";
import { renderPdfPage } from "../model/pdfPageRaster";
import { PdfRasterPriority, pdfRasterScheduler } from "../model/pdfRasterScheduler";

function shownRaster(docId: string, page: number) {
  const frame = document.querySelector<HTMLElement>(
    `.pdf-page-frame[data-pdf-doc-id="${CSS.escape(docId)}"][data-pdf-page-id="${page}"]`,
  );
  if (!frame || frame.querySelector(".pdf-page-status")) return null;
  const canvas = frame.querySelector<HTMLCanvasElement>("canvas.pdf-page-raster");
  if (!canvas || !canvas.width || !canvas.height || canvas.offsetParent === null) return null;
  const width = Number(frame.dataset.pdfPageWidth) || canvas.width;
  const height = Number(frame.dataset.pdfPageHeight) || canvas.height;
  return { canvas, width, height };
}

export const pageRasterRegion: PageRegionSource = async ({
  document: doc,
  page,
  box,
  scale,
  minDensity,
}) => {
  const shown = shownRaster(doc.id, page);
  if (!shown) return null;
  const { canvas } = shown;
  const minX = Math.max(0, box.minX);
  const minY = Math.max(0, box.minY);
  const w = Math.min(shown.width, box.maxX) - minX;
  const h = Math.min(shown.height, box.maxY) - minY;
  if (!(w > 0 && h > 0)) return null;
  const dx = canvas.width / shown.width;
  const dy = canvas.height / shown.height;
  if (dx < minDensity || dy < minDensity) return null;
  const width = Math.ceil(w * scale);
  const height = Math.ceil(h * scale);
  return pdfRasterScheduler().schedule({
    pixels: width * height,
    priority: PdfRasterPriority.Background,
    run: async () => {
      const picture = Object.assign(document.createElement("canvas"), { width, height });
      try {
        const ctx = picture.getContext("2d");
        if (!ctx) return null;
        ctx.drawImage(canvas, minX * dx, minY * dy, w * dx, h * dy, 0, 0, width, height);
        return { dataUrl: picture.toDataURL("image/png"), width, height };
      } finally {
        picture.width = 0;
        picture.height = 0;
      }
    },
  }).promise;
};

/** The region rendered from the PDF file kept on this device; nothing without one. */
export const pdfFileRegion: PageRegionSource = async ({ document: doc, page, box, scale }) => {
  const sha = doc.sourceSha256;
  if (!isSha256(sha)) return null;
  const row = (await storeDatabase().blobs.get(sha)) as { blob?: Blob } | undefined;
  if (!row?.blob) return null;
  const { loadPdf } = await import("../model/loadPdf");
  const task = loadPdf(new Uint8Array(await row.blob.arrayBuffer()), { isEvalSupported: false });
  try {
    const pdf = await task.promise;
    if (!Number.isInteger(page) || page < 1 || page > pdf.numPages) return null;
    const handle = await pdf.getPage(page);
    const unit = handle.getViewport({ scale: 1 });
    const minX = Math.max(0, box.minX);
    const minY = Math.max(0, box.minY);
    const w = Math.min(unit.width, box.maxX) - minX;
    const h = Math.min(unit.height, box.maxY) - minY;
    if (!(w > 0 && h > 0)) return null;
    const width = Math.ceil(w * scale);
    const height = Math.ceil(h * scale);
    return await pdfRasterScheduler().schedule({
      pixels: width * height,
      priority: PdfRasterPriority.Background,
      run: async (signal) => {
        const picture = Object.assign(document.createElement("canvas"), { width, height });
        try {
          await renderPdfPage(
            handle,
            {
              canvas: picture,
              viewport: handle.getViewport({ scale }),
              transform: [1, 0, 0, 1, -minX * scale, -minY * scale],
            },
            signal,
          );
          return { dataUrl: picture.toDataURL("image/png"), width, height };
        } finally {
          picture.width = 0;
          picture.height = 0;
        }
      },
    }).promise;
  } finally {
    await task.destroy().catch(() => {});
  }
};

// Pictures of a region of a PDF page cut from the page raster a reader shows,
// for link peeks and quotes: the page is found by its document and page data
// attributes, and a page still loading, failed or not rastered gives nothing.
import type { PageRegionSource } from "../../store/regionCapture";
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

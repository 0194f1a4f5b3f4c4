// The page pictures of page frames in exports and clipboard pictures come from
// the reader's own engine and its raster scheduler.
import type { PDFDocumentLoadingTask, PDFPageProxy, PageViewport } from "pdfjs-dist";
import {
  configurePdfPreviewEngine,
  type PdfDocumentLike,
  type PdfPageLike,
} from "../../store/pageFramePreviews";
import { renderPdfPage } from "../model/pdfPageRaster";
import { pageRasterSize, pdfRasterScheduler } from "../model/pdfRasterScheduler";

function previewPage(page: PDFPageProxy): PdfPageLike {
  return {
    getViewport: (options) => page.getViewport(options),
    render: ({ canvas, viewport }) => ({
      promise: renderPdfPage(page, { canvas, viewport: viewport as PageViewport }),
    }),
    cleanup: () => void page.cleanup(),
  };
}

export function installPagePreviewEngine(): void {
  configurePdfPreviewEngine({
    loadPdf(bytes) {
      let task: PDFDocumentLoadingTask | null = null;
      let destroyed = false;
      // The engine module loads on first use, as for the reader.
      const promise = import("../model/loadPdf").then(async ({ loadPdf }) => {
        if (destroyed) throw new Error("PDF preview cancelled");
        task = loadPdf(bytes, { isEvalSupported: false });
        const pdf = await task.promise;
        const doc: PdfDocumentLike = {
          numPages: pdf.numPages,
          getPage: async (n) => previewPage(await pdf.getPage(n)),
        };
        return doc;
      });
      return {
        promise,
        destroy: () => {
          destroyed = true;
          return task?.destroy();
        },
      };
    },
    schedule: (job) => pdfRasterScheduler().schedule(job),
    rasterBudget: (width, height, scale) => ({
      density: pageRasterSize(width, height, scale).density,
    }),
  });
}

// The annotated PDF of a DOCX document: each page's picture (the reader's own
// raster at twice the page size) with the handwriting drawn on it as vector
// paths, then the pages for its page notes and global canvas when asked.
import { PDFDocument } from "pdf-lib";
import { drawPageContent, type AnnotatedPdfOptions, type PdfMatrix } from "./annotatedPdf";
import { appendExtraPages } from "./pdfExtraPages";

/** A DOCX page of 794 × 1123 CSS pixels at 0.75 point each. */
export const DOCX_PDF_WIDTH = 595.5;
export const DOCX_PDF_HEIGHT = 842.25;
const POINTS_PER_PIXEL = 0.75;
const DOCX_MATRIX: PdfMatrix = [POINTS_PER_PIXEL, 0, 0, POINTS_PER_PIXEL, 0, DOCX_PDF_HEIGHT];

export interface DocxPdfOptions extends AnnotatedPdfOptions {
  /** PNG bytes of a page's HTML at twice the page size. */
  readonly renderPage: (pageHtml: string) => Promise<Uint8Array>;
}

export async function writeDocxPdf(
  pageHtml: readonly string[],
  options: DocxPdfOptions,
): Promise<Uint8Array> {
  const wanted = options.pages.filter((p) => Number.isInteger(p) && p >= 1 && p <= pageHtml.length);
  if (wanted.length === 0) throw new Error("没有符合条件的页面");
  const base = Math.min(1, Math.max(0, options.baseOpacity ?? 1));
  const out = await PDFDocument.create();
  for (const n of wanted) {
    const page = out.addPage([DOCX_PDF_WIDTH, DOCX_PDF_HEIGHT]);
    if (base > 0) {
      const picture = await out.embedPng(await options.renderPage(pageHtml[n - 1]!));
      page.drawImage(picture, {
        x: 0,
        y: 0,
        width: DOCX_PDF_WIDTH,
        height: DOCX_PDF_HEIGHT,
        opacity: base,
      });
    }
    await drawPageContent(out, page, options.getContent(n), DOCX_MATRIX, options);
  }
  if (options.includeScratchpad && options.docId !== undefined && options.getTargetContent)
    await appendExtraPages(out, {
      docId: options.docId,
      // A DOCX page's notes are keyed by its page number.
      pages: wanted.map((n) => ({ position: n, id: n })),
      getContent: options.getTargetContent,
      ...(options.scratchpadPaper ? { paper: options.scratchpadPaper } : {}),
      ...(options.layers ? { layers: options.layers } : {}),
      draw: (page, content, matrix, dark) =>
        drawPageContent(out, page, content, matrix, options, dark),
    });
  return out.save();
}

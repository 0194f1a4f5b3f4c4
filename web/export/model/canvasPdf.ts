// A canvas area as a one-page vector PDF: the paper's colour, the pictures and the
// handwriting drawn by the same routine as annotated pages.
import {
  PDFDocument,
  concatTransformationMatrix,
  popGraphicsState,
  pushGraphicsState,
  type PDFImage,
} from "pdf-lib";
import type { BBox, BoardContent, CanvasImage, ClipCard } from "../../core/boardContent";
import { groupContentByLayer, type Layer } from "../../core/layers";
import { isDarkPaper, paperBackground, type Paper } from "../../core/paper";
import { drawContentIntoPdfPage, pdfColor, type PdfMatrix } from "./annotatedPdf";

export const PDF_TOO_LARGE = "导出 PDF 过大，请缩小范围或降低比例";
const MAX_PDF_SIDE = 14_400;
const POINTS_PER_UNIT = 0.75;

export interface CanvasPdfOptions {
  readonly paper?: Paper;
  readonly scale?: number;
  readonly layers?: readonly Layer[];
}

function base64Bytes(data: string): Uint8Array {
  const raw = atob(data);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

async function embedPicture(doc: PDFDocument, url: string | undefined) {
  const m = url ? /^data:image\/(png|jpeg|jpg);base64,(.*)$/is.exec(url) : null;
  if (!m) return undefined;
  try {
    const bytes = base64Bytes(m[2]!.replace(/\s+/g, ""));
    return m[1]!.toLowerCase() === "png" ? await doc.embedPng(bytes) : await doc.embedJpg(bytes);
  } catch {
    return undefined;
  }
}

/** PDF bytes of the content inside `bounds`, one page of the bounds at 0.75 pt per unit × scale. */
export async function writeCanvasPdf(
  content: BoardContent,
  bounds: BBox,
  options: CanvasPdfOptions = {},
): Promise<Uint8Array> {
  const o = POINTS_PER_UNIT * (options.scale ?? 1);
  const w = (bounds.maxX - bounds.minX) * o;
  const h = (bounds.maxY - bounds.minY) * o;
  if (Math.max(w, h) > MAX_PDF_SIDE) throw new Error(PDF_TOO_LARGE);
  const doc = await PDFDocument.create();
  const page = doc.addPage([Math.max(1, w), Math.max(1, h)]);
  const matrix: PdfMatrix = [o, 0, 0, o, -bounds.minX * o, bounds.maxY * o];
  const dark = options.paper ? isDarkPaper(options.paper) : false;
  if (options.paper) {
    const { color } = pdfColor(paperBackground(options.paper));
    page.drawRectangle({ x: 0, y: 0, width: w, height: h, color });
  }
  const groups = options.layers
    ? groupContentByLayer(content, options.layers)
    : [{ opacity: 1, content: { ...content, docRefs: content.docRefs ?? [] } }];
  for (const group of groups) {
    const pictures: [CanvasImage | ClipCard, PDFImage][] = [];
    for (const item of [...group.content.images, ...group.content.clips]) {
      const image = await embedPicture(doc, item.imageDataUrl);
      if (image) pictures.push([item, image]);
    }
    for (const [item, image] of pictures) {
      const r = -(item.rotation ?? 0);
      page.pushOperators(
        pushGraphicsState(),
        concatTransformationMatrix(...matrix),
        concatTransformationMatrix(1, 0, 0, 1, item.x, -item.y),
        concatTransformationMatrix(Math.cos(r), Math.sin(r), -Math.sin(r), Math.cos(r), 0, 0),
      );
      page.drawImage(image, {
        x: 0,
        y: -item.height,
        width: item.width,
        height: item.height,
        opacity: group.opacity,
      });
      page.pushOperators(popGraphicsState());
    }
    drawContentIntoPdfPage(
      page,
      { strokes: group.content.strokes },
      matrix,
      () => group.opacity,
      dark,
    );
  }
  return doc.save();
}

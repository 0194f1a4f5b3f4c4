// The pages an annotated PDF adds after its own: each exported page's notes
// ("Scratchpad / Page <n>") and then the document's global canvas, each fitted
// onto an A4 page under a small title.
import { rgb, StandardFonts, type PDFDocument, type PDFPage } from "pdf-lib";
import { contentBounds, type BoardContent } from "../../core/boardContent";
import { isDarkPaper, type Paper } from "../../core/paper";
import { visibleLayerContent, type Layer } from "../../core/layers";
import type { PdfMatrix, PageItems } from "./pdfItems";
import type { Stroke } from "../../core/stroke";
import { drawPdfPaper } from "./pdfPaper";

export const A4_WIDTH = 595.28;
export const A4_HEIGHT = 841.89;
export const DEFAULT_SCRATCH_PAPER: Paper = {
  pattern: "blank",
  tone: "white",
  spacing: 24,
  opacity: 0.35,
};
const GROW = 12;

/** A surface's strokes and items (the writer's page content). */
interface SurfaceContent {
  readonly strokes: readonly Stroke[];
  readonly items?: PageItems;
}
const MAX_SCALE = 1.5;
const TITLE_COLOR = rgb(0x53 / 255, 0x60 / 255, 0x7b / 255);
const TITLE_SIZE = 12;

export interface ExtraPagesInput {
  readonly docId: string;
  /** The exported pages in output order: the number shown and the id in the drawing target. */
  readonly pages: readonly { position: number; id: number }[];
  readonly getContent: (targetId: string) => SurfaceContent | undefined;
  readonly paper?: Paper;
  readonly layers?: readonly Layer[];
  readonly draw: (
    page: PDFPage,
    content: SurfaceContent,
    matrix: PdfMatrix,
    darkPaper: boolean,
  ) => Promise<void>;
}

const NO_ITEMS: PageItems = { notes: [], images: [], clips: [], pageFrames: [], docRefs: [] };

/** What of a surface shows: the content on visible layers, nothing when that is empty. */
function visible(content: SurfaceContent | undefined, layers?: readonly Layer[]) {
  if (!content) return undefined;
  const whole: BoardContent = { ...NO_ITEMS, ...content.items, strokes: content.strokes };
  const shown = layers ? visibleLayerContent(whole, layers) : whole;
  const box = contentBounds(shown);
  if (!box || ![box.minX, box.minY, box.maxX, box.maxY].every(Number.isFinite)) return undefined;
  const { strokes, ...items } = shown;
  return { content: { strokes, items: { ...NO_ITEMS, ...items } }, box };
}

export async function appendExtraPages(out: PDFDocument, input: ExtraPagesInput): Promise<void> {
  const targets = [
    ...input.pages.map((p) => ({
      target: `pdf-scratch-page:${input.docId}:${p.id}`,
      title: `Scratchpad / Page ${p.position}`,
    })),
    { target: `pdf-scratch-doc:${input.docId}`, title: "Global Canvas" },
  ];
  const paper = input.paper ?? DEFAULT_SCRATCH_PAPER;
  let font: Awaited<ReturnType<PDFDocument["embedFont"]>> | undefined;
  for (const { target, title } of targets) {
    const shown = visible(input.getContent(target), input.layers);
    if (!shown) continue;
    const minX = shown.box.minX - GROW;
    const minY = shown.box.minY - GROW;
    const maxX = shown.box.maxX + GROW;
    const maxY = shown.box.maxY + GROW;
    const s = Math.min(
      (A4_WIDTH - 64) / (maxX - minX),
      (A4_HEIGHT - 88) / (maxY - minY),
      MAX_SCALE,
    );
    const page = out.addPage([A4_WIDTH, A4_HEIGHT]);
    font ??= await out.embedFont(StandardFonts.Helvetica);
    page.drawText(title, {
      x: 32,
      y: A4_HEIGHT - 34,
      size: TITLE_SIZE,
      font,
      color: TITLE_COLOR,
    });
    const matrix: PdfMatrix = [s, 0, 0, s, 32 - minX * s, A4_HEIGHT - 52 + minY * s];
    drawPdfPaper(page, { minX, minY, maxX, maxY }, paper, 1, matrix);
    await input.draw(page, shown.content, matrix, isDarkPaper(paper));
  }
}

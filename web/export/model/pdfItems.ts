// Notes, pictures, clips, cards and page frames on an exported PDF page: each
// layer's page frames as one picture under its ink, its other items as one
// picture over it, drawn inside the page's transform.
import {
  concatTransformationMatrix,
  popGraphicsState,
  pushGraphicsState,
  type PDFDocument,
  type PDFPage,
} from "pdf-lib";
import {
  contentBounds,
  type BBox,
  type BoardContent,
  type PageFrame,
} from "../../core/boardContent";
import { groupContentByLayer, type Layer } from "../../core/layers";
import { renderSelectionImage } from "../../render/selectionImage";
import type { Stroke } from "../../core/stroke";

export type PdfMatrix = [number, number, number, number, number, number];

export const ITEM_IMAGE_SCALE = 2;

/** PNG bytes of `items` inside `bounds` (no padding), faded by `opacity`. */
export type ItemRaster = (
  items: BoardContent,
  bounds: BBox,
  opacity: number,
) => Promise<Uint8Array>;

export type PageItems = Omit<BoardContent, "strokes">;

export function hasItems(items: PageItems | undefined): boolean {
  if (!items) return false;
  return (
    items.notes.length +
      items.images.length +
      items.clips.length +
      items.pageFrames.length +
      (items.docRefs?.length ?? 0) >
    0
  );
}

const NO_STROKES = { strokes: [] } as const;
const EMPTY_ITEMS: PageItems = { notes: [], images: [], clips: [], pageFrames: [], docRefs: [] };

/** The browser's raster of items, at twice the page size. */
export function browserItemRaster(lookups: {
  docRefCover?: (docId: string) => string | undefined;
  pageFramePreview?: (frame: PageFrame) => string | undefined;
}): ItemRaster {
  return async (items, bounds, opacity) => {
    const png = await renderSelectionImage(items, {
      bounds,
      padding: 0,
      scale: ITEM_IMAGE_SCALE,
      opacity,
      ...(lookups.docRefCover ? { docRefCover: lookups.docRefCover } : {}),
      ...(lookups.pageFramePreview ? { pageFramePreview: lookups.pageFramePreview } : {}),
    });
    return new Uint8Array(await png.arrayBuffer());
  };
}

async function drawPicture(
  doc: PDFDocument,
  page: PDFPage,
  items: BoardContent,
  matrix: PdfMatrix,
  opacity: number,
  raster: ItemRaster,
): Promise<void> {
  const box = contentBounds(items);
  if (!box || box.maxX <= box.minX || box.maxY <= box.minY) return;
  const image = await doc.embedPng(await raster(items, box, opacity));
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...matrix));
  page.drawImage(image, {
    x: box.minX,
    y: -box.maxY,
    width: box.maxX - box.minX,
    height: box.maxY - box.minY,
  });
  page.pushOperators(popGraphicsState());
}

/** Draws a page's strokes and items layer by layer: frames, then ink, then the other items. */
export async function drawLayeredPageContent(
  doc: PDFDocument,
  page: PDFPage,
  content: BoardContent,
  matrix: PdfMatrix,
  layers: readonly Layer[] | undefined,
  raster: ItemRaster,
  drawInk: (strokes: readonly Stroke[], opacity: number) => void,
): Promise<void> {
  const groups = layers
    ? groupContentByLayer(content, layers)
    : [{ opacity: 1, content: { ...EMPTY_ITEMS, ...content, docRefs: content.docRefs ?? [] } }];
  for (const { opacity, content: group } of groups) {
    if (group.pageFrames.length > 0)
      await drawPicture(
        doc,
        page,
        { ...NO_STROKES, ...EMPTY_ITEMS, pageFrames: group.pageFrames },
        matrix,
        opacity,
        raster,
      );
    if (group.strokes.length > 0) drawInk(group.strokes, opacity);
    const others = { ...group, strokes: [], pageFrames: [] };
    if (hasItems(others)) await drawPicture(doc, page, others, matrix, opacity, raster);
  }
}

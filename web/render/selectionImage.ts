// One renderer for every picture of canvas items: the clipboard picture of a
// copy, region previews and image exports. It paints the items with the same
// painters as the screen and encodes a PNG within fixed pixel limits.
import {
  contentBounds,
  type BBox,
  type BoardContent,
  type DocRefCard,
  type Note,
  type PageFrame,
} from "../core/boardContent";
import { groupContentByLayer, type Layer } from "../core/layers";
import { isDarkPaper, type Paper } from "../core/paper";
import type { Stroke } from "../core/stroke";
import { paintPaperPattern } from "./paintPaper";
import {
  COLLAPSED_NOTE_HEIGHT,
  DARK_CARD,
  LIGHT_CARD,
  livePageCanvas,
  NOTE_BODY_TOP,
  paintDocRef,
  paintNote,
  paintPageFrame,
  paintPicture,
  type CardColours,
} from "./cardPainters";
import { renderNoteImage } from "./noteImage";
import { paintStroke, type Ctx2D } from "./paintStroke";
import {
  CANNOT_RENDER,
  dataUrlToBlob,
  decodeImage,
  eachLimited,
  encodePng,
  makeCanvas,
  release,
} from "./pictureCanvas";

export const MAX_IMAGE_SIDE = 8192;
export const MAX_IMAGE_PIXELS = 32_000_000;
export const TOO_LARGE = "导出图片过大，请缩小范围或降低分辨率";
export const NOTHING_SELECTED = "No objects selected";

const DARK_FILL = "#181a1f";
const LIGHT_FILL = "#ffffff";

export type StrokePainter = (
  ctx: Ctx2D,
  stroke: Stroke,
  darkPaper: boolean,
  opacity: number,
) => void;

export interface RenderSelectionOptions {
  readonly bounds?: BBox;
  readonly padding?: number;
  readonly scale?: number;
  /** Fail instead of shrinking below the requested scale. */
  readonly strictSize?: boolean;
  readonly paper?: Paper;
  readonly darkPaper?: boolean;
  readonly includePaperBackground?: boolean;
  /** Content is drawn per visible layer with the layer's opacity. */
  readonly layers?: readonly Layer[];
  /** The whole content's opacity when no layers are given. */
  readonly opacity?: number;
  readonly drawStroke?: StrokePainter;
  readonly docRefCover?: (docId: string) => string | undefined;
  readonly pageFramePreview?: (frame: PageFrame) => string | undefined;
}

export interface ImageSize {
  readonly scale: number;
  readonly width: number;
  readonly height: number;
}

function fits(w: number, h: number): boolean {
  return w <= MAX_IMAGE_SIDE && h <= MAX_IMAGE_SIDE && w * h <= MAX_IMAGE_PIXELS;
}

/**
 * The scale and pixel size of a W × H world box. The scale is lowered until the
 * rounded-up size keeps both limits, which the unrounded size alone does not.
 */
export function selectionImageSize(width: number, height: number, requested: number): ImageSize {
  const W = Math.max(1, width);
  const H = Math.max(1, height);
  let s = Math.min(
    requested,
    MAX_IMAGE_SIDE / Math.max(W, H),
    Math.sqrt(MAX_IMAGE_PIXELS / (W * H)),
  );
  const size = () => [Math.max(1, Math.ceil(W * s)), Math.max(1, Math.ceil(H * s))] as const;
  let [w, h] = size();
  while (!fits(w, h)) {
    // Rounding adds at most a pixel a side, so a few small steps are enough.
    const k = Math.min(
      MAX_IMAGE_SIDE / w,
      MAX_IMAGE_SIDE / h,
      Math.sqrt(MAX_IMAGE_PIXELS / (w * h)),
      1 - 1 / (2 * Math.max(w, h)),
    );
    s *= k;
    [w, h] = size();
  }
  return { scale: s, width: w, height: h };
}

interface Pictures {
  readonly images: Map<object, HTMLImageElement>;
  readonly notes: Map<Note, HTMLImageElement | null>;
  readonly covers: Map<DocRefCard, HTMLImageElement>;
  readonly frames: Map<PageFrame, HTMLImageElement>;
}

interface Group {
  readonly opacity: number;
  readonly content: Required<BoardContent>;
}

const isMaskReveal = (s: Stroke) => s.shape?.maskReveal === true;

function groupsOf(content: BoardContent, options: RenderSelectionOptions): Group[] {
  if (options.layers) return groupContentByLayer(content, options.layers);
  return [
    {
      opacity: options.opacity ?? 1,
      content: { ...content, docRefs: content.docRefs ?? [] },
    },
  ];
}

async function preparePictures(
  groups: readonly Group[],
  colours: CardColours,
  options: RenderSelectionOptions,
): Promise<Pictures> {
  const pictures: Pictures = {
    images: new Map(),
    notes: new Map(),
    covers: new Map(),
    frames: new Map(),
  };
  const withPicture = groups.flatMap((g) => [...g.content.images, ...g.content.clips]);
  await eachLimited(withPicture, async (item) => {
    const img = item.imageDataUrl ? await decodeImage(item.imageDataUrl) : null;
    if (img) pictures.images.set(item, img);
  });
  const notes = groups
    .flatMap((g) => g.content.notes)
    .filter((n) => !n.collapsed && n.width >= 2 && n.height >= 33);
  await eachLimited(notes, async (note) => {
    pictures.notes.set(
      note,
      await renderNoteImage(note, note.width, note.height - NOTE_BODY_TOP, colours.text),
    );
  });
  const cards = groups.flatMap((g) => g.content.docRefs);
  await eachLimited(cards, async (card) => {
    const url = options.docRefCover?.(card.docId);
    const img = url ? await decodeImage(url) : null;
    if (img) pictures.covers.set(card, img);
  });
  const frames = groups.flatMap((g) => g.content.pageFrames);
  await eachLimited(frames, async (frame) => {
    const url = options.pageFramePreview?.(frame);
    const img = url ? await decodeImage(url) : null;
    if (img) pictures.frames.set(frame, img);
  });
  return pictures;
}

function collapsedAs32(content: BoardContent): BoardContent {
  return {
    ...content,
    notes: content.notes.map((n) => (n.collapsed ? { ...n, height: COLLAPSED_NOTE_HEIGHT } : n)),
  };
}

/** A PNG picture of the content. */
export async function renderSelectionImage(
  content: BoardContent,
  options: RenderSelectionOptions = {},
): Promise<Blob> {
  return dataUrlToBlob(await renderSelectionDataUrl(content, options));
}

/** The same picture as a PNG data URL. */
export async function renderSelectionDataUrl(
  content: BoardContent,
  options: RenderSelectionOptions = {},
): Promise<string> {
  const groups = groupsOf(content, options);
  const shown: BoardContent = options.layers
    ? {
        strokes: groups.flatMap((g) => g.content.strokes),
        notes: groups.flatMap((g) => g.content.notes),
        images: groups.flatMap((g) => g.content.images),
        clips: groups.flatMap((g) => g.content.clips),
        pageFrames: groups.flatMap((g) => g.content.pageFrames),
        docRefs: groups.flatMap((g) => g.content.docRefs),
      }
    : content;
  const box = options.bounds ?? contentBounds(collapsedAs32(shown));
  if (!box) throw new Error(NOTHING_SELECTED);
  const padding = Math.max(0, options.padding ?? 6);
  const requested = options.scale ?? 2;
  const W = Math.max(1, box.maxX - box.minX + 2 * padding);
  const H = Math.max(1, box.maxY - box.minY + 2 * padding);
  const size = selectionImageSize(W, H, requested);
  if (options.strictSize && size.scale < requested) throw new Error(TOO_LARGE);
  const s = size.scale;
  const dark = options.darkPaper ?? (options.paper ? isDarkPaper(options.paper) : false);
  const colours = dark ? DARK_CARD : LIGHT_CARD;
  const pictures = await preparePictures(groups, colours, options);

  const canvas = makeCanvas(size.width, size.height);
  try {
    const ctx = canvas.getContext("2d") as Ctx2D | null;
    if (!ctx) throw new Error(CANNOT_RENDER);
    const ox = padding - box.minX;
    const oy = padding - box.minY;
    if (options.includePaperBackground ?? options.paper !== undefined) {
      if (options.paper) {
        paintPaperPattern(ctx, options.paper, { x: ox * s, y: oy * s, zoom: s }, 1);
      } else {
        ctx.fillStyle = dark ? DARK_FILL : LIGHT_FILL;
        ctx.fillRect(0, 0, size.width, size.height);
      }
    }
    ctx.setTransform(s, 0, 0, s, ox * s, oy * s);
    // Without a preview provider, a page the PDF view keeps painted is drawn from its canvas.
    const framePicture = (frame: PageFrame) =>
      options.pageFramePreview
        ? pictures.frames.get(frame)
        : livePageCanvas(frame.docId, frame.page);
    paintGroups(ctx, groups, pictures, framePicture, colours, dark, options.drawStroke);
    return await encodePng(canvas);
  } finally {
    release(canvas);
  }
}

function paintGroups(
  ctx: Ctx2D,
  groups: readonly Group[],
  pictures: Pictures,
  framePicture: (frame: PageFrame) => CanvasImageSource | undefined,
  colours: CardColours,
  dark: boolean,
  drawStroke: StrokePainter | undefined,
): void {
  const paint: StrokePainter =
    drawStroke ?? ((c, stroke, d, opacity) => paintStroke(c, stroke, d, true, undefined, opacity));
  const frames = groups
    .flatMap((g, index) => g.content.pageFrames.map((frame) => ({ frame, index, g })))
    .sort((a, b) => a.frame.z - b.frame.z || a.index - b.index);
  for (const { frame, g } of frames) {
    ctx.globalAlpha = g.opacity;
    paintPageFrame(ctx, frame, framePicture(frame));
  }
  for (const g of groups) {
    ctx.globalAlpha = g.opacity;
    for (const image of g.content.images)
      paintPicture(ctx, image, pictures.images.get(image), colours, false);
    for (const clip of g.content.clips)
      paintPicture(ctx, clip, pictures.images.get(clip), colours, true);
    for (const card of g.content.docRefs)
      paintDocRef(ctx, card, pictures.covers.get(card), colours);
    ctx.globalAlpha = 1;
    for (const stroke of g.content.strokes)
      if (!isMaskReveal(stroke)) paint(ctx, stroke, dark, g.opacity);
    ctx.globalAlpha = g.opacity;
    for (const note of g.content.notes) paintNote(ctx, note, pictures.notes.get(note), colours);
  }
  ctx.globalAlpha = 1;
  for (const g of groups) {
    for (const stroke of g.content.strokes)
      if (isMaskReveal(stroke)) paint(ctx, stroke, dark, g.opacity);
  }
}

// Small pictures of a region of a drawing surface for links, quotes and
// peeks. Surface content is drawn by the selection image renderer; PDF and
// DOCX pages come from their own sources once those exist. Pictures are
// cached per region and shared by concurrent requests until the surface
// changes.
import type {
  BBox,
  BoardContent,
  CanvasImage,
  ClipCard,
  DocRefCard,
  Note,
  PageFrame,
} from "../core/boardContent";
import { itemCorners } from "../core/boardContent";
import type { Layer } from "../core/layers";
import { DEFAULT_PAPER, type Paper } from "../core/paper";
import type { Stroke } from "../core/stroke";
import { documentIdOfTarget } from "../core/targetId";
import { strokeFromWire } from "../ink/compactPoints";
import { renderSelectionDataUrl } from "../render/selectionImage";
import { withInlinePictures } from "./inlinePictures";
import { TABLE_OF } from "./persistence";
import { storeDatabase } from "./services";
import { surfacePaper } from "./surfacePaper";
import type { ContentCollection, ContentItem, ContentMap, StoreDocument } from "./types";

export const REGION_PREVIEW_ENTRIES = 40;
const DEFAULT_PADDING = 12;
const MAX_SCALE = 2;
const MAX_SIDE = 2048;
const COLLAPSED_NOTE_HEIGHT = 32;

export interface CaptureAnchor {
  readonly targetId: string;
  readonly docId?: string;
  readonly bbox: BBox;
}

export interface CaptureCollections {
  readonly strokesByTarget?: ContentMap;
  readonly notesByTarget?: ContentMap;
  readonly clipsByTarget?: ContentMap;
  readonly imagesByTarget?: ContentMap;
  readonly docRefsByTarget?: ContentMap;
  readonly pageFramesByTarget?: ContentMap;
  readonly boardPaper?: Paper;
  readonly scratchpadPaper?: Paper;
}

export interface CaptureOptions extends CaptureCollections {
  readonly padding?: number;
  readonly documents?: readonly StoreDocument[];
  /** The store's maps and papers, as an alternative to giving them directly. */
  readonly collections?: CaptureCollections;
  readonly paper?: Paper;
}

export interface RegionPreview {
  readonly dataUrl: string;
  readonly width: number;
  readonly height: number;
}

/** A page region of a PDF or DOCX document at a scale, from a source that may not exist yet. */
export type PageRegionSource = (request: {
  readonly document: StoreDocument;
  readonly page: number;
  readonly box: BBox;
  readonly scale: number;
  /** For the on-screen page raster: the least pixels per unit it must have, 0 for any. */
  readonly minDensity: number;
}) => Promise<RegionPreview | null>;

export interface PageRegionSources {
  readonly pageRaster?: PageRegionSource;
  readonly pdf?: PageRegionSource;
  readonly docx?: PageRegionSource;
}

let sources: PageRegionSources = {};

/** Installs the page sources of the PDF reader and the office documents. */
export function configureRegionSources(next: PageRegionSources): void {
  sources = { ...sources, ...next };
}

/** The pixel size of a padded region: at most 2 pixels a unit and 2048 pixels a side. */
export function regionPreviewSize(width: number, height: number) {
  const W = Math.max(1, width);
  const H = Math.max(1, height);
  const scale = Math.min(MAX_SCALE, MAX_SIDE / Math.max(W, H));
  return { scale, width: Math.ceil(W * scale), height: Math.ceil(H * scale) };
}

// ---- the cache ------------------------------------------------------------------------

interface Entry {
  readonly targetId: string;
  readonly result: Promise<RegionPreview | null>;
}

const cache = new Map<string, Entry>();

export function clearRegionPreviews(targetId?: string): void {
  if (targetId === undefined) {
    cache.clear();
    return;
  }
  for (const [key, entry] of cache) if (entry.targetId === targetId) cache.delete(key);
}

export function regionPreviewCount(): number {
  return cache.size;
}

const isValidBox = (b: BBox | undefined): b is BBox =>
  !!b &&
  [b.minX, b.minY, b.maxX, b.maxY].every(Number.isFinite) &&
  b.minX <= b.maxX &&
  b.minY <= b.maxY;

/** The surface's paper without its pattern, so pictures show the paper's colour only. */
function capturePaper(anchor: CaptureAnchor, options: CaptureOptions): Paper {
  const given = options.collections ?? options;
  const base =
    options.paper ??
    surfacePaper(
      { documents: options.documents ?? [], boardPaper: given.boardPaper ?? DEFAULT_PAPER },
      anchor.targetId,
    );
  return { ...DEFAULT_PAPER, ...base, pattern: "blank" };
}

export function captureRegionPreview(
  anchor: CaptureAnchor,
  options: CaptureOptions = {},
): Promise<RegionPreview | null> {
  if (typeof document === "undefined" || !isValidBox(anchor.bbox)) return Promise.resolve(null);
  const padding = Math.max(0, options.padding ?? DEFAULT_PADDING);
  const docId = anchor.docId ?? documentIdOfTarget(anchor.targetId);
  const doc = options.documents?.find((d) => d.id === docId);
  const paper = capturePaper(anchor, options);
  const { minX, minY, maxX, maxY } = anchor.bbox;
  const key = JSON.stringify([
    anchor.targetId,
    docId,
    minX,
    minY,
    maxX,
    maxY,
    padding,
    paper,
    doc?.sourceSha256 ?? null,
  ]);
  const cached = cache.get(key);
  if (cached) {
    cache.delete(key);
    cache.set(key, cached);
    return cached.result;
  }
  const result = capture(anchor, options, doc, padding, paper).catch(() => null);
  const entry: Entry = { targetId: anchor.targetId, result };
  cache.set(key, entry);
  while (cache.size > REGION_PREVIEW_ENTRIES) cache.delete(cache.keys().next().value!);
  // Nothing to keep: a later request tries again, unless the entry was replaced meanwhile.
  void result.then((preview) => {
    if (!preview && cache.get(key) === entry) cache.delete(key);
  });
  return result;
}

// ---- the sources -----------------------------------------------------------------------

function pageOf(targetId: string): number {
  return Number(targetId.slice(targetId.lastIndexOf(":") + 1));
}

function isInsertedPage(doc: StoreDocument | undefined, page: number): boolean {
  const count = doc?.pageCount;
  if (typeof count === "number" && count > 0) return page > count;
  // A PDF not yet opened here has no page count (or 0): only the note pages it lists are inserted.
  return (doc?.virtualPages ?? []).some((v) => (v as { id?: unknown } | null)?.id === page);
}

function padded(box: BBox, padding: number): BBox {
  return {
    minX: box.minX - padding,
    minY: box.minY - padding,
    maxX: box.maxX + padding,
    maxY: box.maxY + padding,
  };
}

async function capture(
  anchor: CaptureAnchor,
  options: CaptureOptions,
  doc: StoreDocument | undefined,
  padding: number,
  paper: Paper,
): Promise<RegionPreview | null> {
  const box = padded(anchor.bbox, padding);
  const { scale } = regionPreviewSize(box.maxX - box.minX, box.maxY - box.minY);
  const { targetId } = anchor;
  if (targetId.startsWith("docx-page:")) {
    if (!doc || !sources.docx) return null;
    return sources.docx({ document: doc, page: pageOf(targetId), box, scale, minDensity: 0 });
  }
  if (targetId.startsWith("pdf-page:") && !isInsertedPage(doc, pageOf(targetId))) {
    if (!doc) return null;
    const request = { document: doc, page: pageOf(targetId), box, scale };
    return (
      (await sources.pageRaster?.({ ...request, minDensity: scale })) ??
      (doc.sourceSha256 ? await sources.pdf?.({ ...request, minDensity: 0 }) : null) ??
      (await sources.pageRaster?.({ ...request, minDensity: 0 })) ??
      null
    );
  }
  return captureSurface(anchor, options, doc, padding, paper, scale, box);
}

type Kind = "strokes" | "notes" | "clips" | "images" | "docRefs" | "pageFrames";
const MAP_OF: Readonly<Record<Kind, ContentCollection>> = {
  strokes: "strokesByTarget",
  notes: "notesByTarget",
  clips: "clipsByTarget",
  images: "imagesByTarget",
  docRefs: "docRefsByTarget",
  pageFrames: "pageFramesByTarget",
};

async function surfaceItems(
  kind: Kind,
  targetId: string,
  given: CaptureCollections,
): Promise<readonly ContentItem[]> {
  const map = given[MAP_OF[kind]] as ContentMap | undefined;
  if (map) return map[targetId] ?? [];
  if (kind === "pageFrames") return [];
  const rows = (await storeDatabase()
    .table(TABLE_OF[MAP_OF[kind]])
    .where("targetId")
    .equals(targetId)
    .toArray()) as ContentItem[];
  if (kind !== "strokes") return rows;
  return rows.map((r) => strokeFromWire(r)).filter((s) => s !== null) as unknown as ContentItem[];
}

const meets = (a: BBox, b: BBox) =>
  a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY;

function cornersBox(item: Parameters<typeof itemCorners>[0]): BBox {
  const corners = itemCorners(item);
  return {
    minX: Math.min(...corners.map((p) => p.x)),
    minY: Math.min(...corners.map((p) => p.y)),
    maxX: Math.max(...corners.map((p) => p.x)),
    maxY: Math.max(...corners.map((p) => p.y)),
  };
}

const frameBox = (f: PageFrame): BBox => ({
  minX: f.x,
  minY: f.y,
  maxX: f.x + f.w,
  maxY: f.y + f.h,
});
const BOX_OF: Readonly<Record<Kind, (item: never) => BBox>> = {
  strokes: (s: Stroke) => s.bbox,
  notes: (n: Note) => cornersBox(n.collapsed ? { ...n, height: COLLAPSED_NOTE_HEIGHT } : n),
  clips: cornersBox,
  images: cornersBox,
  docRefs: cornersBox,
  pageFrames: frameBox,
};
const KINDS = Object.keys(BOX_OF) as Kind[];

function inBox<T>(kind: Kind, list: readonly ContentItem[], box: BBox): T[] {
  const boxOf = BOX_OF[kind] as (item: T) => BBox;
  return (list as unknown as T[]).filter((item) => meets(boxOf(item), box));
}

/**
 * Whether anything of a surface drawn from its content meets the padded box, by the store's
 * maps; a PDF or DOCX page has its page behind the box and always counts.
 */
export function regionHasContent(anchor: CaptureAnchor, options: CaptureOptions = {}): boolean {
  const { targetId } = anchor;
  if (!isValidBox(anchor.bbox)) return false;
  const docId = anchor.docId ?? documentIdOfTarget(targetId);
  const doc = options.documents?.find((d) => d.id === docId);
  if (targetId.startsWith("docx-page:")) return true;
  if (targetId.startsWith("pdf-page:") && !isInsertedPage(doc, pageOf(targetId))) return true;
  const given = options.collections ?? options;
  const box = padded(anchor.bbox, Math.max(0, options.padding ?? DEFAULT_PADDING));
  return KINDS.some((kind) => {
    const list = (given[MAP_OF[kind]] as ContentMap | undefined)?.[targetId] ?? [];
    return inBox(kind, list, box).length > 0;
  });
}

async function captureSurface(
  anchor: CaptureAnchor,
  options: CaptureOptions,
  doc: StoreDocument | undefined,
  padding: number,
  paper: Paper,
  scale: number,
  box: BBox,
): Promise<RegionPreview | null> {
  const given = options.collections ?? options;
  const [strokes, notes, clips, images, docRefs, pageFrames] = await Promise.all(
    KINDS.map(async (kind) => inBox(kind, await surfaceItems(kind, anchor.targetId, given), box)),
  );
  const content: BoardContent = {
    strokes: strokes as Stroke[],
    notes: notes as Note[],
    clips: await withInlinePictures(clips as ClipCard[]),
    images: await withInlinePictures(images as CanvasImage[]),
    docRefs: docRefs as DocRefCard[],
    pageFrames: pageFrames as PageFrame[],
  };
  const documents = options.documents ?? [];
  const dataUrl = await renderSelectionDataUrl(content, {
    bounds: anchor.bbox,
    padding,
    scale,
    paper,
    ...(doc?.layers ? { layers: doc.layers as readonly Layer[] } : {}),
    docRefCover: (docId) => {
      const d = documents.find((x) => x.id === docId && !x.trashedAt);
      return typeof d?.coverDataUrl === "string" ? d.coverDataUrl : undefined;
    },
  });
  const size = regionPreviewSize(box.maxX - box.minX, box.maxY - box.minY);
  return { dataUrl, width: size.width, height: size.height };
}

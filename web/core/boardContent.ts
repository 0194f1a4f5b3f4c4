// What a drawing surface holds: strokes and the objects placed on it, the
// box and camera records, and the repair and geometry rules of those records.
import type { BBox, Point, Stroke } from "./stroke";
import { applyTransform, type Transform } from "./transform";

export type { BBox } from "./stroke";

interface ItemBase {
  readonly id: string;
  readonly targetId: string;
  readonly layerId?: string;
  readonly createdAt: number;
}

/** Notes, images, clips and cards: a box about its top-left corner. */
export interface BoxItem extends ItemBase {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
  /** Radians about the top-left corner. */
  readonly rotation?: number;
  /** Radians of horizontal shear of the local frame. */
  readonly skew?: number;
}

export interface Note extends BoxItem {
  readonly content: string;
  readonly collapsed: boolean;
  readonly fontSize?: number;
  readonly color?: string;
  readonly lineHeight?: number;
  readonly updatedAt: number;
}

export interface ImageCrop {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

interface ImageFields {
  /** The body while new, in the clipboard and in transfer forms. */
  readonly imageDataUrl?: string;
  /** The stored form: the body lives in the blob store under this hash. */
  readonly imageSha256?: string;
  readonly imageMime?: string;
  readonly imageBytes?: number;
  /** Older name of imageSha256, still read. */
  readonly imageBlobHash?: string;
  readonly crop?: ImageCrop;
}

export interface CanvasImage extends BoxItem, ImageFields {}

export interface ClipCard extends BoxItem, ImageFields {
  readonly sourceDocId: string;
  readonly sourcePage: number;
  readonly sourceRect: BBox;
  readonly sourceLabel?: string;
}

export type DocRefPreset = "S" | "M" | "L";

export interface DocRefCard extends BoxItem {
  readonly docId: string;
  readonly titleSnapshot: string;
  readonly preset?: DocRefPreset;
  readonly previewMode: "crop" | "fit";
  readonly previewHeight?: number;
  readonly updatedAt: number;
}

export interface PageFrame extends ItemBase {
  readonly docId: string;
  readonly page: number;
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
  readonly rotation?: number;
  readonly z: number;
}

export interface BoardContent {
  readonly strokes: readonly Stroke[];
  readonly images: readonly CanvasImage[];
  readonly notes: readonly Note[];
  readonly clips: readonly ClipCard[];
  readonly pageFrames: readonly PageFrame[];
  /** Present only when it holds at least one card (selections and copies). */
  readonly docRefs?: readonly DocRefCard[];
}

export function emptyBoardContent(): BoardContent {
  return { strokes: [], images: [], notes: [], clips: [], pageFrames: [] };
}

// ---- camera ---------------------------------------------------------------

export interface Camera {
  readonly x: number;
  readonly y: number;
  readonly zoom: number;
}

export const CAMERA_POSITION_LIMIT = 10_000_000;
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 5;

export function clampCamera(camera: Camera, minZoom = MIN_ZOOM): Camera {
  const position = (v: number) =>
    Number.isFinite(v) ? Math.min(CAMERA_POSITION_LIMIT, Math.max(-CAMERA_POSITION_LIMIT, v)) : 0;
  const low = Number.isFinite(minZoom) && minZoom > 0 ? Math.min(minZoom, MAX_ZOOM) : MIN_ZOOM;
  const zoom = Number.isFinite(camera.zoom) ? Math.min(MAX_ZOOM, Math.max(low, camera.zoom)) : 1;
  const x = position(camera.x);
  const y = position(camera.y);
  return x === camera.x && y === camera.y && zoom === camera.zoom ? camera : { x, y, zoom };
}

export function worldToScreen(camera: Camera, p: Point): Point {
  return { x: p.x * camera.zoom + camera.x, y: p.y * camera.zoom + camera.y };
}

export function screenToWorld(camera: Camera, q: Point): Point {
  return { x: (q.x - camera.x) / camera.zoom, y: (q.y - camera.y) / camera.zoom };
}

/** Browser-storage key of a surface's camera, per pane when shown in a workspace pane. */
export function cameraStorageKey(targetId: string, paneId?: string): string {
  return paneId ? `velto:camera:${targetId}:pane:${paneId}` : `velto:camera:${targetId}`;
}

// ---- document reference cards ----------------------------------------------

export const docRefPresets: Readonly<Record<DocRefPreset, { width: number; height: number }>> = {
  S: { width: 160, height: 96 },
  M: { width: 240, height: 144 },
  L: { width: 320, height: 192 },
};

const DOC_REF_MIN_WIDTH = 160;
const DOC_REF_MIN_HEIGHT = 96;
const DOC_REF_TITLE_ROW = 28;
const DOC_REF_MIN_PREVIEW = 8;
const PRESET_TOLERANCE = 1e-6;

export function docRefPreviewHeight(height: number, previewHeight?: number): number {
  const n = Math.max(DOC_REF_MIN_PREVIEW, height - DOC_REF_TITLE_ROW);
  if (previewHeight === undefined || !Number.isFinite(previewHeight)) return n;
  return Math.min(n, Math.max(DOC_REF_MIN_PREVIEW, previewHeight));
}

function sameFields<T extends object>(a: T, b: T): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) =>
    Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}

export function normalizeDocRefCard(card: DocRefCard): DocRefCard {
  const width = Math.max(DOC_REF_MIN_WIDTH, Number.isFinite(card.width) ? card.width : 0);
  const height = Math.max(DOC_REF_MIN_HEIGHT, Number.isFinite(card.height) ? card.height : 0);
  const { preset, previewHeight, ...rest } = card;
  const size = preset !== undefined ? docRefPresets[preset] : undefined;
  const keepPreset =
    size !== undefined &&
    Math.abs(size.width - width) <= PRESET_TOLERANCE &&
    Math.abs(size.height - height) <= PRESET_TOLERANCE;
  const next: DocRefCard = {
    ...rest,
    width,
    height,
    previewMode: card.previewMode === "fit" ? "fit" : "crop",
    ...(keepPreset ? { preset } : {}),
    ...(previewHeight !== undefined
      ? { previewHeight: docRefPreviewHeight(height, previewHeight) }
      : {}),
  };
  return sameFields(next, card) ? card : next;
}

// ---- page frames -------------------------------------------------------------

export const DEFAULT_PAGE_WIDTH = 612;
export const DEFAULT_PAGE_HEIGHT = 792;

/** Keeps only the frame's own fields and repairs the numbers. */
export function normalizePageFrame(frame: PageFrame): PageFrame {
  const finiteOr0 = (v: number) => (Number.isFinite(v) ? v : 0);
  const positiveOr = (v: number, fallback: number) => (Number.isFinite(v) && v > 0 ? v : fallback);
  const next: PageFrame = {
    id: frame.id,
    targetId: frame.targetId,
    ...(frame.layerId !== undefined ? { layerId: frame.layerId } : {}),
    createdAt: finiteOr0(frame.createdAt),
    docId: frame.docId,
    page: Number.isSafeInteger(frame.page) && frame.page > 0 ? frame.page : 1,
    x: finiteOr0(frame.x),
    y: finiteOr0(frame.y),
    w: positiveOr(frame.w, DEFAULT_PAGE_WIDTH),
    h: positiveOr(frame.h, DEFAULT_PAGE_HEIGHT),
    ...(frame.rotation !== undefined ? { rotation: finiteOr0(frame.rotation) } : {}),
    z: finiteOr0(frame.z),
  };
  return sameFields(next, frame) ? frame : next;
}

// ---- geometry ----------------------------------------------------------------

export type CanvasItem = Note | CanvasImage | ClipCard | DocRefCard | PageFrame;

function isPageFrame(item: CanvasItem): item is PageFrame {
  return "w" in item && "h" in item && !("width" in item);
}

/** Top-left, top-right, bottom-right, bottom-left of the item's local frame, in world units. */
export function itemCorners(item: CanvasItem): [Point, Point, Point, Point] {
  const frame = isPageFrame(item);
  const w = frame ? item.w : item.width;
  const h = frame ? item.h : item.height;
  const r = item.rotation ?? 0;
  const s = frame ? 0 : (item.skew ?? 0);
  const cos = Math.cos(r);
  const sin = Math.sin(r);
  const tan = Math.tan(s);
  const t: Transform = {
    a: cos,
    b: sin,
    c: cos * tan - sin,
    d: sin * tan + cos,
    e: item.x,
    f: item.y,
  };
  return [
    applyTransform(t, { x: 0, y: 0 }),
    applyTransform(t, { x: w, y: 0 }),
    applyTransform(t, { x: w, y: h }),
    applyTransform(t, { x: 0, y: h }),
  ];
}

export function bboxCorners(box: BBox): [Point, Point, Point, Point] {
  return [
    { x: box.minX, y: box.minY },
    { x: box.maxX, y: box.minY },
    { x: box.maxX, y: box.maxY },
    { x: box.minX, y: box.maxY },
  ];
}

export function bboxCenter(box: BBox): Point {
  return { x: (box.minX + box.maxX) / 2, y: (box.minY + box.maxY) / 2 };
}

/** The box around everything on a surface, or undefined when it holds nothing. */
export function contentBounds(content: BoardContent): BBox | undefined {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  const add = (p: Point) => {
    if (p.x < minX) minX = p.x;
    if (p.y < minY) minY = p.y;
    if (p.x > maxX) maxX = p.x;
    if (p.y > maxY) maxY = p.y;
  };
  for (const stroke of content.strokes) bboxCorners(stroke.bbox).forEach(add);
  const items: readonly (readonly CanvasItem[])[] = [
    content.notes,
    content.clips,
    content.images,
    content.docRefs ?? [],
    content.pageFrames,
  ];
  for (const list of items) for (const item of list) itemCorners(item).forEach(add);
  return minX <= maxX ? { minX, minY, maxX, maxY } : undefined;
}

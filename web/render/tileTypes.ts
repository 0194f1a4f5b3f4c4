// Records the tile renderer keeps and hands around, and small helpers on them.
import type { StrokeGeometry } from "../ink/strokeGeometry";
import type { Ctx2D } from "./paintStroke";
import type { RasterStatus } from "./rasterClient";
import type { RasterTile } from "./rasterProtocol";
import type { StrokeIndex } from "../ink/strokeIndex";
import { unionBox, type DeviceBox, type Placement } from "./tileGrid";
import type { BBox, Stroke } from "../core/stroke";

export interface StrokeFade {
  readonly ids: ReadonlySet<string>;
  readonly startedAt: number;
  readonly bounds: BBox;
}

export interface TileContent {
  readonly strokes: readonly Stroke[];
  readonly index: Pick<StrokeIndex, "queryViewport">;
  readonly order: ReadonlyMap<string, number>;
  readonly layerOrder: ReadonlyMap<string, number>;
  readonly layerOpacity: ReadonlyMap<string, number>;
  readonly strokeOpacity?: (stroke: Stroke) => number;
  readonly resolveLayer?: (stroke: Stroke) => string;
  readonly layers: ReadonlySet<string>;
  readonly hidden: ReadonlySet<string>;
  readonly darkPaper: boolean;
  readonly fade?: StrokeFade;
}

export interface ContentDiff {
  readonly removed: readonly Stroke[];
  readonly inserted: readonly Stroke[];
}

export interface CameraLike {
  readonly x: number;
  readonly y: number;
  readonly zoom: number;
}

/** The part of the raster client the renderer uses; tests hand in their own client. */
export interface RasterBackend {
  rasterWorkerAvailable(): boolean;
  requestTileRaster(r: {
    tile: RasterTile;
    strokes: readonly Stroke[];
  }): Promise<ImageBitmap | undefined> | undefined;
  forgetRasterStrokes(strokes: readonly Stroke[]): void;
  rasterStatus(): RasterStatus;
}

export type TileSurface = ImageBitmap | OffscreenCanvas | HTMLCanvasElement;

export interface TileBitmap {
  surface: TileSurface;
  width: number;
  height: number;
  scale: number;
  phaseX: number;
  phaseY: number;
  zoom: number;
  gutter: number;
}

export interface Tile {
  readonly key: string;
  readonly x: number;
  readonly y: number;
  bounds: BBox;
  margin: number;
  revision: number;
  strokes: Stroke[];
  glowRadius: number;
  bitmap?: TileBitmap;
  split?: TileSplit;
  pending: boolean;
}

/** A tile cut around one live stroke: what lies below it and what lies above. */
export interface TileSplit {
  at: number;
  replayFrom: number;
  before?: TileBitmap;
  /** Absent when the strokes above are the whole tile (its own bitmap serves) or none. */
  after?: TileBitmap;
}

export function releaseSplit(tile: Tile): void {
  if (!tile.split) return;
  releaseSurface(tile.split.before);
  releaseSurface(tile.split.after);
  tile.split = undefined;
}

/** Releases every bitmap a tile holds. */
export function releaseTile(tile: Tile): void {
  releaseSurface(tile.bitmap);
  tile.bitmap = undefined;
  releaseSplit(tile);
}

export const bitmapPixels = (b: TileBitmap | undefined) => (b ? b.width * b.height : 0);

/** Pixels of a tile's bitmap and split bitmaps. */
export function tilePixels(tile: Tile): number {
  return (
    bitmapPixels(tile.bitmap) + bitmapPixels(tile.split?.before) + bitmapPixels(tile.split?.after)
  );
}

/** Highlighter and neon blend with what is below: above a live stroke they are painted again. */
export const blendsWithBelow = (s: Stroke) =>
  !s.shape && (s.brush.kind === "highlighter" || s.brush.kind === "neon");

export interface Frame {
  scale: number;
  /** Device offsets painted: while the camera moves they follow it by whole pixels. */
  ox: number;
  oy: number;
  /** The camera's own device offsets. */
  cameraX: number;
  cameraY: number;
  width: number;
  height: number;
  g: number;
  settled: number;
  zooming: boolean;
  focus: ReadonlySet<string> | undefined;
  revision: number;
  visible: Tile[];
  tilesAllowed: boolean;
}

export interface OverlayItem {
  readonly stroke: Stroke;
  readonly points: readonly unknown[];
  readonly samples: number;
  readonly final: boolean;
  readonly bounds: BBox;
  readonly geometry: StrokeGeometry;
}

export interface FrameStats {
  tileRasterizations: number;
  workerJobs: number;
  strokeDrawCalls: number;
  repaintedPixels: number;
  regions: number;
  scrolled: boolean;
  tilesUsed: boolean;
  scaledTiles: number;
  splitTiles: number;
  /** Tiles drawn from a bitmap of another sub-pixel phase. */
  shiftedTiles: number;
}

export const GEOMETRY_FULL_ZOOM = 0.75;
export const FADE_MS = 400;
export const MIN_CACHED_TILES = 64;
export const MAX_CACHED_TILES = 4096;
export const PHASE_EPSILON = 1e-8;

/** Opacity factor of a stroke `elapsed` ms into its fade-in: an ease-out cubic. */
export function fadeInOpacity(elapsed: number): number {
  const t = Math.min(1, Math.max(0, elapsed / FADE_MS));
  return 1 - (1 - t) ** 3;
}

export const emptyStats = (): FrameStats => ({
  tileRasterizations: 0,
  workerJobs: 0,
  strokeDrawCalls: 0,
  repaintedPixels: 0,
  regions: 0,
  scrolled: false,
  tilesUsed: false,
  scaledTiles: 0,
  splitTiles: 0,
  shiftedTiles: 0,
});

export function releaseSurface(bitmap: TileBitmap | undefined): void {
  if (!bitmap) return;
  const s = bitmap.surface;
  if ("close" in s) s.close();
  else s.width = 0;
}

export function makeSurface(
  width: number,
  height: number,
): { surface: OffscreenCanvas | HTMLCanvasElement; ctx: Ctx2D } {
  if (typeof OffscreenCanvas !== "undefined") {
    const surface = new OffscreenCanvas(width, height);
    const ctx = surface.getContext("2d");
    if (ctx) return { surface, ctx };
  }
  const surface = document.createElement("canvas");
  surface.width = width;
  surface.height = height;
  const ctx = surface.getContext("2d");
  if (!ctx) throw new Error("Canvas 2D context unavailable");
  return { surface, ctx };
}

export function meetsDevice(r: DeviceBox, p: Placement): boolean {
  return r.x0 < p.left + p.width && p.left < r.x1 && r.y0 < p.top + p.height && p.top < r.y1;
}

/** The change of an overlay stroke between two frames, as world boxes. */
export function overlayChanges(
  previous: readonly OverlayItem[],
  next: readonly OverlayItem[],
): BBox[] {
  const boxes: BBox[] = [];
  const nextIds = new Set(next.map((o) => o.stroke.id));
  const prevById = new Map(previous.map((o) => [o.stroke.id, o]));
  for (const o of previous) if (!nextIds.has(o.stroke.id)) boxes.push(o.bounds);
  for (const o of next) {
    const old = prevById.get(o.stroke.id);
    if (old === o) continue;
    boxes.push(old ? unionBox(old.bounds, o.bounds) : o.bounds);
  }
  return boxes;
}

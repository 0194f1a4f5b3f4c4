// What one frame of the tile renderer draws, decided over plain records: where
// the frame sits, whether tiles are used, which regions are repainted and how,
// which tile bitmaps are made and on which thread. The renderer walks its tile
// cache, hands the tiles' state in and carries the plan out.
import type { BBox } from "../core/stroke";
import { STROKE_STORE_LIMIT } from "./rasterProtocol";
import { placementBox, type BitmapFit } from "./tileBitmap";
import {
  boxesMeet,
  deviceBox,
  FRAME_PIXEL_BUDGET,
  MAX_TILE_SIDE,
  MAX_TILES_PER_FRAME,
  mergeRegions,
  MIN_GUTTER,
  RASTER_JOBS,
  TILE_SIZE,
  tilePlacement,
  visibleTileRange,
  type DeviceBox,
  type Placement,
} from "./tileGrid";
import {
  GEOMETRY_FULL_ZOOM,
  MAX_CACHED_TILES,
  meetsDevice,
  MIN_CACHED_TILES,
  type CameraLike,
  type Frame,
  type TileBitmap,
} from "./tileTypes";

/** A camera still this long has come to rest; sooner, it is still being dragged. */
export const PAN_SETTLE_MS = 100;
/** Tiles kept cached beyond the visible ones, for a pan back. */
const SPARE_CACHED_TILES = 16;

/** Geometry is made at the zoom below full zoom, at 1 from there up. */
export const geometryZoom = (zoom: number) => (zoom >= GEOMETRY_FULL_ZOOM ? 1 : zoom);

/** Where a stroke sits in paint order: its layer's rank, then its content position. */
export interface PaintRank {
  readonly layer: number;
  readonly position: number;
}

export function paintOrder(layerA: number, positionA: number, layerB: number, positionB: number) {
  if (layerA !== layerB) return layerA - layerB;
  return positionA - positionB || 0;
}

const paintsBefore = (a: PaintRank, b: PaintRank) =>
  paintOrder(a.layer, a.position, b.layer, b.position) < 0;

/** What the planner needs of the frame before. */
export type PriorFrame = Pick<
  Frame,
  | "scale"
  | "ox"
  | "oy"
  | "cameraX"
  | "cameraY"
  | "width"
  | "height"
  | "zooming"
  | "focus"
  | "revision"
>;

export interface ViewOptions {
  readonly camera: CameraLike;
  readonly ratio: number;
  readonly settledZoom: number;
  /** Canvas size in device pixels. */
  readonly width: number;
  readonly height: number;
  readonly now: number;
  /** When the camera was last seen moving. */
  readonly movedAt: number;
  readonly last: PriorFrame | undefined;
  /** The world boxes changed since the last frame are known. */
  readonly dirtyKnown: boolean;
  readonly focus: ReadonlySet<string> | undefined;
}

export interface View {
  /** Geometry zoom. */
  readonly g: number;
  /** Device pixels per world unit. */
  readonly s: number;
  /** A tile's side in device pixels. */
  readonly span: number;
  /** The camera's own device offsets. */
  readonly cameraX: number;
  readonly cameraY: number;
  /** Device offsets painted: while the camera moves they follow it by whole pixels. */
  readonly ox: number;
  readonly oy: number;
  readonly zooming: boolean;
  readonly panning: boolean;
  /** Only what changed since the last frame needs painting. */
  readonly incremental: boolean;
  readonly movedAt: number;
  readonly range: {
    readonly c0: number;
    readonly c1: number;
    readonly r0: number;
    readonly r1: number;
  };
}

/** The frame's view; undefined when the scale shows nothing (the canvas is cleared). */
export function planView(o: ViewOptions): View | undefined {
  const { camera, ratio, last, width: w, height: h } = o;
  const s = camera.zoom * ratio;
  const span = TILE_SIZE * s;
  if (!(span > 0 && Number.isFinite(span))) return undefined;
  const cameraX = camera.x * ratio;
  const cameraY = camera.y * ratio;
  const zooming = camera.zoom !== o.settledZoom;
  const moved = last !== undefined && (last.cameraX !== cameraX || last.cameraY !== cameraY);
  const movedAt = moved ? o.now : o.movedAt;
  const sameView =
    last !== undefined &&
    !last.zooming &&
    !zooming &&
    last.scale === s &&
    last.width === w &&
    last.height === h;
  // While the camera moves the frame follows it by whole device pixels from the
  // last one, so that frame scrolls and the tile bitmaps stay exact; the
  // camera's own sub-pixel position (at most half a pixel away) is painted once
  // it rests.
  const panning = sameView && o.now - movedAt < PAN_SETTLE_MS;
  const ox = panning ? last.ox + Math.round(cameraX - last.ox) : cameraX;
  const oy = panning ? last.oy + Math.round(cameraY - last.oy) : cameraY;
  const incremental =
    o.dirtyKnown && sameView && last.ox === ox && last.oy === oy && last.focus === o.focus;
  return {
    g: geometryZoom(camera.zoom),
    s,
    span,
    cameraX,
    cameraY,
    ox,
    oy,
    zooming,
    panning,
    incremental,
    movedAt,
    range: visibleTileRange(ox, oy, span, w, h),
  };
}

export interface TilePosition {
  readonly col: number;
  readonly row: number;
}

/** A visible tile with strokes, as the renderer's cache holds it now. */
export interface TileView {
  readonly placement: Placement;
  readonly bitmap: BitmapFit;
  /** A raster job for it is in flight. */
  readonly pending: boolean;
  readonly strokes: number;
  /** Paint rank of its topmost stroke. */
  readonly top: PaintRank;
}

export interface TilingOptions {
  readonly view: View;
  readonly width: number;
  readonly height: number;
  readonly tiles: readonly Pick<TileView, "placement">[];
  readonly fade: boolean;
  readonly focus: boolean;
}

/** Whether the frame is painted from tile bitmaps: only when every one fits the budgets. */
export function tilesAllowed(o: TilingOptions): boolean {
  const { span } = o.view;
  if (o.fade || o.focus) return false;
  const side = Math.ceil(span) + 2 * MIN_GUTTER;
  const most = (Math.ceil(o.width / span) + 1) * (Math.ceil(o.height / span) + 1);
  if (side > MAX_TILE_SIDE || side * side * most > FRAME_PIXEL_BUDGET) return false;
  let pixels = 0;
  for (const { placement: p } of o.tiles) {
    const tw = p.width + 2 * p.gutter;
    const th = p.height + 2 * p.gutter;
    pixels += tw * th;
    if (tw > MAX_TILE_SIDE || th > MAX_TILE_SIDE || pixels > FRAME_PIXEL_BUDGET) return false;
  }
  return true;
}

/** A stroke being drawn or edited, painted over the tiles in its place. */
export interface OverlayView {
  readonly bounds: BBox;
  readonly rank: PaintRank;
}

export interface FrameOptions {
  readonly view: View;
  readonly width: number;
  readonly height: number;
  /** The visible tiles with strokes, in walking order. */
  readonly tiles: readonly TileView[];
  /** The first tile of the range the walk did not reach (it visits at most MAX_TILES_PER_FRAME). */
  readonly unvisited: TilePosition | undefined;
  readonly tilesAllowed: boolean;
  /** The raster worker takes jobs (asked only when tiles are allowed and some bitmap is not exact). */
  readonly workerUsable: boolean;
  readonly jobsInFlight: number;
  readonly fade: boolean;
  readonly focus: boolean;
  readonly last: PriorFrame | undefined;
  /** Overlay items painted by the last frame. */
  readonly lastOverlay: number;
  readonly revision: number;
  /** In paint order. */
  readonly overlay: readonly OverlayView[];
  /** World boxes where the overlay changed since the last frame. */
  readonly overlayChanges: readonly BBox[];
  /** World boxes whose content changed since the last frame. */
  readonly dirty: readonly BBox[];
  /** The canvas is known to show nothing. */
  readonly blank: boolean;
}

/** Tile bitmaps to make this frame: in the raster worker or here on the page thread. */
export interface RasterJob {
  readonly tile: number;
  readonly where: "worker" | "page";
}

/** A box painted stroke by stroke, in device pixels and in world units. */
export interface StrokeArea {
  readonly box: DeviceBox;
  readonly world: BBox;
}

/** Every tile copied from its bitmap, the overlay painted on top. */
export interface TileRegion extends StrokeArea {
  readonly how: "tiles";
  readonly tiles: readonly number[];
  readonly overlay: readonly number[];
}

/** Tiles cut around the one overlay stroke below their top; stroke by stroke when that fails. */
export interface SplitRegion extends StrokeArea {
  readonly how: "split";
  readonly tiles: readonly number[];
  readonly overlay: number;
}

/** Tiles with a bitmap copied, the parts of the others painted stroke by stroke. */
export interface MixedRegion extends StrokeArea {
  readonly how: "mixed";
  readonly tiles: readonly number[];
  readonly strokes: readonly StrokeArea[];
}

/** Every stroke meeting the region, overlay included. */
export interface StrokeRegion extends StrokeArea {
  readonly how: "strokes";
  readonly overlay: readonly number[];
}

/** How one region is repainted; tile and overlay entries are indices into the frame's lists. */
export type RegionPlan = TileRegion | SplitRegion | MixedRegion | StrokeRegion;

export interface FramePlan {
  /** Shift the last frame by whole pixels first; the regions are then what it exposed. */
  readonly scroll: { readonly dx: number; readonly dy: number } | undefined;
  readonly jobs: readonly RasterJob[];
  readonly regions: readonly RegionPlan[];
  /** A later frame must follow without new input (the camera's own position, remade tiles). */
  readonly requestRepaint: boolean;
  /** Tiles drawn from a bitmap of another sub-pixel phase. */
  readonly shiftedTiles: number;
  /** The canvas shows nothing after this frame. */
  readonly blank: boolean;
  /** Tiles the cache keeps after the frame. */
  readonly keepTiles: number;
}

/** What to paint in a frame whose zoom is settled. */
export function planFrame(o: FrameOptions): FramePlan {
  const { view, width: w, height: h, tiles, overlay } = o;
  const { s, ox, oy } = view;
  const toDevice = (boxes: readonly BBox[]) =>
    boxes.flatMap((b) => deviceBox(b, s, ox, oy, w, h) ?? []);
  // A canvas left blank that still has nothing to show is not touched at all,
  // so the page has no new canvas frame to composite.
  const nothing = tiles.length === 0 && overlay.length === 0 && !o.fade;
  const keepBlank = nothing && o.blank;
  let regions: DeviceBox[] = [];
  let scroll: ReturnType<typeof scrollOf>;
  if (keepBlank) {
    regions = [];
  } else if (view.incremental) {
    regions = mergeRegions(toDevice([...o.dirty, ...o.overlayChanges]));
  } else {
    scroll = scrollOf(o);
    // What changed since the last frame (tiles back from the worker) is
    // repainted where it lands after the shift.
    regions = scroll
      ? mergeRegions([...scroll.bands, ...toDevice(o.dirty)])
      : [{ x0: 0, y0: 0, x1: w, y1: h }];
  }

  // Make the missing tile bitmaps: in the worker when it can, else here. While
  // the camera moves, a bitmap of another sub-pixel phase is drawn shifted and
  // made again only once the camera rests; a repaint is asked for that frame.
  const jobs: RasterJob[] = [];
  const fits = tiles.map((t) => t.bitmap);
  const rest = o.unvisited ? unvisitedArea(view, w, h, o.unvisited) : [];
  let deferred = ox !== view.cameraX || oy !== view.cameraY;
  if (o.tilesAllowed) {
    const useWorker = o.workerUsable && tiles.some((t) => t.bitmap !== "exact");
    let queued = o.jobsInFlight;
    tiles.forEach((t, i) => {
      if (t.bitmap === "exact") return;
      const shifted = t.bitmap === "shifted";
      if (shifted && view.panning) {
        deferred = true;
        return;
      }
      const p = t.placement;
      if (!shifted && !useWorker && view.incremental && !regions.some((r) => meetsDevice(r, p)))
        return;
      // More strokes than either side's store holds would never come back usable: paint here.
      if (useWorker && t.strokes <= STROKE_STORE_LIMIT) {
        if (t.pending || queued >= RASTER_JOBS) return;
        queued += 1;
        jobs.push({ tile: i, where: "worker" });
      } else if (!t.pending) {
        jobs.push({ tile: i, where: "page" });
        fits[i] = "exact";
        if (shifted && view.incremental)
          regions = mergeRegions([...regions, placementBox(p, w, h)]);
      }
    });
  }

  const whole = regions.length === 1 && regions[0]!.x1 - regions[0]!.x0 === w;
  return {
    scroll: scroll && { dx: scroll.dx, dy: scroll.dy },
    jobs,
    regions: regions.map((r) => regionPlan(o, r, fits, rest)),
    requestRepaint: deferred,
    shiftedTiles: o.tilesAllowed ? fits.filter((f) => f === "shifted").length : 0,
    blank: nothing && (o.blank || (whole && regions[0]!.y1 - regions[0]!.y0 === h)),
    keepTiles: Math.max(
      MIN_CACHED_TILES,
      Math.min(MAX_CACHED_TILES, tiles.length + SPARE_CACHED_TILES),
    ),
  };
}

/** The last frame shifted by whole pixels, with the bands it leaves to paint; or undefined. */
function scrollOf(o: FrameOptions): { dx: number; dy: number; bands: DeviceBox[] } | undefined {
  const { last, width: w, height: h } = o;
  if (
    !last ||
    last.revision !== o.revision ||
    o.lastOverlay > 0 ||
    o.overlay.length > 0 ||
    o.focus ||
    last.focus !== undefined ||
    last.scale !== o.view.s ||
    last.width !== w ||
    last.height !== h
  )
    return undefined;
  const dx = o.view.ox - last.ox;
  const dy = o.view.oy - last.oy;
  if (!Number.isInteger(dx) || !Number.isInteger(dy) || (dx === 0 && dy === 0)) return undefined;
  if (Math.abs(dx) >= w || Math.abs(dy) >= h) return undefined;
  if (!o.tiles.some((t) => t.bitmap !== "missing")) return undefined;
  const bands: DeviceBox[] = [];
  if (dx > 0) bands.push({ x0: 0, y0: 0, x1: dx, y1: h });
  if (dx < 0) bands.push({ x0: w + dx, y0: 0, x1: w, y1: h });
  const bx0 = dx > 0 ? dx : 0;
  const bx1 = dx < 0 ? w + dx : w;
  if (dy > 0) bands.push({ x0: bx0, y0: 0, x1: bx1, y1: dy });
  if (dy < 0) bands.push({ x0: bx0, y0: h + dy, x1: bx1, y1: h });
  return { dx, dy, bands };
}

/** A device box in world units. */
export const worldOf = (r: DeviceBox, { s, ox, oy }: View): BBox => ({
  minX: (r.x0 - ox) / s,
  minY: (r.y0 - oy) / s,
  maxX: (r.x1 - ox) / s,
  maxY: (r.y1 - oy) / s,
});

function regionPlan(
  o: FrameOptions,
  box: DeviceBox,
  fits: readonly BitmapFit[],
  rest: readonly DeviceBox[],
): RegionPlan {
  const world = worldOf(box, o.view);
  const tiles = indicesWhere(o.tiles, (t) => meetsDevice(box, t.placement));
  const overlay = indicesWhere(o.overlay, (item) => boxesMeet(item.bounds, world));
  // Tiles the walk never reached have no bitmap to copy: stroke by stroke.
  const unreached = rest.flatMap((r) => intersection(r, box) ?? []);
  const ready =
    o.tilesAllowed && unreached.length === 0 && tiles.every((i) => fits[i] !== "missing");
  const first = overlay.length > 0 ? o.overlay[overlay[0]!]!.rank : undefined;
  const onTop = !first || tiles.every((i) => paintsBefore(o.tiles[i]!.top, first));
  if (ready && onTop) return { box, world, how: "tiles", tiles, overlay };
  if (ready && overlay.length === 1)
    return { box, world, how: "split", tiles, overlay: overlay[0]! };
  if (o.tilesAllowed && overlay.length === 0) {
    // Tiles still on their way: copy the ready ones, paint the rest in their own squares.
    const parts = tiles.flatMap((i) =>
      fits[i] === "missing" ? (intersection(square(o.tiles[i]!.placement), box) ?? []) : [],
    );
    const strokes = [...parts, ...unreached].map((part) => ({
      box: part,
      world: worldOf(part, o.view),
    }));
    const copied = tiles.filter((i) => fits[i] !== "missing");
    return { box, world, how: "mixed", tiles: copied, strokes };
  }
  return { box, world, how: "strokes", overlay };
}

const square = (p: Placement): DeviceBox => ({
  x0: p.left,
  y0: p.top,
  x1: p.left + p.width,
  y1: p.top + p.height,
});

function intersection(a: DeviceBox, b: DeviceBox): DeviceBox | undefined {
  const r = {
    x0: Math.max(a.x0, b.x0),
    y0: Math.max(a.y0, b.y0),
    x1: Math.min(a.x1, b.x1),
    y1: Math.min(a.y1, b.y1),
  };
  return r.x1 > r.x0 && r.y1 > r.y0 ? r : undefined;
}

/** Where the tiles from `next` on lie, walking row by row: the rest of its row and all below. */
function unvisitedArea({ s, ox, oy }: View, w: number, h: number, next: TilePosition): DeviceBox[] {
  const p = tilePlacement(next.col * TILE_SIZE, next.row * TILE_SIZE, s, ox, oy, 0);
  const canvas = { x0: 0, y0: 0, x1: w, y1: h };
  const row = { x0: p.left, y0: p.top, x1: w, y1: p.top + p.height };
  const below = { x0: 0, y0: p.top + p.height, x1: w, y1: h };
  return [row, below].flatMap((b) => intersection(b, canvas) ?? []);
}

function indicesWhere<T>(list: readonly T[], test: (item: T) => boolean): number[] {
  const out: number[] = [];
  list.forEach((item, i) => {
    if (test(item)) out.push(i);
  });
  return out;
}

/** A tile of the view during a zoom gesture, as cached. */
export interface ZoomTile {
  readonly col: number;
  readonly row: number;
  /** Cached and known to hold no strokes. */
  readonly empty: boolean;
  readonly bitmap:
    Pick<TileBitmap, "scale" | "width" | "height" | "gutter" | "phaseX" | "phaseY"> | undefined;
}

export interface ZoomOptions {
  readonly view: View;
  readonly width: number;
  readonly height: number;
  /** Every tile of the view's range, row by row. */
  readonly tiles: readonly ZoomTile[];
  readonly focus: boolean;
  readonly fade: boolean;
}

export interface ZoomPlan {
  /** Bitmaps made at the settled zoom, drawn scaled to this device rectangle. */
  readonly scaled: readonly {
    readonly tile: number;
    readonly x: number;
    readonly y: number;
    readonly width: number;
    readonly height: number;
  }[];
  /** Regions without a bitmap, painted stroke by stroke. */
  readonly strokes: readonly StrokeArea[];
}

/** While a zoom gesture runs, the tiles made at the settled zoom are scaled instead of remade. */
export function planZoomFrame(o: ZoomOptions): ZoomPlan {
  const { s, ox, oy } = o.view;
  const scaled: ZoomPlan["scaled"][number][] = [];
  const uncovered: DeviceBox[] = [];
  for (let i = 0; i < o.tiles.length; i++) {
    const t = o.tiles[i]!;
    if (scaled.length >= MAX_TILES_PER_FRAME) {
      uncovered.push(...unvisitedArea(o.view, o.width, o.height, t));
      break;
    }
    if (t.empty) continue;
    const bm = t.bitmap;
    if (bm && !o.focus && !o.fade) {
      const k = s / bm.scale;
      scaled.push({
        tile: i,
        x: t.col * TILE_SIZE * s + ox - (bm.gutter + bm.phaseX) * k,
        y: t.row * TILE_SIZE * s + oy - (bm.gutter + bm.phaseY) * k,
        width: bm.width * k,
        height: bm.height * k,
      });
    } else {
      const p = tilePlacement(t.col * TILE_SIZE, t.row * TILE_SIZE, s, ox, oy, 0);
      const r = placementBox(p, o.width, o.height);
      if (r.x1 > r.x0 && r.y1 > r.y0) uncovered.push(r);
    }
  }
  const strokes = mergeRegions(uncovered).map((box) => ({ box, world: worldOf(box, o.view) }));
  return { scaled, strokes };
}

// Paints the finished strokes of a group of layers onto one screen canvas from
// cached world tiles, so a frame costs what is visible, not what exists.
import { maxOutlineRadius } from "../ink/brushRadius";
import { prepareStrokeGeometry, type StrokeGeometry } from "../ink/strokeGeometry";
import { paintStroke, type Ctx2D } from "./paintStroke";
import { RasterClient, type RasterStatus } from "./rasterClient";
import { STROKE_STORE_LIMIT, type RasterTile } from "./rasterProtocol";
import { StrokeSegmentCache } from "./segmentCache";
import { strokeBounds } from "../ink/strokeBounds";
import {
  boxesMeet,
  deviceBox,
  FRAME_PIXEL_BUDGET,
  GLOBAL_PIXEL_BUDGET,
  growBox,
  longestIncreasing,
  MAX_TILE_SIDE,
  MAX_TILES_PER_FRAME,
  mergeRegions,
  RASTER_JOBS,
  TILE_SIZE,
  tileKey,
  tilePlacement,
  tileRange,
  visibleTileRange,
  type DeviceBox,
  type Placement,
} from "./tileGrid";
import { bitmapExact, bitmapFits, copyTileSquare, placementBox } from "./tileBitmap";
import { paintTileStrokes } from "./tilePaint";
import { enforceGlobalBudget, pixelsOfOthers } from "./tileRegistry";
import {
  emptyStats,
  fadeInOpacity,
  GEOMETRY_FULL_ZOOM,
  makeSurface,
  MAX_CACHED_TILES,
  meetsDevice,
  MIN_CACHED_TILES,
  overlayChanges,
  bitmapPixels,
  blendsWithBelow,
  releaseSplit,
  releaseTile,
  tilePixels,
  type CameraLike,
  type ContentDiff,
  type Frame,
  type FrameStats,
  type OverlayItem,
  type RasterBackend,
  type Tile,
  type TileBitmap,
  type TileContent,
} from "./tileTypes";
import type { BBox, Stroke } from "../core/stroke";

export type {
  CameraLike,
  ContentDiff,
  FrameStats,
  OverlayItem,
  RasterBackend,
  TileContent,
} from "./tileTypes";
export { clearAllTileCaches, registerTileRenderer, tileCacheTotals } from "./tileRegistry";

/** A camera still this long has come to rest; sooner, it is still being dragged. */
export const PAN_SETTLE_MS = 100;

let sharedBackend: RasterClient | undefined;
const defaultBackend = () => (sharedBackend ??= new RasterClient());

export interface TileRendererOptions {
  raster?: RasterBackend;
  now?: () => number;
}

export class StrokeTileRenderer {
  private tiles = new Map<string, Tile>();
  private content: TileContent | undefined;
  private geometry = new WeakMap<Stroke, StrokeGeometry>();
  private readonly segments = new StrokeSegmentCache();
  private geometryZoom = 1;
  private revision = 0;
  private dirty: BBox[] | "unknown" = "unknown";
  private lastFrame: Frame | undefined;
  private overlay: OverlayItem[] = [];
  private inFlight = 0;
  private readonly raster: RasterBackend;
  private readonly now: () => number;
  private frameStats = emptyStats();
  /** The screen canvas is known to be fully transparent. */
  private blank = false;
  /** When the camera last moved, for telling a pan from a rest. */
  private movedAt = -Infinity;
  private lastPaint:
    | {
        camera: CameraLike;
        ratio: number;
        settledZoom: number;
        requestRepaint: () => void;
        focus: ReadonlySet<string> | undefined;
      }
    | undefined;
  /** Tiles painted into bitmaps over the renderer's life (inline and from the worker). */
  totalRasterizations = 0;
  onGlobalBudget: (() => void) | undefined;

  constructor(options: TileRendererOptions = {}) {
    this.raster = options.raster ?? defaultBackend();
    this.now = options.now ?? (() => performance.now());
  }

  // ---- content ---------------------------------------------------------------------------

  private layerOf(stroke: Stroke, c: TileContent = this.content!): string {
    return c.resolveLayer ? c.resolveLayer(stroke) : stroke.layerId;
  }

  private isVisible(stroke: Stroke, c: TileContent = this.content!): boolean {
    const layer = this.layerOf(stroke, c);
    return c.layers.has(layer) && (c.layerOpacity.get(layer) ?? 1) > 0 && !c.hidden.has(stroke.id);
  }

  private compare = (a: Stroke, b: Stroke): number => {
    const c = this.content!;
    const ra = c.layerOrder.get(this.layerOf(a)) ?? -1;
    const rb = c.layerOrder.get(this.layerOf(b)) ?? -1;
    if (ra !== rb) return ra - rb;
    return (c.order.get(a.id) ?? Infinity) - (c.order.get(b.id) ?? Infinity) || 0;
  };

  private paintOpacity(stroke: Stroke): number {
    const c = this.content!;
    let o = (c.layerOpacity.get(this.layerOf(stroke)) ?? 1) * (c.strokeOpacity?.(stroke) ?? 1);
    if (c.fade?.ids.has(stroke.id)) o *= fadeInOpacity(this.now() - c.fade.startedAt);
    return o;
  }

  setContent(next: TileContent, diff?: ContentDiff): BBox[] {
    const prev = this.content;
    this.content = next;
    // Built only when no diff was given or the hidden set changed: O(n) at 100k strokes.
    let prevMap: Map<string, Stroke> | undefined;
    let nextMap: Map<string, Stroke> | undefined;
    const prevById = () => (prevMap ??= new Map(prev!.strokes.map((s) => [s.id, s])));
    const nextById = () => (nextMap ??= new Map(next.strokes.map((s) => [s.id, s])));
    const removed =
      diff?.removed ?? (prev ? prev.strokes.filter((s) => nextById().get(s.id) !== s) : []);
    if (removed.length > 0) this.raster.forget(removed);
    if (
      !prev ||
      prev.darkPaper !== next.darkPaper ||
      prev.layerOrder !== next.layerOrder ||
      prev.layerOpacity !== next.layerOpacity ||
      prev.strokeOpacity !== next.strokeOpacity ||
      prev.layers !== next.layers ||
      prev.resolveLayer !== next.resolveLayer
    ) {
      this.releaseAllTiles();
      this.revision += 1;
      this.dirty = "unknown";
      return [];
    }
    const boxes: BBox[] = [];
    if (prev.fade !== next.fade && prev.fade) boxes.push(prev.fade.bounds);
    if (prev.hidden === next.hidden) {
      const inserted = diff?.inserted ?? next.strokes.filter((s) => prevById().get(s.id) !== s);
      if (inserted.length > 0 || removed.length > 0) this.revision += 1;
      for (const s of inserted) if (this.isVisible(s, next)) boxes.push(s.bbox);
      for (const s of removed) if (this.isVisible(s, prev)) boxes.push(s.bbox);
    } else {
      this.revision += 1;
      for (const old of prev.strokes) {
        const now = nextById().get(old.id);
        const wasVisible = this.isVisible(old, prev);
        const isVisible = now !== undefined && this.isVisible(now, next);
        if (wasVisible && (!isVisible || now !== old)) boxes.push(old.bbox);
        if (now && isVisible && (!wasVisible || now !== old)) boxes.push(now.bbox);
      }
      for (const s of next.strokes)
        if (!prevById().has(s.id) && this.isVisible(s, next)) boxes.push(s.bbox);
    }
    // Reordered strokes: everything off a longest run that kept its order moved.
    const common =
      prev.order === next.order ? [] : next.strokes.filter((s) => prev.order.has(s.id));
    const prevPositions = common.map((s) => prev.order.get(s.id)!);
    const inOrder = prevPositions.every((v, i) => i === 0 || prevPositions[i - 1]! < v);
    const keep = inOrder ? undefined : longestIncreasing(prevPositions);
    if (keep) {
      this.revision += 1;
      common.forEach((s, i) => {
        if (!keep.has(i)) boxes.push(s.bbox);
      });
    }
    if (this.dirty !== "unknown") this.dirty.push(...boxes);
    this.dropTilesMeeting(boxes);
    return boxes;
  }

  private dropTilesMeeting(boxes: readonly BBox[]): void {
    if (boxes.length === 0 || this.tiles.size === 0) return;
    const q = this.lastFrame ? 1 / this.lastFrame.scale : 1;
    let count = 0;
    const ranges = boxes.map((b) => tileRange(b, q));
    for (const r of ranges) count += (r.c1 - r.c0 + 1) * (r.r1 - r.r0 + 1);
    if (count <= this.tiles.size) {
      for (const r of ranges)
        for (let c = r.c0; c <= r.c1; c++)
          for (let row = r.r0; row <= r.r1; row++) this.dropTile(tileKey(c, row));
      return;
    }
    for (const tile of [...this.tiles.values()]) {
      if (boxes.some((b) => boxesMeet(b, tile.bounds))) this.dropTile(tile.key);
    }
  }

  private dropTile(key: string): void {
    const tile = this.tiles.get(key);
    if (!tile) return;
    releaseTile(tile);
    this.tiles.delete(key);
  }

  private releaseAllTiles(): void {
    for (const tile of this.tiles.values()) releaseTile(tile);
    this.tiles.clear();
  }

  // ---- geometry --------------------------------------------------------------------------

  /** A long glowing or engineering stroke comes from the segment cache for just the region. */
  private geometryOf = (stroke: Stroke, region?: BBox): StrokeGeometry => {
    const view = this.segments.get(stroke, this.geometryZoom, region);
    if (view) return view;
    let g = this.geometry.get(stroke);
    if (!g) {
      g = prepareStrokeGeometry(stroke, this.geometryZoom, { isFinal: true });
      this.geometry.set(stroke, g);
    }
    return g;
  };

  // ---- tiles -----------------------------------------------------------------------------

  private gather(tile: Tile, margin: number): void {
    const bounds = growBox(
      { minX: tile.x, minY: tile.y, maxX: tile.x + TILE_SIZE, maxY: tile.y + TILE_SIZE },
      margin,
    );
    const found = this.content!.index.queryViewport(bounds).filter(
      (s) => this.isVisible(s) && boxesMeet(s.bbox, bounds),
    );
    found.sort(this.compare);
    tile.bounds = bounds;
    tile.margin = margin;
    tile.revision = this.revision;
    const same =
      found.length === tile.strokes.length && found.every((s, i) => s === tile.strokes[i]);
    if (same) return;
    tile.strokes = found;
    let glow = 0;
    for (const s of found)
      if (s.brush.kind === "neon" && !s.shape) glow = Math.max(glow, maxOutlineRadius(s.brush));
    tile.glowRadius = glow;
    releaseTile(tile);
  }

  private rasterTile(tile: Tile, p: Placement, s: number, g: number): RasterTile {
    const gw = p.gutter;
    return {
      width: p.width + 2 * gw,
      height: p.height + 2 * gw,
      scale: s,
      translateX: gw + p.phaseX - tile.x * s,
      translateY: gw + p.phaseY - tile.y * s,
      darkPaper: this.content!.darkPaper,
      zoom: g,
      bounds: {
        minX: tile.x - gw / s,
        minY: tile.y - gw / s,
        maxX: tile.x + (p.width + gw) / s,
        maxY: tile.y + (p.height + gw) / s,
      },
      opacities: tile.strokes.map((st) => this.paintOpacity(st)),
    };
  }

  /** Paints strokes [from, to) of a tile into a bitmap for its placement. */
  renderTileStrokes(
    tile: Tile,
    p: Placement,
    s: number,
    g: number,
    from = 0,
    to = tile.strokes.length,
  ): TileBitmap {
    const record = this.rasterTile(tile, p, s, g);
    const { surface, ctx } = makeSurface(record.width, record.height);
    paintTileStrokes(
      ctx,
      { ...record, opacities: record.opacities.slice(from, to) },
      tile.strokes.slice(from, to),
      (stroke) => this.geometryOf(stroke, record.bounds),
    );
    return {
      surface,
      width: record.width,
      height: record.height,
      scale: s,
      phaseX: p.phaseX,
      phaseY: p.phaseY,
      zoom: g,
      gutter: p.gutter,
    };
  }

  private renderInline(tile: Tile, p: Placement, s: number, g: number): void {
    const bitmap = this.renderTileStrokes(tile, p, s, g);
    releaseTile(tile);
    tile.bitmap = bitmap;
    this.frameStats.tileRasterizations += 1;
    this.totalRasterizations += 1;
  }

  private queueRaster(
    tile: Tile,
    p: Placement,
    s: number,
    g: number,
    repaint: () => void,
  ): boolean {
    if (tile.pending || this.inFlight >= RASTER_JOBS) return false;
    const record = this.rasterTile(tile, p, s, g);
    const job = this.raster.request({ tile: record, strokes: tile.strokes });
    if (!job) return false;
    tile.pending = true;
    this.inFlight += 1;
    this.frameStats.workerJobs += 1;
    const strokes = tile.strokes;
    void job.then((bitmap) => {
      tile.pending = false;
      this.inFlight -= 1;
      const frame = this.lastFrame;
      const world = {
        minX: tile.x,
        minY: tile.y,
        maxX: tile.x + TILE_SIZE,
        maxY: tile.y + TILE_SIZE,
      };
      if (!frame) {
        bitmap?.close();
        return;
      }
      const now = tilePlacement(tile.x, tile.y, frame.scale, frame.ox, frame.oy, tile.glowRadius);
      const current = this.tiles.get(tile.key) === tile && tile.strokes === strokes;
      const made: TileBitmap | undefined = bitmap && {
        surface: bitmap,
        width: bitmap.width,
        height: bitmap.height,
        scale: s,
        phaseX: p.phaseX,
        phaseY: p.phaseY,
        zoom: g,
        gutter: p.gutter,
      };
      // Made for an earlier sub-pixel phase of a pan, it still serves shifted;
      // only a bitmap already exact for where the tile is now is better.
      if (
        made &&
        current &&
        frame.visible.includes(tile) &&
        bitmapFits(made, now, frame.scale, frame.g) &&
        !(
          bitmapExact(tile.bitmap, now, frame.scale, frame.g) &&
          !bitmapExact(made, now, frame.scale, frame.g)
        )
      ) {
        releaseTile(tile);
        tile.bitmap = made;
        this.totalRasterizations += 1;
        this.markDirty(world);
        enforceGlobalBudget();
      } else {
        bitmap?.close();
        this.markDirty(world);
      }
      repaint();
    });
    return true;
  }

  private markDirty(box: BBox): void {
    if (this.dirty !== "unknown") this.dirty.push(box);
  }

  // ---- frame -----------------------------------------------------------------------------

  paint(
    ctx: CanvasRenderingContext2D,
    camera: CameraLike,
    ratio: number,
    settledZoom: number,
    requestRepaint: () => void,
    live: readonly Stroke[] = [],
    focus?: ReadonlySet<string>,
    drawing?: Stroke,
    extraDirty: readonly BBox[] = [],
  ): FrameStats {
    this.lastPaint = { camera, ratio, settledZoom, requestRepaint, focus };
    this.frameStats = emptyStats();
    const stats = this.frameStats;
    const last = this.lastFrame;
    const lastOverlay = this.overlay;
    this.lastFrame = undefined;
    this.overlay = [];
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const { width: w, height: h } = ctx.canvas;
    const content = this.content;
    if (!content || w === 0 || h === 0) {
      ctx.clearRect(0, 0, w, h);
      return stats;
    }
    const zoom = camera.zoom;
    const g = zoom >= GEOMETRY_FULL_ZOOM ? 1 : zoom;
    if (g !== this.geometryZoom) {
      this.geometry = new WeakMap();
      this.geometryZoom = g;
    }
    const s = zoom * ratio;
    const b = TILE_SIZE * s;
    if (!(b > 0 && Number.isFinite(b))) {
      ctx.clearRect(0, 0, w, h);
      return stats;
    }
    const cameraX = camera.x * ratio;
    const cameraY = camera.y * ratio;
    const zooming = zoom !== settledZoom;
    // While the camera moves, the frame follows it by whole device pixels from the
    // last one, so that frame scrolls and the tile bitmaps stay exact; the camera's
    // own sub-pixel position (at most half a pixel away) is painted once it rests.
    const t = this.now();
    if (last && (last.cameraX !== cameraX || last.cameraY !== cameraY)) this.movedAt = t;
    const sameView =
      last !== undefined &&
      !last.zooming &&
      !zooming &&
      last.scale === s &&
      last.width === w &&
      last.height === h;
    const panning = sameView && t - this.movedAt < PAN_SETTLE_MS;
    const ox = panning ? last.ox + Math.round(cameraX - last.ox) : cameraX;
    const oy = panning ? last.oy + Math.round(cameraY - last.oy) : cameraY;
    const incremental =
      this.dirty !== "unknown" &&
      sameView &&
      last.ox === ox &&
      last.oy === oy &&
      last.focus === focus;
    const dirty = this.dirty === "unknown" ? [] : this.dirty;
    this.dirty = [];

    if (zooming) {
      return this.paintZooming(
        ctx,
        content,
        camera,
        ratio,
        settledZoom,
        g,
        w,
        h,
        live,
        drawing,
        focus,
      );
    }

    // The query margin is one device pixel at this zoom; tiles gathered at another margin regather.
    const margin = 1 / s;
    const { c0, c1, r0, r1 } = visibleTileRange(ox, oy, b, w, h);
    const side = Math.ceil(b) + 64;
    const maxCount = (Math.ceil(w / b) + 1) * (Math.ceil(h / b) + 1);
    let tilesAllowed =
      !content.fade &&
      !focus &&
      side <= MAX_TILE_SIDE &&
      side * side * maxCount <= FRAME_PIXEL_BUDGET;

    const visible: Tile[] = [];
    const placements = new Map<Tile, Placement>();
    let pixels = 0;
    for (let row = r0; row <= r1 && visible.length < MAX_TILES_PER_FRAME; row++) {
      for (let col = c0; col <= c1 && visible.length < MAX_TILES_PER_FRAME; col++) {
        const key = tileKey(col, row);
        let tile = this.tiles.get(key);
        if (!tile) {
          tile = {
            key,
            x: col * TILE_SIZE,
            y: row * TILE_SIZE,
            bounds: { minX: 0, minY: 0, maxX: 0, maxY: 0 },
            margin: -1,
            revision: -1,
            strokes: [],
            glowRadius: 0,
            pending: false,
          };
        }
        if (tile.revision !== this.revision || tile.margin !== margin) this.gather(tile, margin);
        this.tiles.delete(key);
        this.tiles.set(key, tile);
        if (tile.strokes.length === 0) continue;
        const p = tilePlacement(tile.x, tile.y, s, ox, oy, tile.glowRadius);
        if (p.width <= 0 || p.height <= 0) continue;
        visible.push(tile);
        placements.set(tile, p);
        const tw = p.width + 2 * p.gutter;
        const th = p.height + 2 * p.gutter;
        pixels += tw * th;
        if (tw > MAX_TILE_SIDE || th > MAX_TILE_SIDE || pixels > FRAME_PIXEL_BUDGET)
          tilesAllowed = false;
      }
    }
    const frame: Frame = {
      scale: s,
      ox,
      oy,
      cameraX,
      cameraY,
      width: w,
      height: h,
      g,
      settled: settledZoom,
      zooming: false,
      focus,
      revision: this.revision,
      visible,
      tilesAllowed,
    };
    this.lastFrame = frame;
    stats.tilesUsed = tilesAllowed;

    const toWorld = (r: DeviceBox): BBox => ({
      minX: (r.x0 - ox) / s,
      minY: (r.y0 - oy) / s,
      maxX: (r.x1 - ox) / s,
      maxY: (r.y1 - oy) / s,
    });
    this.overlay = this.prepareOverlay(
      live,
      drawing,
      g,
      lastOverlay,
      last?.g === g,
      toWorld({ x0: 0, y0: 0, x1: w, y1: h }),
    );

    // Regions to repaint. A canvas left blank that still has nothing to show is
    // not touched at all, so the page has no new canvas frame to composite.
    const nothing = visible.length === 0 && this.overlay.length === 0 && w * h > 0 && !content.fade;
    const keepBlank = nothing && this.blank;
    let regions: DeviceBox[] = [];
    if (incremental && !keepBlank) {
      const boxes = [...extraDirty, ...dirty, ...overlayChanges(lastOverlay, this.overlay)];
      for (const box of boxes) {
        const d = deviceBox(box, s, ox, oy, w, h);
        if (d) regions.push(d);
      }
      regions = mergeRegions(regions);
    } else if (!keepBlank) {
      const scrolled =
        last &&
        last.revision === this.revision &&
        lastOverlay.length === 0 &&
        this.overlay.length === 0 &&
        !focus &&
        !last.focus &&
        last.scale === s &&
        last.width === w &&
        last.height === h &&
        this.scrollShortcut(ctx, last, ox, oy, w, h, visible, placements, s, g);
      if (scrolled) {
        // What changed since the last frame (tiles back from the worker) is
        // repainted where it lands after the shift.
        for (const box of [...extraDirty, ...dirty]) {
          const d = deviceBox(box, s, ox, oy, w, h);
          if (d) scrolled.push(d);
        }
      }
      regions = scrolled ? mergeRegions(scrolled) : [{ x0: 0, y0: 0, x1: w, y1: h }];
      stats.scrolled = scrolled !== false && scrolled !== undefined;
    }

    // Make the missing tile bitmaps: in the worker when it can, else here. While
    // the camera moves, a bitmap of another sub-pixel phase is drawn shifted and
    // made again only once the camera rests; a repaint is asked for that frame.
    let deferred = ox !== cameraX || oy !== cameraY;
    if (tilesAllowed) {
      const stale = visible.filter((t) => !bitmapExact(t.bitmap, placements.get(t)!, s, g));
      const useWorker = stale.length > 0 && this.raster.available();
      for (const tile of stale) {
        const p = placements.get(tile)!;
        const fits = bitmapFits(tile.bitmap, p, s, g);
        if (fits && panning) {
          deferred = true;
          continue;
        }
        if (!fits && !useWorker && incremental && !regions.some((r) => meetsDevice(r, p))) continue;
        // More strokes than either side's store holds would never come back usable: paint here.
        if (useWorker && tile.strokes.length <= STROKE_STORE_LIMIT)
          this.queueRaster(tile, p, s, g, requestRepaint);
        else if (!tile.pending) {
          this.renderInline(tile, p, s, g);
          if (fits && incremental) regions = mergeRegions([...regions, placementBox(p, w, h)]);
        }
      }
      stats.shiftedTiles = visible.filter((t) => {
        const p = placements.get(t)!;
        return bitmapFits(t.bitmap, p, s, g) && !bitmapExact(t.bitmap, p, s, g);
      }).length;
    }

    if (deferred) requestRepaint();
    for (const r of regions)
      this.paintRegion(ctx, r, toWorld(r), visible, placements, s, g, focus, tilesAllowed);
    stats.regions = regions.length;
    const whole = regions.length === 1 && regions[0]!.x1 - regions[0]!.x0 === w;
    this.blank = nothing && (this.blank || (whole && regions[0]!.y1 - regions[0]!.y0 === h));
    if (this.overlay.length === 0) for (const t of this.tiles.values()) releaseSplit(t);
    this.evict(Math.max(MIN_CACHED_TILES, Math.min(MAX_CACHED_TILES, visible.length + 16)));
    enforceGlobalBudget();
    return stats;
  }

  private scrollShortcut(
    ctx: CanvasRenderingContext2D,
    last: Frame,
    ox: number,
    oy: number,
    w: number,
    h: number,
    visible: Tile[],
    placements: Map<Tile, Placement>,
    s: number,
    g: number,
  ): DeviceBox[] | false {
    const dx = ox - last.ox;
    const dy = oy - last.oy;
    if (!Number.isInteger(dx) || !Number.isInteger(dy) || (dx === 0 && dy === 0)) return false;
    if (Math.abs(dx) >= w || Math.abs(dy) >= h) return false;
    if (!visible.some((t) => bitmapFits(t.bitmap, placements.get(t)!, s, g))) return false;
    ctx.save();
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(ctx.canvas, dx, dy);
    ctx.restore();
    const bands: DeviceBox[] = [];
    if (dx > 0) bands.push({ x0: 0, y0: 0, x1: dx, y1: h });
    if (dx < 0) bands.push({ x0: w + dx, y0: 0, x1: w, y1: h });
    const bx0 = dx > 0 ? dx : 0;
    const bx1 = dx < 0 ? w + dx : w;
    if (dy > 0) bands.push({ x0: bx0, y0: 0, x1: bx1, y1: dy });
    if (dy < 0) bands.push({ x0: bx0, y0: h + dy, x1: bx1, y1: h });
    return bands;
  }

  private paintRegion(
    ctx: CanvasRenderingContext2D,
    r: DeviceBox,
    world: BBox,
    visible: Tile[],
    placements: Map<Tile, Placement>,
    s: number,
    g: number,
    focus: ReadonlySet<string> | undefined,
    tilesAllowed: boolean,
  ): void {
    const stats = this.frameStats;
    stats.repaintedPixels += (r.x1 - r.x0) * (r.y1 - r.y0);
    ctx.save();
    ctx.beginPath();
    ctx.rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    ctx.clip();
    ctx.clearRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    const tiles = visible.filter((t) => meetsDevice(r, placements.get(t)!));
    const overlay = this.overlay.filter((o) => boxesMeet(o.bounds, world));
    const bitmapsReady =
      tilesAllowed && tiles.every((t) => bitmapFits(t.bitmap, placements.get(t)!, s, g));
    const firstOverlay = overlay[0]?.stroke;
    const overlayOnTop =
      !firstOverlay ||
      tiles.every(
        (t) =>
          t.strokes.length === 0 ||
          this.compare(t.strokes[t.strokes.length - 1]!, firstOverlay) < 0,
      );
    if (bitmapsReady && overlayOnTop) {
      for (const t of tiles) {
        copyTileSquare(ctx, t.bitmap!, placements.get(t)!);
      }
      ctx.setTransform(s, 0, 0, s, this.lastFrame!.ox, this.lastFrame!.oy);
      for (const o of overlay) this.drawStroke(ctx, o.stroke, o.geometry, false);
    } else if (
      bitmapsReady &&
      overlay.length === 1 &&
      this.paintSplit(ctx, r, world, tiles, placements, overlay[0]!, s, g)
    ) {
      this.frameStats.splitTiles += tiles.filter((t) => t.split).length;
    } else if (tilesAllowed && overlay.length === 0) {
      // Tiles still on their way: copy the ready ones, paint the rest in their own squares.
      for (const t of tiles) this.paintTileArea(ctx, r, t, placements.get(t)!, s, g);
    } else {
      this.paintDirect(ctx, world, overlay, focus);
    }
    ctx.restore();
  }

  /**
   * Repaints only what the live strokes changed since the last frame, with that
   * frame's camera; nothing (undefined) when there is no frame for this canvas size.
   */
  paintOverlay(
    ctx: CanvasRenderingContext2D,
    live: readonly Stroke[],
    drawing?: Stroke,
  ): FrameStats | undefined {
    const f = this.lastFrame;
    const args = this.lastPaint;
    if (!f || !args || f.width !== ctx.canvas.width || f.height !== ctx.canvas.height)
      return undefined;
    return this.paint(
      ctx,
      args.camera,
      args.ratio,
      args.settledZoom,
      args.requestRepaint,
      live,
      args.focus,
      drawing,
    );
  }

  /** Paints a region around one live stroke that sits below other strokes of its tiles. */
  private paintSplit(
    ctx: CanvasRenderingContext2D,
    r: DeviceBox,
    world: BBox,
    tiles: Tile[],
    placements: Map<Tile, Placement>,
    item: OverlayItem,
    s: number,
    g: number,
  ): boolean {
    const f = this.lastFrame!;
    const live = deviceBox(item.bounds, s, f.ox, f.oy, f.width, f.height);
    const cut: Tile[] = [];
    for (const t of tiles) {
      const p = placements.get(t)!;
      const n = t.strokes.length;
      const part = {
        x0: Math.max(r.x0, p.left),
        y0: Math.max(r.y0, p.top),
        x1: Math.min(r.x1, p.left + p.width),
        y1: Math.min(r.y1, p.top + p.height),
      };
      const meets =
        live && part.x0 < live.x1 && live.x0 < part.x1 && part.y0 < live.y1 && live.y0 < part.y1;
      if (!meets || n === 0 || this.compare(t.strokes[n - 1]!, item.stroke) < 0) continue;
      let lo = 0;
      let hi = n;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (this.compare(t.strokes[mid]!, item.stroke) < 0) lo = mid + 1;
        else hi = mid;
      }
      const at = lo;
      let replayFrom = at;
      while (replayFrom < n && !blendsWithBelow(t.strokes[replayFrom]!)) replayFrom++;
      if (!t.split || t.split.at !== at || t.split.replayFrom !== replayFrom) {
        releaseSplit(t);
        const area = bitmapPixels(t.bitmap);
        const whole = at === 0 && replayFrom === n;
        const need = (at > 0 ? area : 0) + (!whole && replayFrom > at ? area : 0);
        const limit = Math.min(FRAME_PIXEL_BUDGET, GLOBAL_PIXEL_BUDGET - pixelsOfOthers(this));
        if (this.pixels() + need > limit) return false;
        try {
          t.split = {
            at,
            replayFrom,
            before: at > 0 ? this.renderTileStrokes(t, p, s, g, 0, at) : undefined,
            after:
              !whole && replayFrom > at
                ? this.renderTileStrokes(t, p, s, g, at, replayFrom)
                : undefined,
          };
        } catch {
          return false;
        }
      }
      cut.push(t);
    }
    const copy = (b: TileBitmap, p: Placement) => copyTileSquare(ctx, b, p);
    for (const t of tiles) {
      const below = cut.includes(t) ? t.split!.before : t.bitmap;
      if (below) copy(below, placements.get(t)!);
    }
    ctx.setTransform(s, 0, 0, s, f.ox, f.oy);
    this.drawStroke(ctx, item.stroke, item.geometry, false);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    for (const t of cut) {
      const { at, replayFrom, after } = t.split!;
      const above = after ?? (at === 0 && replayFrom === t.strokes.length ? t.bitmap : undefined);
      if (above) copy(above, placements.get(t)!);
    }
    for (const t of cut) {
      const p = placements.get(t)!;
      const replay = t.strokes.slice(t.split!.replayFrom).filter((st) => boxesMeet(st.bbox, world));
      if (replay.length === 0) continue;
      ctx.save();
      ctx.beginPath();
      ctx.rect(p.left, p.top, p.width, p.height);
      ctx.clip();
      ctx.setTransform(s, 0, 0, s, f.ox, f.oy);
      for (const st of replay) this.drawStroke(ctx, st, this.geometryOf(st), false);
      ctx.restore();
    }
    return true;
  }

  private paintTileArea(
    ctx: CanvasRenderingContext2D,
    r: DeviceBox,
    t: Tile,
    p: Placement,
    s: number,
    g: number,
  ): void {
    if (bitmapFits(t.bitmap, p, s, g)) {
      copyTileSquare(ctx, t.bitmap!, p);
      return;
    }
    const x0 = Math.max(r.x0, p.left);
    const y0 = Math.max(r.y0, p.top);
    const x1 = Math.min(r.x1, p.left + p.width);
    const y1 = Math.min(r.y1, p.top + p.height);
    if (x1 <= x0 || y1 <= y0) return;
    const f = this.lastFrame!;
    ctx.save();
    ctx.beginPath();
    ctx.rect(x0, y0, x1 - x0, y1 - y0);
    ctx.clip();
    this.paintDirect(
      ctx,
      {
        minX: (x0 - f.ox) / s,
        minY: (y0 - f.oy) / s,
        maxX: (x1 - f.ox) / s,
        maxY: (y1 - f.oy) / s,
      },
      [],
      undefined,
    );
    ctx.restore();
  }

  private drawStroke(ctx: Ctx2D, stroke: Stroke, geometry: StrokeGeometry, dimmed: boolean): void {
    this.frameStats.strokeDrawCalls += 1;
    paintStroke(
      ctx,
      stroke,
      this.content!.darkPaper,
      false,
      geometry,
      this.paintOpacity(stroke),
      dimmed,
    );
  }

  /** Every visible stroke meeting the region, in paint order, overlay strokes at their place. */
  private paintDirect(
    ctx: Ctx2D,
    world: BBox,
    overlay: readonly OverlayItem[],
    focus: ReadonlySet<string> | undefined,
  ): void {
    const frame = this.lastFrame!;
    const margin = 1 / frame.scale;
    const area = growBox(world, margin);
    const liveIds = new Set(overlay.map((o) => o.stroke.id));
    const strokes = this.content!.index.queryViewport(area).filter(
      (st) => !liveIds.has(st.id) && this.isVisible(st) && boxesMeet(st.bbox, area),
    );
    type Entry = { stroke: Stroke; geometry?: StrokeGeometry };
    const entries: Entry[] = strokes.map((stroke) => ({ stroke }));
    if (!focus) entries.push(...overlay);
    entries.sort((a, b) => this.compare(a.stroke, b.stroke));
    if (focus) entries.push(...overlay);
    ctx.setTransform(frame.scale, 0, 0, frame.scale, frame.ox, frame.oy);
    for (const e of entries) {
      const dimmed = focus !== undefined && !focus.has(e.stroke.id) && !liveIds.has(e.stroke.id);
      this.drawStroke(ctx, e.stroke, e.geometry ?? this.geometryOf(e.stroke, area), dimmed);
    }
  }

  /** While a zoom gesture runs, scale the tiles made at the settled zoom instead of repainting. */
  private paintZooming(
    ctx: CanvasRenderingContext2D,
    content: TileContent,
    camera: CameraLike,
    ratio: number,
    settledZoom: number,
    g: number,
    w: number,
    h: number,
    live: readonly Stroke[],
    drawing: Stroke | undefined,
    focus: ReadonlySet<string> | undefined,
  ): FrameStats {
    const stats = this.frameStats;
    const s = camera.zoom * ratio;
    const ox = camera.x * ratio;
    const oy = camera.y * ratio;
    const b = TILE_SIZE * s;
    const frame: Frame = {
      scale: s,
      ox,
      oy,
      cameraX: ox,
      cameraY: oy,
      width: w,
      height: h,
      g,
      settled: settledZoom,
      zooming: true,
      focus,
      revision: this.revision,
      visible: [],
      tilesAllowed: false,
    };
    this.lastFrame = frame;
    this.blank = false;
    const world = { minX: -ox / s, minY: -oy / s, maxX: (w - ox) / s, maxY: (h - oy) / s };
    this.overlay = this.prepareOverlay(live, drawing, g, [], false, world);
    ctx.clearRect(0, 0, w, h);
    stats.repaintedPixels = w * h;
    stats.regions = 1;
    const { c0, c1, r0, r1 } = visibleTileRange(ox, oy, b, w, h);
    const settledScale = settledZoom * ratio;
    const margin = 1 / settledScale;
    const uncovered: DeviceBox[] = [];
    for (let row = r0; row <= r1; row++) {
      for (let col = c0; col <= c1; col++) {
        if (frame.visible.length >= MAX_TILES_PER_FRAME) break;
        const tile = this.tiles.get(tileKey(col, row));
        if (tile && (tile.revision !== this.revision || tile.margin !== margin))
          this.gather(tile, margin);
        const p = tilePlacement(col * TILE_SIZE, row * TILE_SIZE, s, ox, oy, 0);
        if (tile && tile.strokes.length === 0 && tile.revision === this.revision) continue;
        const bm = tile?.bitmap;
        if (tile && bm && !focus && !content.fade) {
          const k = s / bm.scale;
          frame.visible.push(tile);
          ctx.drawImage(
            bm.surface,
            col * TILE_SIZE * s + ox - (bm.gutter + bm.phaseX) * k,
            row * TILE_SIZE * s + oy - (bm.gutter + bm.phaseY) * k,
            bm.width * k,
            bm.height * k,
          );
          stats.scaledTiles += 1;
        } else {
          uncovered.push({
            x0: Math.max(0, p.left),
            y0: Math.max(0, p.top),
            x1: Math.min(w, p.left + p.width),
            y1: Math.min(h, p.top + p.height),
          });
        }
      }
    }
    for (const r of mergeRegions(uncovered.filter((r) => r.x1 > r.x0 && r.y1 > r.y0))) {
      ctx.save();
      ctx.beginPath();
      ctx.rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
      ctx.clip();
      this.paintDirect(
        ctx,
        {
          minX: (r.x0 - ox) / s,
          minY: (r.y0 - oy) / s,
          maxX: (r.x1 - ox) / s,
          maxY: (r.y1 - oy) / s,
        },
        [],
        focus,
      );
      ctx.restore();
    }
    if (this.overlay.length > 0) {
      ctx.setTransform(s, 0, 0, s, ox, oy);
      for (const o of this.overlay) this.drawStroke(ctx, o.stroke, o.geometry, false);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
    }
    return stats;
  }

  // ---- overlay ---------------------------------------------------------------------------

  private prepareOverlay(
    live: readonly Stroke[],
    drawing: Stroke | undefined,
    g: number,
    previous: readonly OverlayItem[],
    reuse: boolean,
    visibleWorld: BBox,
  ): OverlayItem[] {
    const content = this.content!;
    const byId = new Map(reuse ? previous.map((o) => [o.stroke.id, o]) : []);
    const items: OverlayItem[] = [];
    for (const stroke of live) {
      if (!content.layers.has(this.layerOf(stroke))) continue;
      const final = stroke !== drawing;
      const old = byId.get(stroke.id);
      let item: OverlayItem;
      if (
        old &&
        old.points === stroke.points &&
        old.samples === stroke.points.length &&
        old.final === final &&
        old.stroke.snappedShape === stroke.snappedShape &&
        old.stroke.rulerSnap === stroke.rulerSnap
      ) {
        item = old.stroke === stroke ? old : { ...old, stroke };
      } else {
        const grew =
          old &&
          old.points === stroke.points &&
          stroke.points.length > old.samples &&
          !old.stroke.rulerSnap &&
          !stroke.rulerSnap &&
          !old.stroke.snappedShape &&
          !stroke.snappedShape &&
          !stroke.shape;
        item = {
          stroke,
          points: stroke.points,
          samples: stroke.points.length,
          final,
          bounds: strokeBounds(stroke),
          geometry: prepareStrokeGeometry(
            stroke,
            g,
            { isFinal: final },
            grew ? old.geometry : undefined,
          ),
        };
      }
      if (boxesMeet(item.bounds, visibleWorld)) items.push(item);
    }
    items.sort((a, b) => this.compare(a.stroke, b.stroke));
    return items;
  }

  // ---- cache management ------------------------------------------------------------------

  invalidateSurface(): void {
    this.blank = false;
    this.lastFrame = undefined;
    this.lastPaint = undefined;
    this.overlay = [];
    this.dirty = "unknown";
  }

  clear(): void {
    if (this.content) this.raster.forget(this.content.strokes);
    this.releaseAllTiles();
    this.geometry = new WeakMap();
    this.segments.clear();
    this.invalidateSurface();
  }

  pixels(): number {
    let n = 0;
    for (const t of this.tiles.values()) n += tilePixels(t);
    return n;
  }

  stats(): { tiles: number; bytes: number } {
    return { tiles: this.tiles.size, bytes: this.pixels() * 4 };
  }

  renderStats(): FrameStats & {
    raster: RasterStatus;
    segments: { hits: number; recomputations: number };
  } {
    return { ...this.frameStats, raster: this.raster.status(), segments: this.segments.stats() };
  }

  private evict(maxTiles: number, maxPixels = FRAME_PIXEL_BUDGET): void {
    let pixels = this.pixels();
    for (const tile of [...this.tiles.values()]) {
      if (this.tiles.size <= maxTiles && pixels <= maxPixels) break;
      pixels -= tilePixels(tile);
      this.dropTile(tile.key);
    }
  }

  evictToPixelBudget(pixels: number): void {
    this.evict(Infinity, pixels);
  }

  /** Whether the screen canvas is known to show nothing at all. */
  get blankCanvas(): boolean {
    return this.blank;
  }

  get rasterJobsInFlight(): number {
    return this.inFlight;
  }

  /** Whether the cached tile at a column and row has a bitmap (for tests and diagnostics). */
  hasTileBitmap(col: number, row: number): boolean {
    return this.tiles.get(tileKey(col, row))?.bitmap !== undefined;
  }
}

// Paints the finished strokes of a group of layers onto one screen canvas from
// cached world tiles, so a frame costs what is visible, not what exists. The
// frame planner decides what a frame draws; this class keeps the caches and
// carries the plan out.
import type { StrokeGeometry } from "../ink/strokeGeometry";
import {
  geometryZoom,
  planFrame,
  planView,
  planZoomFrame,
  tilesAllowed,
  worldOf,
  type PaintRank,
  type RegionPlan,
  type StrokeArea,
  type TilePosition,
  type TileView,
  type View,
  type ZoomTile,
} from "./framePlan";
import { prepareOverlay } from "./overlayItems";
import { paintSplit, type SplitHost } from "./splitPaint";
import { paintStroke, type Ctx2D } from "./paintStroke";
import type { PixelBudget } from "./pixelBudget";
import type { RasterStatus } from "./rasterClient";
import type { RasterTile } from "./rasterProtocol";
import {
  comparePaint,
  contentChange,
  gatherTile,
  isVisible,
  paintOpacity,
  rankOf,
} from "./strokeContent";
import { StrokeGeometryCache } from "./strokeGeometryCache";
import { bitmapFit, copyTileSquare } from "./tileBitmap";
import { emptyTile, TileCache } from "./tileCache";
import {
  boxesMeet,
  FRAME_PIXEL_BUDGET,
  growBox,
  MAX_TILES_PER_FRAME,
  TILE_SIZE,
  tileKey,
  tilePlacement,
  type Placement,
} from "./tileGrid";
import { paintTileBitmap, rasterTile, takesWorkerBitmap, tileBitmap } from "./tileRaster";
import {
  emptyStats,
  overlayChanges,
  releaseSplit,
  releaseTile,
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
export { PAN_SETTLE_MS } from "./framePlan";

export interface TileRendererOptions {
  /** Paints tiles off the page thread; shared with the page's other renderers. */
  readonly raster: RasterBackend;
  /** The pixel budget this renderer's bitmaps count against while it holds any. */
  readonly budget: PixelBudget;
  readonly now?: () => number;
}

/** One frame's input. */
export interface PaintRequest {
  readonly camera: CameraLike;
  /** Device pixels per CSS pixel. */
  readonly ratio: number;
  /** Differs from the camera's zoom while a zoom gesture runs. */
  readonly settledZoom: number;
  /** Asks for another frame (tiles back from the worker, the camera's own position at rest). */
  readonly requestRepaint: () => void;
  /** Strokes being drawn or edited, painted in their place over the tiles. */
  readonly live?: readonly Stroke[];
  /** Strokes being edited; the others are painted dimmed. */
  readonly focus?: ReadonlySet<string>;
  /** The live stroke still under the pen. */
  readonly drawing?: Stroke;
  /** World boxes to repaint besides the content's changes. */
  readonly extraDirty?: readonly BBox[];
}

export class StrokeTileRenderer {
  private readonly tiles = new TileCache();
  private content: TileContent | undefined;
  private readonly geometry = new StrokeGeometryCache();
  private revision = 0;
  private dirty: BBox[] | "unknown" = "unknown";
  private lastFrame: Frame | undefined;
  private overlay: OverlayItem[] = [];
  private inFlight = 0;
  private readonly raster: RasterBackend;
  private readonly budget: PixelBudget;
  private readonly now: () => number;
  private frameStats = emptyStats();
  /** The screen canvas is known to be fully transparent. */
  private blank = false;
  /** When the camera last moved, for telling a pan from a rest. */
  private movedAt = -Infinity;
  private lastPaint: PaintRequest | undefined;
  /** Tiles painted into bitmaps over the renderer's life (inline and from the worker). */
  totalRasterizations = 0;

  constructor(options: TileRendererOptions) {
    this.raster = options.raster;
    this.budget = options.budget;
    this.now = options.now ?? (() => performance.now());
  }

  // ---- content ---------------------------------------------------------------------------

  private isVisible(stroke: Stroke): boolean {
    return isVisible(this.content!, stroke);
  }

  private compare = (a: Stroke, b: Stroke): number => comparePaint(this.content!, a, b);

  private rankOf(stroke: Stroke): PaintRank {
    return rankOf(this.content!, stroke);
  }

  private paintOpacity(stroke: Stroke): number {
    return paintOpacity(this.content!, stroke, this.now);
  }

  setContent(next: TileContent, diff?: ContentDiff): BBox[] {
    const prev = this.content;
    this.content = next;
    const change = contentChange(prev, next, diff);
    if (change.removed.length > 0) this.raster.forgetRasterStrokes(change.removed);
    if (change.reset) {
      this.tiles.releaseAll();
      this.revision += 1;
      this.dirty = "unknown";
      return [];
    }
    const { boxes } = change;
    this.revision += change.revisions;
    if (this.dirty !== "unknown") this.dirty.push(...boxes);
    this.tiles.dropMeeting(boxes, this.lastFrame ? 1 / this.lastFrame.scale : 1);
    return boxes;
  }

  // ---- tiles -----------------------------------------------------------------------------

  private gather(tile: Tile, margin: number): void {
    gatherTile(this.content!, tile, margin, this.revision);
  }

  private rasterTile(tile: Tile, p: Placement, s: number, g: number): RasterTile {
    return rasterTile(tile, p, s, g, this.content!.darkPaper, (st) => this.paintOpacity(st));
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
    return paintTileBitmap(tile, record, p, from, to, (stroke) =>
      this.geometry.of(stroke, record.bounds),
    );
  }

  private renderInline(tile: Tile, p: Placement, s: number, g: number): void {
    const bitmap = this.renderTileStrokes(tile, p, s, g);
    releaseTile(tile);
    tile.bitmap = bitmap;
    this.frameStats.tileRasterizations += 1;
    this.totalRasterizations += 1;
  }

  private queueRaster(tile: Tile, p: Placement, s: number, g: number, repaint: () => void): void {
    const record = this.rasterTile(tile, p, s, g);
    const job = this.raster.requestTileRaster({ tile: record, strokes: tile.strokes });
    if (!job) return;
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
      const made = bitmap && tileBitmap(bitmap, bitmap.width, bitmap.height, p, s, g);
      if (made && current && takesWorkerBitmap(tile, made, now, frame)) {
        releaseTile(tile);
        tile.bitmap = made;
        this.totalRasterizations += 1;
        this.markDirty(world);
        this.budget.enforce();
      } else {
        bitmap?.close();
        this.markDirty(world);
      }
      repaint();
    });
  }

  private markDirty(box: BBox): void {
    if (this.dirty !== "unknown") this.dirty.push(box);
  }

  // ---- frame -----------------------------------------------------------------------------

  paint(ctx: CanvasRenderingContext2D, request: PaintRequest): FrameStats {
    this.lastPaint = request;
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
    const { camera, focus, requestRepaint } = request;
    const g = geometryZoom(camera.zoom);
    this.geometry.setZoom(g);
    const view = planView({
      camera,
      ratio: request.ratio,
      settledZoom: request.settledZoom,
      width: w,
      height: h,
      now: this.now(),
      movedAt: this.movedAt,
      last,
      dirtyKnown: this.dirty !== "unknown",
      focus,
    });
    if (!view) {
      ctx.clearRect(0, 0, w, h);
      return stats;
    }
    this.movedAt = view.movedAt;
    const dirty = this.dirty === "unknown" ? [] : this.dirty;
    this.dirty = [];
    if (view.zooming) return this.paintZooming(ctx, request, view, w, h);

    const { tiles, cells, unvisited } = this.walk(view);
    const allowed = tilesAllowed({
      view,
      width: w,
      height: h,
      tiles: cells,
      fade: content.fade !== undefined,
      focus: focus !== undefined,
    });
    const frame: Frame = {
      scale: view.s,
      ox: view.ox,
      oy: view.oy,
      cameraX: view.cameraX,
      cameraY: view.cameraY,
      width: w,
      height: h,
      g,
      settled: request.settledZoom,
      zooming: false,
      focus,
      revision: this.revision,
      visible: tiles,
      tilesAllowed: allowed,
    };
    this.lastFrame = frame;
    stats.tilesUsed = allowed;
    this.overlay = prepareOverlay(
      content,
      request.live ?? [],
      request.drawing,
      g,
      lastOverlay,
      last?.g === g,
      worldOf({ x0: 0, y0: 0, x1: w, y1: h }, view),
    );

    const plan = planFrame({
      view,
      width: w,
      height: h,
      tiles: cells,
      unvisited,
      tilesAllowed: allowed,
      // Asked only when needed: the first ask starts the worker.
      workerUsable:
        allowed && cells.some((c) => c.bitmap !== "exact") && this.raster.rasterWorkerAvailable(),
      jobsInFlight: this.inFlight,
      fade: content.fade !== undefined,
      focus: focus !== undefined,
      last,
      lastOverlay: lastOverlay.length,
      revision: this.revision,
      overlay: this.overlay.map((o) => ({ bounds: o.bounds, rank: this.rankOf(o.stroke) })),
      overlayChanges: overlayChanges(lastOverlay, this.overlay),
      dirty: [...(request.extraDirty ?? []), ...dirty],
      blank: this.blank,
    });
    if (plan.scroll) {
      ctx.save();
      ctx.globalCompositeOperation = "copy";
      ctx.drawImage(ctx.canvas, plan.scroll.dx, plan.scroll.dy);
      ctx.restore();
    }
    for (const job of plan.jobs) {
      const tile = tiles[job.tile]!;
      const p = cells[job.tile]!.placement;
      if (job.where === "worker") this.queueRaster(tile, p, view.s, g, requestRepaint);
      else this.renderInline(tile, p, view.s, g);
    }
    stats.scrolled = plan.scroll !== undefined;
    stats.shiftedTiles = plan.shiftedTiles;
    if (plan.requestRepaint) requestRepaint();
    for (const region of plan.regions) this.paintRegion(ctx, region, tiles, cells, view, focus);
    stats.regions = plan.regions.length;
    this.blank = plan.blank;
    if (this.overlay.length === 0) for (const t of this.tiles.values()) releaseSplit(t);
    this.tiles.evict(plan.keepTiles);
    this.budget.registerTileRenderer(this, requestRepaint);
    this.budget.enforce();
    return stats;
  }

  /** The visible tiles with strokes, gathered and made the most recently used. */
  private walk(view: View): { tiles: Tile[]; cells: TileView[]; unvisited?: TilePosition } {
    const { s, g, ox, oy, range } = view;
    // The query margin is one device pixel at this zoom; tiles gathered at another margin regather.
    const margin = 1 / s;
    const tiles: Tile[] = [];
    const cells: TileView[] = [];
    for (let row = range.r0; row <= range.r1; row++) {
      for (let col = range.c0; col <= range.c1; col++) {
        if (tiles.length >= MAX_TILES_PER_FRAME) return { tiles, cells, unvisited: { col, row } };
        const key = tileKey(col, row);
        const tile = this.tiles.get(key) ?? emptyTile(col, row);
        if (tile.revision !== this.revision || tile.margin !== margin) this.gather(tile, margin);
        this.tiles.touch(tile);
        const n = tile.strokes.length;
        if (n === 0) continue;
        const p = tilePlacement(tile.x, tile.y, s, ox, oy, tile.glowRadius);
        if (p.width <= 0 || p.height <= 0) continue;
        tiles.push(tile);
        cells.push({
          placement: p,
          bitmap: bitmapFit(tile.bitmap, p, s, g),
          pending: tile.pending,
          strokes: n,
          top: this.rankOf(tile.strokes[n - 1]!),
        });
      }
    }
    return { tiles, cells };
  }

  private paintRegion(
    ctx: CanvasRenderingContext2D,
    region: RegionPlan,
    tiles: readonly Tile[],
    cells: readonly TileView[],
    view: View,
    focus: ReadonlySet<string> | undefined,
  ): void {
    const { box: r, world } = region;
    this.frameStats.repaintedPixels += (r.x1 - r.x0) * (r.y1 - r.y0);
    ctx.save();
    ctx.beginPath();
    ctx.rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    ctx.clip();
    ctx.clearRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    const copy = (i: number) => copyTileSquare(ctx, tiles[i]!.bitmap!, cells[i]!.placement);
    switch (region.how) {
      case "tiles":
        region.tiles.forEach(copy);
        ctx.setTransform(view.s, 0, 0, view.s, view.ox, view.oy);
        for (const i of region.overlay) {
          const o = this.overlay[i]!;
          this.drawStroke(ctx, o.stroke, o.geometry, false);
        }
        break;
      case "split": {
        const item = this.overlay[region.overlay]!;
        const cut = region.tiles.map((i) => ({ tile: tiles[i]!, placement: cells[i]!.placement }));
        if (paintSplit(ctx, region, cut, item, view, this.splitHost))
          this.frameStats.splitTiles += cut.filter((c) => c.tile.split).length;
        else this.paintDirect(ctx, world, [item], focus);
        break;
      }
      case "mixed":
        region.tiles.forEach(copy);
        for (const part of region.strokes) this.paintArea(ctx, part, undefined);
        break;
      case "strokes":
        this.paintDirect(
          ctx,
          world,
          region.overlay.map((i) => this.overlay[i]!),
          focus,
        );
        break;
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
    return this.paint(ctx, { ...args, live, drawing, extraDirty: undefined });
  }

  private readonly splitHost: SplitHost = {
    frame: () => this.lastFrame!,
    compare: this.compare,
    pixels: () => this.pixels(),
    pixelLimit: () =>
      Math.min(FRAME_PIXEL_BUDGET, this.budget.limit - this.budget.pixelsOfOthers(this)),
    renderTileStrokes: (tile, p, s, g, from, to) => this.renderTileStrokes(tile, p, s, g, from, to),
    geometryOf: (stroke) => this.geometry.of(stroke),
    drawStroke: (ctx, stroke, geometry) => this.drawStroke(ctx, stroke, geometry, false),
  };

  /** Every stroke meeting an area, clipped to it. */
  private paintArea(
    ctx: CanvasRenderingContext2D,
    { box, world }: StrokeArea,
    focus: ReadonlySet<string> | undefined,
  ): void {
    ctx.save();
    ctx.beginPath();
    ctx.rect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    ctx.clip();
    this.paintDirect(ctx, world, [], focus);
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
      this.drawStroke(ctx, e.stroke, e.geometry ?? this.geometry.of(e.stroke, area), dimmed);
    }
  }

  /** While a zoom gesture runs, scale the tiles made at the settled zoom instead of repainting. */
  private paintZooming(
    ctx: CanvasRenderingContext2D,
    request: PaintRequest,
    view: View,
    w: number,
    h: number,
  ): FrameStats {
    const stats = this.frameStats;
    const { s, g, range } = view;
    const frame: Frame = {
      scale: s,
      ox: view.ox,
      oy: view.oy,
      cameraX: view.cameraX,
      cameraY: view.cameraY,
      width: w,
      height: h,
      g,
      settled: request.settledZoom,
      zooming: true,
      focus: request.focus,
      revision: this.revision,
      visible: [],
      tilesAllowed: false,
    };
    this.lastFrame = frame;
    this.blank = false;
    const world = worldOf({ x0: 0, y0: 0, x1: w, y1: h }, view);
    this.overlay = prepareOverlay(
      this.content!,
      request.live ?? [],
      request.drawing,
      g,
      [],
      false,
      world,
    );
    ctx.clearRect(0, 0, w, h);
    stats.repaintedPixels = w * h;
    stats.regions = 1;
    const margin = 1 / (request.settledZoom * request.ratio);
    const cached: (Tile | undefined)[] = [];
    const tiles: ZoomTile[] = [];
    for (let row = range.r0; row <= range.r1; row++) {
      for (let col = range.c0; col <= range.c1; col++) {
        const tile = this.tiles.get(tileKey(col, row));
        if (tile && (tile.revision !== this.revision || tile.margin !== margin))
          this.gather(tile, margin);
        cached.push(tile);
        tiles.push({ col, row, empty: tile?.strokes.length === 0, bitmap: tile?.bitmap });
      }
    }
    const plan = planZoomFrame({
      view,
      width: w,
      height: h,
      tiles,
      focus: request.focus !== undefined,
      fade: this.content!.fade !== undefined,
    });
    for (const d of plan.scaled) {
      const tile = cached[d.tile]!;
      frame.visible.push(tile);
      ctx.drawImage(tile.bitmap!.surface, d.x, d.y, d.width, d.height);
    }
    stats.scaledTiles = plan.scaled.length;
    for (const area of plan.strokes) this.paintArea(ctx, area, request.focus);
    if (this.overlay.length > 0) {
      ctx.setTransform(s, 0, 0, s, view.ox, view.oy);
      for (const o of this.overlay) this.drawStroke(ctx, o.stroke, o.geometry, false);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
    }
    return stats;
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
    this.budget.leave(this);
    if (this.content) this.raster.forgetRasterStrokes(this.content.strokes);
    this.tiles.releaseAll();
    this.geometry.clear();
    this.invalidateSurface();
  }

  pixels(): number {
    return this.tiles.pixels();
  }

  stats(): { tiles: number; bytes: number } {
    return { tiles: this.tiles.size, bytes: this.pixels() * 4 };
  }

  renderStats(): FrameStats & {
    raster: RasterStatus;
    segments: { hits: number; recomputations: number };
  } {
    return {
      ...this.frameStats,
      raster: this.raster.rasterStatus(),
      segments: this.geometry.segmentStats(),
    };
  }

  evictToPixelBudget(pixels: number): void {
    this.tiles.evict(Infinity, pixels);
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

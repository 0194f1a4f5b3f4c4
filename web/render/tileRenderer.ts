// Paints the finished strokes of a group of layers onto one screen canvas from
// cached world tiles, so a frame costs what is visible, not what exists. The
// frame planner decides what a frame draws; this class keeps the caches and
// carries the plan out.
import { maxOutlineRadius } from "../ink/brushRadius";
import { prepareStrokeGeometry, type StrokeGeometry } from "../ink/strokeGeometry";
import { strokeBounds } from "../ink/strokeBounds";
import {
  geometryZoom,
  paintOrder,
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
import { paintStroke, type Ctx2D } from "./paintStroke";
import type { PixelBudget } from "./pixelBudget";
import type { RasterStatus } from "./rasterClient";
import type { RasterTile } from "./rasterProtocol";
import { StrokeSegmentCache } from "./segmentCache";
import { bitmapExact, bitmapFit, bitmapFits, copyTileSquare } from "./tileBitmap";
import {
  boxesMeet,
  deviceBox,
  FRAME_PIXEL_BUDGET,
  growBox,
  longestIncreasing,
  MAX_TILES_PER_FRAME,
  TILE_SIZE,
  tileKey,
  tilePlacement,
  tileRange,
  type Placement,
} from "./tileGrid";
import { paintTileStrokes } from "./tilePaint";
import {
  bitmapPixels,
  blendsWithBelow,
  emptyStats,
  fadeInOpacity,
  makeSurface,
  overlayChanges,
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

const emptyTile = (col: number, row: number): Tile => ({
  key: tileKey(col, row),
  x: col * TILE_SIZE,
  y: row * TILE_SIZE,
  bounds: { minX: 0, minY: 0, maxX: 0, maxY: 0 },
  margin: -1,
  revision: -1,
  strokes: [],
  glowRadius: 0,
  pending: false,
});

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

  private layerOf(stroke: Stroke, c: TileContent = this.content!): string {
    return c.resolveLayer ? c.resolveLayer(stroke) : stroke.layerId;
  }

  private isVisible(stroke: Stroke, c: TileContent = this.content!): boolean {
    const layer = this.layerOf(stroke, c);
    return c.layers.has(layer) && (c.layerOpacity.get(layer) ?? 1) > 0 && !c.hidden.has(stroke.id);
  }

  private compare = (a: Stroke, b: Stroke): number => {
    const c = this.content!;
    return paintOrder(
      c.layerOrder.get(this.layerOf(a)) ?? -1,
      c.order.get(a.id) ?? Infinity,
      c.layerOrder.get(this.layerOf(b)) ?? -1,
      c.order.get(b.id) ?? Infinity,
    );
  };

  private rankOf(stroke: Stroke): PaintRank {
    const c = this.content!;
    return {
      layer: c.layerOrder.get(this.layerOf(stroke)) ?? -1,
      position: c.order.get(stroke.id) ?? Infinity,
    };
  }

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
    if (removed.length > 0) this.raster.forgetRasterStrokes(removed);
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
    if (g !== this.geometryZoom) {
      this.geometry = new WeakMap();
      this.geometryZoom = g;
    }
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
    this.overlay = this.prepareOverlay(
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
    this.evict(plan.keepTiles);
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
        this.tiles.delete(key);
        this.tiles.set(key, tile);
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
        if (this.paintSplit(ctx, region, cut, item, view))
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

  /** Paints a region around one live stroke that sits below other strokes of its tiles. */
  private paintSplit(
    ctx: CanvasRenderingContext2D,
    { box: r, world }: StrokeArea,
    cells: readonly { tile: Tile; placement: Placement }[],
    item: OverlayItem,
    { s, g, ox, oy }: View,
  ): boolean {
    const f = this.lastFrame!;
    const live = deviceBox(item.bounds, s, ox, oy, f.width, f.height);
    const cut: { tile: Tile; placement: Placement }[] = [];
    for (const cell of cells) {
      const { tile: t, placement: p } = cell;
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
        const limit = Math.min(
          FRAME_PIXEL_BUDGET,
          this.budget.limit - this.budget.pixelsOfOthers(this),
        );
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
      cut.push(cell);
    }
    const isCut = new Set(cut.map((c) => c.tile));
    for (const { tile: t, placement: p } of cells) {
      const below = isCut.has(t) ? t.split!.before : t.bitmap;
      if (below) copyTileSquare(ctx, below, p);
    }
    ctx.setTransform(s, 0, 0, s, ox, oy);
    this.drawStroke(ctx, item.stroke, item.geometry, false);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    for (const { tile: t, placement: p } of cut) {
      const { at, replayFrom, after } = t.split!;
      const above = after ?? (at === 0 && replayFrom === t.strokes.length ? t.bitmap : undefined);
      if (above) copyTileSquare(ctx, above, p);
    }
    for (const { tile: t, placement: p } of cut) {
      const replay = t.strokes.slice(t.split!.replayFrom).filter((st) => boxesMeet(st.bbox, world));
      if (replay.length === 0) continue;
      ctx.save();
      ctx.beginPath();
      ctx.rect(p.left, p.top, p.width, p.height);
      ctx.clip();
      ctx.setTransform(s, 0, 0, s, ox, oy);
      for (const st of replay) this.drawStroke(ctx, st, this.geometryOf(st), false);
      ctx.restore();
    }
    return true;
  }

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
      this.drawStroke(ctx, e.stroke, e.geometry ?? this.geometryOf(e.stroke, area), dimmed);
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
    this.overlay = this.prepareOverlay(request.live ?? [], request.drawing, g, [], false, world);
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
    this.budget.leave(this);
    if (this.content) this.raster.forgetRasterStrokes(this.content.strokes);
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
    return {
      ...this.frameStats,
      raster: this.raster.rasterStatus(),
      segments: this.segments.stats(),
    };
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

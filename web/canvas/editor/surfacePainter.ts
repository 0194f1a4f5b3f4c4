// The frame loop of one canvas: the paper under the stack, each stroke
// group's tile cache painting its canvas when the content or the view changed,
// and the stroke under the pen painted incrementally on the live canvas, once
// per animation frame.
import { mergeOverlappingBoxes } from "../../render/dirtyBoxes";
import { canUseLivePainter, LiveStrokePainter } from "../../render/liveStroke";
import { paintArtboardSheet, paintPaperPattern } from "../../render/paintPaper";
import { pageRenderResources } from "../../render/renderResources";
import { StrokeTileRenderer, type TileContent } from "../../render/tileRenderer";
import { FADE_MS, type StrokeFade } from "../../render/tileTypes";
import { unionBox } from "../../render/tileGrid";
import type { BBox, Stroke, StrokePoint } from "../../core/stroke";
import type { Camera } from "../../core/boardContent";
import { resolveStrokeLayer, type Layer } from "../../core/layers";
import { artboardBounds, type Artboard, type Paper } from "../../core/paper";
import type { StrokeViewIndex } from "../model/strokeViewIndex";
import type { SurfaceGroup } from "../model/surfaceStack";
import { browserFrames, type AnimationFrames } from "../model/frameLoop";

export interface PaintView {
  readonly camera: Camera;
  readonly ratio: number;
  readonly settledZoom: number;
  /** Whether the stroke under the pen (or just added) may be painted. */
  readonly overlayShown: (stroke: Stroke) => boolean;
}

/** How the shown strokes are painted beyond their layers. */
export interface StrokeStyle {
  readonly darkPaper: boolean;
  /** The author opacity of each stroke, while an author is highlighted. */
  readonly strokeOpacity?: (stroke: Stroke) => number;
  /** Strokes fading in after a pull, with the dirty boxes each fade frame repaints. */
  readonly fade?: StrokeFade & { readonly boxes: readonly BBox[] };
}

/** The fade of pulled strokes that a view shows, or undefined when none are shown. */
export function strokeFade(
  shown: readonly Stroke[],
  ids: ReadonlySet<string>,
  startedAt: number,
): StrokeStyle["fade"] {
  const boxes: BBox[] = [];
  let bounds: BBox | undefined;
  for (const s of shown) {
    if (!ids.has(s.id)) continue;
    boxes.push(s.bbox);
    bounds = unionBox(bounds, s.bbox);
  }
  if (!bounds) return undefined;
  return { ids, startedAt, bounds, boxes: mergeOverlappingBoxes(boxes) };
}

interface PaperPaint {
  readonly paper: Paper;
  readonly artboard: Artboard | undefined;
}

interface StrokeLayerGroup {
  readonly key: string;
  readonly layers: ReadonlySet<string>;
}

/** A stroke group's canvas and tile cache are kept by its lowest layer. */
export const strokeGroupKey = (layerIds: readonly string[]) => layerIds[0] ?? "empty";

const NO_IDS: ReadonlySet<string> = new Set();

export class SurfacePainter {
  private groups: StrokeLayerGroup[] = [];
  private readonly canvases = new Map<string, HTMLCanvasElement>();
  private readonly renderers = new Map<string, StrokeTileRenderer>();
  private readonly live = new LiveStrokePainter();
  private liveCanvas: HTMLCanvasElement | null = null;
  private drawing: Stroke | undefined;
  private predicted: readonly StrokePoint[] = [];
  /** Added strokes kept on the live canvas until the tiles show them. */
  private settling: Stroke | undefined;
  private liveShown = false;
  private staticDirty = true;
  private frame = 0;
  private layers: readonly Layer[] = [];
  private signature: string | undefined;
  private layerOrder = new Map<string, number>();
  private layerOpacity = new Map<string, number>();
  private visible: ReadonlySet<string> = NO_IDS;
  private style: StrokeStyle = { darkPaper: false };
  private offscreen = false;
  private paperCanvas: HTMLCanvasElement | null = null;
  private paper: PaperPaint | undefined;
  private paperDirty = false;
  private fadeDone: StrokeStyle["fade"];
  /** Strokes painted elsewhere: the selection while a transform previews it. */
  private hidden: ReadonlySet<string> = NO_IDS;
  /** Frames painted, for tests and diagnostics. */
  frames = 0;

  constructor(
    private readonly index: StrokeViewIndex,
    private readonly view: () => PaintView,
    /** The clock fades are measured on. */
    private readonly now: () => number = () => performance.now(),
    /** The canvas's frame loop, so a move and its paint share one frame. */
    private readonly animation: AnimationFrames = browserFrames,
  ) {}

  setStack(groups: readonly SurfaceGroup[], layers: readonly Layer[]): void {
    const strokeGroups = groups.flatMap((g) => (g.kind === "strokes" ? [g] : []));
    // A new stroke usually leaves the stack as it was: keep the caches' incremental content.
    const signature = strokeGroups.map((g) => g.layerIds.join(",")).join("|");
    if (signature === this.signature && layers === this.layers) return;
    this.signature = signature;
    const keys = new Set<string>();
    this.groups = strokeGroups.map((g) => {
      const key = strokeGroupKey(g.layerIds);
      keys.add(key);
      return { key, layers: new Set(g.layerIds) };
    });
    for (const [key, renderer] of this.renderers) {
      if (!keys.has(key)) {
        renderer.clear();
        this.renderers.delete(key);
      }
    }
    this.layers = layers;
    this.layerOrder = new Map(layers.map((l, i) => [l.id, i]));
    this.layerOpacity = new Map(layers.map((l) => [l.id, l.opacity]));
    this.visible = new Set(layers.filter((l) => l.visible).map((l) => l.id));
    this.refreshContent();
  }

  attachGroupCanvas(key: string, canvas: HTMLCanvasElement | null): void {
    if (canvas) this.canvases.set(key, canvas);
    else this.canvases.delete(key);
    this.invalidate();
  }

  attachLiveCanvas(canvas: HTMLCanvasElement | null): void {
    this.liveCanvas = canvas;
  }

  attachPaperCanvas(canvas: HTMLCanvasElement | null): void {
    this.paperCanvas = canvas;
    this.invalidate();
  }

  /** The paper under the stack; without paper there is no paper canvas. */
  setPaper(paper: Paper | undefined, artboard: Artboard | undefined): void {
    this.paper = paper
      ? { paper, artboard: artboardBounds(artboard) ? artboard : undefined }
      : undefined;
    this.invalidate();
  }

  /**
   * While offscreen nothing paints and the tile caches let their surfaces go;
   * coming back repaints everything.
   */
  setOffscreen(offscreen: boolean): void {
    if (offscreen === this.offscreen) return;
    this.offscreen = offscreen;
    if (offscreen) {
      this.cancelFrame();
      for (const r of this.renderers.values()) r.clear();
      if (this.liveCanvas) this.live.clear(this.liveCanvas);
      this.liveShown = false;
    } else {
      this.invalidate();
    }
  }

  private renderer(key: string): StrokeTileRenderer {
    let r = this.renderers.get(key);
    if (!r) {
      r = new StrokeTileRenderer({ ...pageRenderResources(), now: this.now });
      this.renderers.set(key, r);
    }
    return r;
  }

  private content(group: StrokeLayerGroup): TileContent {
    const layers = this.layers;
    return {
      strokes: this.index.shown,
      index: this.index,
      order: this.index.order,
      layerOrder: this.layerOrder,
      layerOpacity: this.layerOpacity,
      resolveLayer: (s) => resolveStrokeLayer(s, layers),
      layers: group.layers,
      hidden: this.hidden,
      darkPaper: this.style.darkPaper,
      ...(this.style.strokeOpacity ? { strokeOpacity: this.style.strokeOpacity } : {}),
      ...(this.style.fade ? { fade: this.style.fade } : {}),
    };
  }

  private refreshContent(diff?: { removed: readonly Stroke[]; inserted: readonly Stroke[] }): void {
    for (const g of this.groups) this.renderer(g.key).setContent(this.content(g), diff);
    this.repaintStrokes();
  }

  /** The shown strokes changed by `diff` (already applied to the index), painted in `style`. */
  strokesChanged(
    diff: { removed: readonly Stroke[]; inserted: readonly Stroke[] },
    style: StrokeStyle = this.style,
  ): void {
    this.style = style;
    this.refreshContent(diff);
  }

  /** The strokes left out of the tiles. */
  get hiddenStrokes(): ReadonlySet<string> {
    return this.hidden;
  }

  /** Leaves these strokes out of the tiles (they are shown elsewhere), or none. */
  setHidden(ids: ReadonlySet<string> | undefined): void {
    const next = ids && ids.size > 0 ? ids : NO_IDS;
    if (next === this.hidden) return;
    this.hidden = next;
    this.refreshContent();
  }

  setDrawing(stroke: Stroke | undefined, predicted: readonly StrokePoint[]): void {
    if (!stroke && this.drawing) this.staticDirty = true;
    this.drawing = stroke;
    this.predicted = predicted;
    this.request();
  }

  /** A finished stroke stays on the live canvas until the tiles have painted it. */
  strokeAdded(stroke: Stroke): void {
    this.settling = stroke;
    this.request();
  }

  /** Camera, size, content or layers changed: repaint the static canvases. */
  invalidate(): void {
    this.staticDirty = true;
    this.paperDirty = true;
    this.request();
  }

  /** The strokes changed, not the view: the paper stays as painted. */
  private repaintStrokes(): void {
    this.staticDirty = true;
    this.request();
  }

  request(): void {
    if (this.frame !== 0 || this.offscreen) return;
    this.frame = this.animation.request(() => {
      this.frame = 0;
      this.paint();
    });
  }

  private cancelFrame(): void {
    if (this.frame !== 0) this.animation.cancel(this.frame);
    this.frame = 0;
  }

  private paintPaper(camera: Camera, ratio: number): void {
    this.paperDirty = false;
    const ctx = this.paperCanvas?.getContext("2d");
    if (!ctx || !this.paper) return;
    const { paper, artboard } = this.paper;
    if (artboard) paintArtboardSheet(ctx, artboard, camera, paper, ratio);
    else paintPaperPattern(ctx, paper, camera, ratio);
  }

  private liveStack() {
    return {
      index: this.index,
      layerOrder: this.layerOrder,
      layerOpacity: this.layerOpacity,
      visibleLayers: this.visible,
      resolveLayer: (s: Stroke) => resolveStrokeLayer(s, this.layers),
    };
  }

  private groupOf(stroke: Stroke): StrokeLayerGroup | undefined {
    const layer = resolveStrokeLayer(stroke, this.layers);
    return this.groups.find((g) => g.layers.has(layer)) ?? this.groups[this.groups.length - 1];
  }

  paint(): void {
    if (this.offscreen) return;
    this.frames++;
    const view = this.view();
    if (this.paperDirty) this.paintPaper(view.camera, view.ratio);
    const drawing = this.drawing && view.overlayShown(this.drawing) ? this.drawing : undefined;
    const settling = this.settling && view.overlayShown(this.settling) ? this.settling : undefined;
    // Fading strokes repaint their boxes every frame, once more at full opacity.
    const fade = this.style.fade !== this.fadeDone ? this.style.fade : undefined;
    if (fade) {
      this.staticDirty = true;
      if (this.now() - fade.startedAt >= FADE_MS) this.fadeDone = fade;
    }
    const onLive =
      drawing !== undefined &&
      canUseLivePainter([drawing], drawing, this.predicted, this.liveStack());
    const overlayGroup = drawing && !onLive ? this.groupOf(drawing) : undefined;
    if (this.staticDirty || overlayGroup || settling) {
      this.staticDirty = false;
      let pending = false;
      for (const g of this.groups) {
        const canvas = this.canvases.get(g.key);
        const ctx = canvas?.getContext("2d");
        if (!canvas || !ctx) continue;
        const renderer = this.renderer(g.key);
        const live = g === overlayGroup && drawing ? [drawing] : [];
        renderer.paint(ctx, {
          camera: view.camera,
          ratio: view.ratio,
          settledZoom: view.settledZoom,
          // Tiles back from the worker or a camera at rest: the paper stays as painted.
          requestRepaint: () => this.repaintStrokes(),
          live,
          drawing: g === overlayGroup ? drawing : undefined,
          extraDirty: fade?.boxes,
        });
        pending ||= renderer.rasterJobsInFlight > 0;
        // A blank canvas is hidden: blending it (multiply for the highlighter) cost
        // the page a full-screen layer on every frame of a pan.
        const visibility = renderer.blankCanvas ? "hidden" : "";
        if (canvas.style.visibility !== visibility) canvas.style.visibility = visibility;
      }
      if (this.settling && !pending && this.index.order.has(this.settling.id)) {
        this.settling = undefined;
      }
    }
    if (fade && fade !== this.fadeDone) this.request();
    const canvas = this.liveCanvas;
    if (!canvas) return;
    const shown = onLive ? drawing : drawing ? undefined : settling;
    if (shown) {
      const layer = resolveStrokeLayer(shown, this.layers);
      const opacity =
        (this.layerOpacity.get(layer) ?? 1) * (this.style.strokeOpacity?.(shown) ?? 1);
      const predicted = shown === drawing ? this.predicted : [];
      this.live.paint(
        canvas,
        shown,
        predicted,
        view.camera,
        view.ratio,
        this.style.darkPaper,
        opacity,
        shown !== drawing,
      );
      this.liveShown = true;
      // Predicted points last one frame: the next repaints without them.
      if (predicted.length > 0) {
        this.predicted = [];
        this.request();
      }
      if (settling && shown === settling) this.request();
    } else if (this.liveShown) {
      this.live.clear(canvas);
      this.liveShown = false;
    }
  }

  dispose(): void {
    this.cancelFrame();
    for (const r of this.renderers.values()) r.clear();
    this.renderers.clear();
  }
}

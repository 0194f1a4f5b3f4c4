// The frame loop of one canvas: each stroke group's tile cache paints its
// canvas when the content or the view changed, and the stroke under the pen is
// painted incrementally on the live canvas, once per animation frame.
import { canUseLivePainter, LiveStrokePainter } from "../strokes/liveStroke";
import { StrokeTileRenderer, type TileContent } from "../strokes/tileRenderer";
import type { Stroke, StrokePoint } from "../strokes/types";
import type { Camera } from "./boardContent";
import { resolveStrokeLayer, type Layer } from "./layers";
import type { StrokeViewIndex } from "./strokeViewIndex";
import type { SurfaceGroup } from "./surfaceStack";

export interface PaintView {
  readonly camera: Camera;
  readonly ratio: number;
  readonly settledZoom: number;
  readonly darkPaper: boolean;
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
  /** Frames painted, for tests and diagnostics. */
  frames = 0;

  constructor(
    private readonly index: StrokeViewIndex,
    private readonly view: () => PaintView,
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

  private renderer(key: string): StrokeTileRenderer {
    let r = this.renderers.get(key);
    if (!r) this.renderers.set(key, (r = new StrokeTileRenderer()));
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
      hidden: NO_IDS,
      darkPaper: this.view().darkPaper,
    };
  }

  private refreshContent(diff?: { removed: readonly Stroke[]; inserted: readonly Stroke[] }): void {
    for (const g of this.groups) this.renderer(g.key).setContent(this.content(g), diff);
    this.invalidate();
  }

  /** The shown strokes changed by `diff` (already applied to the index). */
  strokesChanged(diff: { removed: readonly Stroke[]; inserted: readonly Stroke[] }): void {
    this.refreshContent(diff);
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
    this.request();
  }

  request(): void {
    if (this.frame !== 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
    });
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
    this.frames++;
    const view = this.view();
    const drawing = this.drawing;
    const onLive =
      drawing !== undefined &&
      canUseLivePainter([drawing], drawing, this.predicted, this.liveStack());
    const overlayGroup = drawing && !onLive ? this.groupOf(drawing) : undefined;
    if (this.staticDirty || overlayGroup || this.settling) {
      this.staticDirty = false;
      let pending = false;
      for (const g of this.groups) {
        const canvas = this.canvases.get(g.key);
        const ctx = canvas?.getContext("2d");
        if (!canvas || !ctx) continue;
        const renderer = this.renderer(g.key);
        const live = g === overlayGroup && drawing ? [drawing] : [];
        renderer.paint(
          ctx,
          view.camera,
          view.ratio,
          view.settledZoom,
          () => this.invalidate(),
          live,
          undefined,
          g === overlayGroup ? drawing : undefined,
        );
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
    const canvas = this.liveCanvas;
    if (!canvas) return;
    const shown = onLive ? drawing : drawing ? undefined : this.settling;
    if (shown) {
      const layer = resolveStrokeLayer(shown, this.layers);
      const opacity = this.layerOpacity.get(layer) ?? 1;
      const predicted = shown === drawing ? this.predicted : [];
      this.live.paint(
        canvas,
        shown,
        predicted,
        view.camera,
        view.ratio,
        view.darkPaper,
        opacity,
        shown !== drawing,
      );
      this.liveShown = true;
      // Predicted points last one frame: the next repaints without them.
      if (predicted.length > 0) {
        this.predicted = [];
        this.request();
      }
      if (this.settling && shown === this.settling) this.request();
    } else if (this.liveShown) {
      this.live.clear(canvas);
      this.liveShown = false;
    }
  }

  dispose(): void {
    if (this.frame !== 0) cancelAnimationFrame(this.frame);
    this.frame = 0;
    for (const r of this.renderers.values()) r.clear();
    this.renderers.clear();
  }
}

// The stroke under the pen, painted on its own transparent canvas: each event
// repaints only the box where the new paint differs from the last one.
import { pressureIsSimulated } from "../ink/brushDynamics";
import { prepareStrokeGeometry, type StrokeGeometry } from "../ink/strokeGeometry";
import { geometryZoom } from "./framePlan";
import { paintStroke } from "./paintStroke";
import { effectiveRulerSnap, pairsBounds, strokeBounds } from "../ink/strokeBounds";
import type { StrokeIndex } from "../ink/strokeIndex";
import { boxesMeet, unionBox } from "./tileGrid";
import type { BBox, Stroke, StrokePoint } from "../core/stroke";

interface CameraLike {
  readonly x: number;
  readonly y: number;
  readonly zoom: number;
}

interface DevicePixelBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** What a change box compares: one paint (or overlay item) of a stroke. */
export interface PaintedStroke {
  readonly stroke: Stroke;
  readonly geometry: StrokeGeometry;
  readonly bounds: BBox;
}

interface LivePaint extends PaintedStroke {
  readonly scale: number;
  readonly ox: number;
  readonly oy: number;
  readonly box: DevicePixelBox;
  readonly darkPaper: boolean;
  readonly opacity: number;
  /** Geometry of the real samples only: the base the next paint continues from. */
  readonly base: StrokeGeometry;
}

const DIVERGENCE_BACKSTEP = 2;

/** World box where two paints of one stroke differ; undefined when they are the same. */
export function changeBox(a: PaintedStroke, b: PaintedStroke): BBox | undefined {
  const both = unionBox(a.bounds, b.bounds);
  const sa = a.stroke;
  const sb = b.stroke;
  if (sb.brush.kind === "pencil" || sa.snappedShape || sb.snappedShape || sa.shape || sb.shape)
    return both;
  const oa = a.geometry.outline;
  const ob = b.geometry.outline;
  if (oa && ob) {
    let pre = 0;
    const min = Math.min(oa.length, ob.length);
    while (pre < min && oa[pre]![0] === ob[pre]![0] && oa[pre]![1] === ob[pre]![1]) pre++;
    if (pre === oa.length && pre === ob.length) return undefined;
    let suf = 0;
    while (
      suf < min - pre &&
      oa[oa.length - 1 - suf]![0] === ob[ob.length - 1 - suf]![0] &&
      oa[oa.length - 1 - suf]![1] === ob[ob.length - 1 - suf]![1]
    )
      suf++;
    let box: BBox | undefined;
    for (const o of [oa, ob]) {
      const n = o.length;
      // A moved point bends the curves on both sides of it: take one more point each way.
      const end = n - suf + 1;
      for (let i = pre - 2; i <= end; i++) {
        const [x, y] = o[((i % n) + n) % n]!;
        box = unionBox(box, { minX: x, minY: y, maxX: x, maxY: y });
      }
    }
    return box;
  }
  const ca = a.geometry.centerline;
  const cb = b.geometry.centerline;
  if (ca && cb && !effectiveRulerSnap(sa) && !effectiveRulerSnap(sb)) {
    let pre = 0;
    const min = Math.min(ca.length, cb.length);
    while (pre < min && ca[pre]!.x === cb[pre]!.x && ca[pre]!.y === cb[pre]!.y) pre++;
    if (pre === ca.length && pre === cb.length) return undefined;
    const from = Math.max(0, pre - DIVERGENCE_BACKSTEP);
    const tail = (s: Stroke) => strokeBounds({ ...s, points: s.points.slice(from) });
    return unionBox(tail(sa), tail(sb));
  }
  return both;
}

export class LiveStrokePainter {
  private last: LivePaint | undefined;
  private scratch: HTMLCanvasElement | OffscreenCanvas | undefined;
  /** Paints done and device pixels cleared, for diagnostics and the benchmark. */
  repaintedPixels = 0;

  paint(
    canvas: HTMLCanvasElement | OffscreenCanvas,
    stroke: Stroke,
    predicted: readonly StrokePoint[],
    camera: CameraLike,
    ratio: number,
    darkPaper: boolean,
    opacity: number,
    final: boolean,
  ): boolean {
    const ctx = canvas.getContext("2d") as
      CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!ctx) return false;
    const scale = camera.zoom * ratio;
    const ox = camera.x * ratio;
    const oy = camera.y * ratio;
    const prev = this.last;
    const continues =
      prev !== undefined &&
      prev.stroke.id === stroke.id &&
      prev.scale === scale &&
      prev.ox === ox &&
      prev.oy === oy &&
      prev.opacity === opacity &&
      prev.darkPaper === darkPaper;
    let tail = predicted;
    if (tail.length > 0 && pressureIsSimulated(stroke.points, stroke.pointerType)) {
      const p = stroke.points[stroke.points.length - 1]?.pressure ?? 0.5;
      tail = tail.map((q) => ({ ...q, pressure: p }));
    }
    const painted: Stroke =
      tail.length > 0 ? { ...stroke, points: [...stroke.points, ...tail] } : stroke;
    const g = geometryZoom(camera.zoom);
    // Continue from the real samples' smoothing, never from a predicted tail that will change.
    const geometry = prepareStrokeGeometry(
      painted,
      g,
      { isFinal: final },
      continues ? prev.base : undefined,
    );
    const base: StrokeGeometry =
      tail.length > 0 && geometry.points
        ? { points: geometry.points.slice(0, stroke.points.length) }
        : geometry;
    let bounds = strokeBounds(painted);
    if (geometry.outline && geometry.outline.length > 0) {
      bounds = unionBox(bounds, pairsBounds(geometry.outline));
    }
    const box = {
      x0: Math.floor(bounds.minX * scale + ox) - 2,
      y0: Math.floor(bounds.minY * scale + oy) - 2,
      x1: Math.ceil(bounds.maxX * scale + ox) + 2,
      y1: Math.ceil(bounds.maxY * scale + oy) + 2,
    };
    const next: LivePaint = {
      stroke: painted,
      geometry,
      bounds,
      scale,
      ox,
      oy,
      box,
      darkPaper,
      opacity,
      base,
    };
    if ("style" in canvas) {
      const kind = stroke.brush.kind;
      canvas.style.mixBlendMode = kind === "highlighter" ? (darkPaper ? "screen" : "multiply") : "";
    }
    let repaint: DevicePixelBox | undefined;
    if (continues) {
      const change = changeBox(prev, next);
      if (!change) {
        this.last = next;
        return true;
      }
      repaint = {
        x0: Math.floor(change.minX * scale + ox) - 2,
        y0: Math.floor(change.minY * scale + oy) - 2,
        x1: Math.ceil(change.maxX * scale + ox) + 2,
        y1: Math.ceil(change.maxY * scale + oy) + 2,
      };
    } else {
      repaint = prev ? joinBoxes(box, prev.box) : box;
    }
    const w = repaint.x1 - repaint.x0;
    const h = repaint.y1 - repaint.y0;
    if (w > 0 && h > 0) {
      const scratch = this.scratchContext(canvas, w, h);
      if (!scratch) return false;
      // The stroke is painted aside and only its box copied over, clipped: WebKit
      // repaints the page under a filled path's whole bounds however the fill is
      // clipped, and Chromium the whole canvas for a copy without a clip.
      scratch.save();
      scratch.setTransform(1, 0, 0, 1, 0, 0);
      scratch.beginPath();
      scratch.rect(0, 0, w, h);
      scratch.clip();
      scratch.clearRect(0, 0, w, h);
      scratch.setTransform(scale, 0, 0, scale, ox - repaint.x0, oy - repaint.y0);
      paintStroke(scratch, painted, darkPaper, false, geometry, opacity);
      scratch.restore();
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.beginPath();
      ctx.rect(repaint.x0, repaint.y0, w, h);
      ctx.clip();
      ctx.clearRect(repaint.x0, repaint.y0, w, h);
      ctx.drawImage(scratch.canvas, 0, 0, w, h, repaint.x0, repaint.y0, w, h);
      ctx.restore();
    }
    this.repaintedPixels += Math.max(0, w) * Math.max(0, h);
    this.last = next;
    return true;
  }

  /** The canvas the stroke is painted on before its box is copied, at least w × h (it only grows). */
  private scratchContext(
    canvas: HTMLCanvasElement | OffscreenCanvas,
    w: number,
    h: number,
  ): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null {
    let scratch = this.scratch;
    if (!scratch) {
      scratch =
        typeof OffscreenCanvas === "undefined" && "ownerDocument" in canvas
          ? canvas.ownerDocument.createElement("canvas")
          : new OffscreenCanvas(w, h);
      this.scratch = scratch;
    }
    if (scratch.width < w) scratch.width = w;
    if (scratch.height < h) scratch.height = h;
    return scratch.getContext("2d") as
      CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  }

  clear(canvas: HTMLCanvasElement | OffscreenCanvas): void {
    const ctx = canvas.getContext("2d") as
      CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    const box = this.last?.box;
    if (ctx && box) {
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
      ctx.restore();
    }
    if ("style" in canvas) canvas.style.mixBlendMode = "";
    this.last = undefined;
  }
}

function joinBoxes(a: DevicePixelBox, b: DevicePixelBox): DevicePixelBox {
  return {
    x0: Math.min(a.x0, b.x0),
    y0: Math.min(a.y0, b.y0),
    x1: Math.max(a.x1, b.x1),
    y1: Math.max(a.y1, b.y1),
  };
}

/** The layers of a surface as the live path sees them. */
export interface LiveLayerStack {
  readonly index: Pick<StrokeIndex, "queryViewport">;
  readonly layerOrder: ReadonlyMap<string, number>;
  readonly layerOpacity: ReadonlyMap<string, number>;
  readonly visibleLayers: ReadonlySet<string>;
  readonly resolveLayer?: (stroke: Stroke) => string;
}

/**
 * Whether the live painter may draw the live strokes on its own canvas: one stroke,
 * not a shape, with nothing visible on a higher layer over it. Otherwise the tile
 * renderer paints them as overlay in their place.
 */
export function canUseLivePainter(
  live: readonly Stroke[],
  drawing: Stroke | undefined,
  predicted: readonly StrokePoint[],
  stack: LiveLayerStack,
): boolean {
  if (live.length !== 1) return false;
  const stroke = live[0]!;
  if (stroke.shape) return false;
  const withPrediction =
    stroke === drawing && !stroke.snappedShape && predicted.length > 0
      ? { ...stroke, points: [...stroke.points, ...predicted] }
      : stroke;
  const bounds = strokeBounds(withPrediction);
  const layerOf = (s: Stroke) => stack.resolveLayer?.(s) ?? s.layerId;
  const rank = stack.layerOrder.get(layerOf(stroke)) ?? -1;
  const covers = (layer: string) =>
    (stack.layerOrder.get(layer) ?? -1) > rank &&
    stack.visibleLayers.has(layer) &&
    (stack.layerOpacity.get(layer) ?? 1) > 0;
  // Asked every frame: with no shown layer above, the board under the stroke is not searched.
  if (![...stack.layerOrder.keys()].some(covers)) return true;
  return !stack.index
    .queryViewport(bounds)
    .some(
      (other) => other.id !== stroke.id && covers(layerOf(other)) && boxesMeet(other.bbox, bounds),
    );
}

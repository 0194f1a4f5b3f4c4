// A stroke's painted extent. This is the one box for it: nothing else grows a
// stroke's box by a guessed half-width.
import { maxOutlineRadius } from "./brushRadius";
import { shapeBox, shapeCornerRadius, shapePolylines } from "./shapeGeometry";
import type { BBox, Point, RulerSnap, SnappedShape, Stroke, StrokeShape } from "../core/stroke";

/** Smoothing at or above this draws the stroke as its straight ruler line. */
export const RULER_SMOOTHING_THRESHOLD = 0.999;

const PAD_ENGINEERING = 4;
const PAD_PENCIL = 1.4;
const PAD_FOUNTAIN = 0.75;
const PAD_OTHER = 0.5;

export const EMPTY_BBOX: BBox = { minX: 0, minY: 0, maxX: 0, maxY: 0 };

function padOf(pad: number | undefined): number {
  return pad !== undefined && Number.isFinite(pad) && pad > 0 ? pad : 0;
}

export function pointsBounds(points: readonly Point[], pad?: number): BBox {
  if (points.length === 0) return EMPTY_BBOX;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    if (p.x < minX) minX = p.x;
    if (p.y < minY) minY = p.y;
    if (p.x > maxX) maxX = p.x;
    if (p.y > maxY) maxY = p.y;
  }
  const m = padOf(pad);
  return { minX: minX - m, minY: minY - m, maxX: maxX + m, maxY: maxY + m };
}

/** pointsBounds over (x, y) pairs, such as an outline, without a point record per pair. */
export function pairsBounds(pairs: readonly (readonly [number, number])[]): BBox {
  if (pairs.length === 0) return EMPTY_BBOX;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const [x, y] of pairs) {
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
  }
  return { minX, minY, maxX, maxY };
}

export function effectiveRulerSnap(stroke: Stroke): RulerSnap | undefined {
  return stroke.rulerSnap && stroke.brush.smoothing >= RULER_SMOOTHING_THRESHOLD
    ? stroke.rulerSnap
    : undefined;
}

function shapeBounds(shape: StrokeShape): BBox {
  const m = Math.max(0, shape.strokeWidth / 2) || 0;
  const rotation = Number.isFinite(shape.rotation) ? (shape.rotation as number) : 0;
  if (shape.kind === "rounded-rect" && rotation !== 0) {
    const box = shapeBox(shape);
    const r = shapeCornerRadius(shape);
    const w = box.width / 2;
    const h = box.height / 2;
    const c = Math.abs(Math.cos(rotation));
    const s = Math.abs(Math.sin(rotation));
    const halfX = (w - r) * c + (h - r) * s + r + m;
    const halfY = (w - r) * s + (h - r) * c + r + m;
    return {
      minX: box.cx - halfX,
      minY: box.cy - halfY,
      maxX: box.cx + halfX,
      maxY: box.cy + halfY,
    };
  }
  return pointsBounds(shapePolylines(shape).flat(), m);
}

function brushPad(stroke: Stroke): number {
  const { kind } = stroke.brush;
  const size = Number.isFinite(stroke.brush.size) ? Math.max(0, stroke.brush.size) : 0;
  if (kind === "engineering") return PAD_ENGINEERING * size;
  if (kind === "neon" || (stroke.pointerType !== undefined && !stroke.snappedShape)) {
    return maxOutlineRadius(stroke.brush);
  }
  if (kind === "pencil") return PAD_PENCIL * size;
  if (kind === "fountain") return PAD_FOUNTAIN * size;
  return PAD_OTHER * size;
}

/** A snapped shape's box grown by the pad; nothing for a shape without points or radii. */
export function snappedShapeBounds(shape: SnappedShape, pad?: number): BBox | undefined {
  const { center, rx, ry } = shape;
  const m = padOf(pad);
  if (
    (shape.kind === "circle" || shape.kind === "ellipse") &&
    center &&
    rx !== undefined &&
    ry !== undefined
  ) {
    const a = shape.angle ?? 0;
    const halfX = Math.hypot(rx * Math.cos(a), ry * Math.sin(a));
    const halfY = Math.hypot(rx * Math.sin(a), ry * Math.cos(a));
    return {
      minX: center.x - halfX - m,
      minY: center.y - halfY - m,
      maxX: center.x + halfX + m,
      maxY: center.y + halfY + m,
    };
  }
  return shape.points.length > 0 ? pointsBounds(shape.points, m) : undefined;
}

export function strokeBounds(stroke: Stroke): BBox {
  if (stroke.shape) return shapeBounds(stroke.shape);
  const pad = brushPad(stroke);
  const snapped = stroke.snappedShape && snappedShapeBounds(stroke.snappedShape, pad);
  if (snapped) return snapped;
  const ruler = effectiveRulerSnap(stroke);
  if (ruler) return pointsBounds([ruler.start, ruler.end], pad);
  return pointsBounds(stroke.points, pad);
}

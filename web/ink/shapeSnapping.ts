// Straightening of fitted shapes (ruler directions, right angles, equal sides),
// dragging a snapped shape about its anchor, the polylines and bounds of
// snapped shapes, and the snapping rules shared with the shape tool and selections.
import { snapRulerLine, type MagneticOptions, type RulerGuideLabel } from "./rulerSnap";
import { shapePolylines } from "./shapeGeometry";
import { effectiveRulerSnap } from "./strokeBounds";
import type { BBox, Point, SnappedShape, Stroke } from "../core/stroke";

export type ShapeGuideLabel = RulerGuideLabel | "已拉正" | "1:1";

export interface ShapeGuide {
  label: ShapeGuideLabel;
  start: Point;
  end: Point;
}

export const ELLIPSE_RING_POINTS = 32;
const EQUAL_MIN_SIZE = 10;
const EQUAL_MAX_DIFFERENCE = 0.08;
const RIGHT_ANGLE_TOLERANCE = (7 * Math.PI) / 180;
const ALIGN_SCREEN_PX = 4;
const TOLERANCE_SLACK = 1e-10;

export function ellipseRing(center: Point, rx: number, ry: number, angle: number): Point[] {
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  return Array.from({ length: ELLIPSE_RING_POINTS }, (_, i) => {
    const t = (i / ELLIPSE_RING_POINTS) * 2 * Math.PI;
    const u = rx * Math.cos(t);
    const v = ry * Math.sin(t);
    return { x: center.x + u * cos - v * sin, y: center.y + u * sin + v * cos };
  });
}

/** Four corners around a centre, first side along (ux, uy), turning by the sign `turn`. */
export function rectangleCorners(
  center: Point,
  ux: number,
  uy: number,
  width: number,
  height: number,
  turn: number,
): Point[] {
  const vx = -uy * turn;
  const vy = ux * turn;
  const c0 = {
    x: center.x - (ux * width) / 2 - (vx * height) / 2,
    y: center.y - (uy * width) / 2 - (vy * height) / 2,
  };
  return [
    c0,
    { x: c0.x + ux * width, y: c0.y + uy * width },
    { x: c0.x + ux * width + vx * height, y: c0.y + uy * width + vy * height },
    { x: c0.x + vx * height, y: c0.y + vy * height },
  ];
}

export function equalSizes(a: number, b: number, enabled = true): number | undefined {
  if (!enabled) return undefined;
  if (a < EQUAL_MIN_SIZE - TOLERANCE_SLACK || b < EQUAL_MIN_SIZE - TOLERANCE_SLACK)
    return undefined;
  if (Math.abs(a - b) > EQUAL_MAX_DIFFERENCE * Math.max(a, b) + TOLERANCE_SLACK) return undefined;
  return (a + b) / 2;
}

/** k in 0..3 when the angle (radians) lies within 7° of k × 90°. */
export function rightAngleIndex(angle: number, enabled = true): number | undefined {
  if (!enabled || !Number.isFinite(angle)) return undefined;
  const k = Math.round(angle / (Math.PI / 2));
  if (Math.abs(angle - (k * Math.PI) / 2) > RIGHT_ANGLE_TOLERANCE + TOLERANCE_SLACK)
    return undefined;
  return ((k % 4) + 4) % 4;
}

const rotate = (p: Point, about: Point, cos: number, sin: number, scale = 1): Point => ({
  x: about.x + ((p.x - about.x) * cos - (p.y - about.y) * sin) * scale,
  y: about.y + ((p.x - about.x) * sin + (p.y - about.y) * cos) * scale,
});

export function straightenShape(
  shape: SnappedShape,
  magnetic: MagneticOptions,
  force: boolean,
): { shape: SnappedShape; guide?: ShapeGuide } {
  switch (shape.kind) {
    case "line":
    case "arrow": {
      const [tail, tip] = shape.points as [Point, Point];
      const snapped = snapRulerLine(tail, tip, magnetic, force);
      if (!snapped.guide && !force) return { shape };
      const before = Math.atan2(tip.y - tail.y, tip.x - tail.x);
      const after = Math.atan2(snapped.end.y - snapped.start.y, snapped.end.x - snapped.start.x);
      const cos = Math.cos(after - before);
      const sin = Math.sin(after - before);
      const wings = shape.points.slice(2).map((w) => {
        const turned = rotate(w, tip, cos, sin);
        return { x: turned.x + snapped.end.x - tip.x, y: turned.y + snapped.end.y - tip.y };
      });
      const guide = snapped.guide && {
        label: snapped.guide.label,
        start: snapped.guide.start,
        end: snapped.guide.end,
      };
      return { shape: { ...shape, points: [snapped.start, snapped.end, ...wings] }, guide };
    }
    case "triangle":
      return { shape };
    default:
      break;
  }
  if (!magnetic.enabled) return { shape };
  if (shape.kind === "circle" || shape.kind === "ellipse") {
    const { center, rx, ry } = shape;
    if (!center || rx === undefined || ry === undefined) return { shape };
    const equal = equalSizes(2 * rx, 2 * ry);
    const right = rightAngleIndex(shape.angle ?? 0);
    if (equal === undefined && (right === undefined || shape.kind === "circle")) return { shape };
    let nx = rx;
    let ny = ry;
    if (equal !== undefined) nx = ny = equal / 2;
    else if (right! % 2 === 1) [nx, ny] = [ry, rx];
    const kind = equal !== undefined ? "circle" : shape.kind;
    const next: SnappedShape = {
      kind,
      points: ellipseRing(center, nx, ny, 0),
      center,
      rx: nx,
      ry: ny,
      angle: 0,
    };
    const guide: ShapeGuide =
      equal !== undefined
        ? {
            label: "1:1",
            start: { x: center.x - nx, y: center.y - ny },
            end: { x: center.x + nx, y: center.y + ny },
          }
        : {
            label: "已拉正",
            start: { x: center.x - nx, y: center.y },
            end: { x: center.x + nx, y: center.y },
          };
    return { shape: next, guide };
  }
  // rectangle and square
  const [c0, c1, c2, c3] = shape.points as [Point, Point, Point, Point];
  if (shape.points.length !== 4) return { shape };
  const a = Math.hypot(c1.x - c0.x, c1.y - c0.y);
  const b = Math.hypot(c0.x - c3.x, c0.y - c3.y);
  const alpha = Math.atan2(c1.y - c0.y, c1.x - c0.x);
  const right = rightAngleIndex(alpha);
  const equal = equalSizes(a, b);
  if (right === undefined && equal === undefined) return { shape };
  const ux = right !== undefined ? Math.round(Math.cos((right * Math.PI) / 2)) : Math.cos(alpha);
  const uy = right !== undefined ? Math.round(Math.sin((right * Math.PI) / 2)) : Math.sin(alpha);
  const turn = Math.sign((c1.x - c0.x) * (c2.y - c1.y) - (c1.y - c0.y) * (c2.x - c1.x)) || 1;
  const mid = { x: (c0.x + c2.x) / 2, y: (c0.y + c2.y) / 2 };
  const points = rectangleCorners(mid, ux, uy, equal ?? a, equal ?? b, turn);
  const next: SnappedShape = {
    kind: equal !== undefined ? "square" : shape.kind,
    points,
    angle: right !== undefined ? 0 : alpha,
  };
  const guide: ShapeGuide =
    equal !== undefined
      ? { label: "1:1", start: points[0]!, end: points[2]! }
      : { label: "已拉正", start: points[0]!, end: points[1]! };
  return { shape: next, guide };
}

const samePoint = (a: Point, b: Point) => a.x === b.x && a.y === b.y;

/** The point of a snapped shape that a drag moves, about its anchor. */
export function dragHandle(shape: SnappedShape, anchor: Point): Point | undefined {
  if (
    (shape.kind === "line" || shape.kind === "arrow") &&
    shape.points[1] &&
    !samePoint(shape.points[1], anchor)
  ) {
    return shape.points[1];
  }
  if (
    (shape.kind === "circle" || shape.kind === "ellipse") &&
    shape.center &&
    shape.rx !== undefined &&
    samePoint(shape.center, anchor)
  ) {
    const angle = shape.angle ?? 0;
    return { x: anchor.x + shape.rx * Math.cos(angle), y: anchor.y + shape.rx * Math.sin(angle) };
  }
  let best: Point | undefined;
  let bestDistance = -1;
  for (const p of shape.points) {
    const d = Math.hypot(p.x - anchor.x, p.y - anchor.y);
    if (d > bestDistance) {
      bestDistance = d;
      best = p;
    }
  }
  return best;
}

export function dragSnappedShape(shape: SnappedShape, anchor: Point, target: Point): SnappedShape {
  const handle = dragHandle(shape, anchor);
  if (!handle) return shape;
  const hx = handle.x - anchor.x;
  const hy = handle.y - anchor.y;
  const reach = Math.hypot(hx, hy);
  if (reach === 0) return shape;
  const tx = target.x - anchor.x;
  const ty = target.y - anchor.y;
  const scale = Math.hypot(tx, ty) / reach;
  const theta = Math.atan2(hx * ty - hy * tx, hx * tx + hy * ty);
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  const map = (p: Point) => rotate(p, anchor, cos, sin, scale);
  const next: { -readonly [K in keyof SnappedShape]: SnappedShape[K] } = {
    ...shape,
    points: shape.points.map(map),
  };
  if (shape.center) next.center = map(shape.center);
  if (shape.rx !== undefined) next.rx = shape.rx * scale;
  if (shape.ry !== undefined) next.ry = shape.ry * scale;
  if (shape.angle !== undefined || shape.kind === "circle" || shape.kind === "ellipse") {
    next.angle = (shape.angle ?? 0) + theta;
  }
  return next;
}

const RING_MIN = 64;
const RING_MAX = 256;

export function snappedShapePolylines(shape: SnappedShape): Point[][] {
  const pts = shape.points;
  switch (shape.kind) {
    case "line":
      return [pts.slice()];
    case "arrow":
      return pts.length === 4
        ? [
            [pts[0]!, pts[1]!],
            [pts[2]!, pts[1]!, pts[3]!],
          ]
        : [pts.slice()];
    case "circle":
    case "ellipse":
      if (shape.center && shape.rx !== undefined && shape.ry !== undefined) {
        const n = Math.min(
          RING_MAX,
          Math.max(RING_MIN, Math.ceil(Math.sqrt(Math.max(shape.rx, shape.ry)) * 8)),
        );
        const cos = Math.cos(shape.angle ?? 0);
        const sin = Math.sin(shape.angle ?? 0);
        const ring = Array.from({ length: n }, (_, i) => {
          const t = (i / n) * 2 * Math.PI;
          const u = shape.rx! * Math.cos(t);
          const v = shape.ry! * Math.sin(t);
          return { x: shape.center!.x + u * cos - v * sin, y: shape.center!.y + u * sin + v * cos };
        });
        return [[...ring, ring[0]!]];
      }
      break;
    default:
      break;
  }
  return pts.length <= 1 ? [pts.slice()] : [[...pts, pts[0]!]];
}

/** The polylines that stand for a stroke in hit tests, erasing and bounds. */
export function strokePolylines(stroke: Stroke): Point[][] {
  if (stroke.shape) return shapePolylines(stroke.shape);
  if (stroke.snappedShape) return snappedShapePolylines(stroke.snappedShape);
  const ruler = effectiveRulerSnap(stroke);
  if (ruler) return [[ruler.start, ruler.end]];
  return [stroke.points.slice()];
}

export interface Move {
  x: number;
  y: number;
}

function alignAxis(
  moved: readonly BBox[],
  others: readonly BBox[],
  shift: number,
  reach: number,
  axis: "x" | "y",
): number {
  const lines = (b: BBox, offset: number) => {
    const lo = (axis === "x" ? b.minX : b.minY) + offset;
    const hi = (axis === "x" ? b.maxX : b.maxY) + offset;
    return [lo, (lo + hi) / 2, hi];
  };
  let best: number | undefined;
  for (const m of moved) {
    for (const line of lines(m, shift)) {
      for (const o of others) {
        for (const target of lines(o, 0)) {
          const diff = target - line;
          if (
            Math.abs(diff) < reach + TOLERANCE_SLACK &&
            (best === undefined || Math.abs(diff) < Math.abs(best))
          ) {
            best = diff;
          }
        }
      }
    }
  }
  return shift + (best ?? 0);
}

/** Adjusts a proposed move so an edge or centre meets another box's within 4 screen pixels. */
export function alignMovedBoxes(
  moved: readonly BBox[],
  others: readonly BBox[],
  move: Move,
  zoom: number,
): Move {
  const reach = ALIGN_SCREEN_PX / (zoom > 0 && Number.isFinite(zoom) ? zoom : 1);
  return {
    x: alignAxis(moved, others, move.x, reach, "x"),
    y: alignAxis(moved, others, move.y, reach, "y"),
  };
}

// Shape-tool strokes: building a shape from a drag, its inside test, its
// reveal badge and the points stored in the stroke.
import { snapRulerLine, type MagneticOptions } from "./rulerSnap";
import {
  rotateAboutShapeCentre,
  shapeBox,
  shapeCornerRadius,
  shapePolylines,
} from "./shapeGeometry";
import { equalSizes, type ShapeGuide } from "./shapeSnapping";
import type {
  Point,
  ShapeFillMode,
  StrokePoint,
  StrokeShape,
  StrokeShapeKind,
} from "../core/stroke";

export interface ShapeConfig {
  shapeKind: StrokeShapeKind;
  fillMode: ShapeFillMode;
  color: string;
  fillColor?: string;
  strokeWidth: number;
  opacity: number;
  maskReveal?: boolean;
}

export const isClosedShapeKind = (kind: StrokeShapeKind) => kind !== "line" && kind !== "arrow";

const TRIANGLE_HEIGHT_RATIO = Math.sqrt(3) / 2;
const BADGE_MAX_RADIUS = 7;
const BADGE_MIN_RADIUS = 2;

export function pointInShape(shape: StrokeShape, p: Point): boolean {
  if (!isClosedShapeKind(shape.kind)) return false;
  const box = shapeBox(shape);
  if (box.width <= 0 || box.height <= 0) return false;
  const q = rotateAboutShapeCentre(shape, p, true);
  if (q.x < box.x || q.x > box.x + box.width || q.y < box.y || q.y > box.y + box.height)
    return false;
  const l = Math.abs(q.x - box.cx);
  const u = Math.abs(q.y - box.cy);
  switch (shape.kind) {
    case "ellipse":
      return ((2 * l) / box.width) ** 2 + ((2 * u) / box.height) ** 2 <= 1;
    case "triangle":
      return (2 * l) / box.width <= (q.y - box.y) / box.height;
    case "rounded-rect": {
      const r = shapeCornerRadius(shape);
      const ox = Math.max(0, l - box.width / 2 + r);
      const oy = Math.max(0, u - box.height / 2 + r);
      return Math.hypot(ox, oy) <= r;
    }
    default:
      return true;
  }
}

export interface RevealBadge {
  center: Point;
  radius: number;
}

export function revealBadge(shape: StrokeShape): RevealBadge | undefined {
  if (!isClosedShapeKind(shape.kind) || !shape.maskReveal) return undefined;
  const box = shapeBox(shape);
  const r = Math.min(BADGE_MAX_RADIUS, box.width / 8, box.height / 8);
  if (!(r >= BADGE_MIN_RADIUS)) return undefined;
  const s = 1.5 * r;
  let center: Point;
  if (shape.kind === "triangle") center = { x: box.cx, y: box.y + box.height - s };
  else if (shape.kind === "ellipse") center = { x: box.x + box.width - s, y: box.cy };
  else {
    const inset = shape.kind === "rounded-rect" ? shapeCornerRadius(shape) / 3 : 0;
    center = { x: box.x + box.width - s - inset, y: box.y + s };
  }
  return { center: rotateAboutShapeCentre(shape, center), radius: r };
}

const signOr1 = (v: number) => (v < 0 ? -1 : 1);

export function buildShapeFromDrag(
  config: ShapeConfig,
  start: Point,
  end: Point,
  shift: boolean,
  magnetic: MagneticOptions,
): { shape: StrokeShape; guide?: ShapeGuide } {
  const closed = isClosedShapeKind(config.shapeKind);
  let from = start;
  let to = end;
  let guide: ShapeGuide | undefined;
  if (closed) {
    const dx = end.x - start.x;
    const dy = end.y - start.y;
    if (shift) {
      const k = config.shapeKind === "triangle" ? TRIANGLE_HEIGHT_RATIO : 1;
      const side = Math.max(Math.abs(dx), Math.abs(dy) / k);
      to = { x: start.x + signOr1(dx) * side, y: start.y + signOr1(dy) * side * k };
    } else {
      const mean = equalSizes(Math.abs(dx), Math.abs(dy), magnetic.enabled);
      if (mean !== undefined) {
        to = { x: start.x + signOr1(dx) * mean, y: start.y + signOr1(dy) * mean };
        guide = { label: "1:1", start, end: to };
      }
    }
  } else {
    const snapped = snapRulerLine(start, end, magnetic, shift);
    from = snapped.start;
    to = snapped.end;
    if (snapped.guide)
      guide = { label: snapped.guide.label, start: snapped.guide.start, end: snapped.guide.end };
  }
  const shape: StrokeShape = {
    kind: config.shapeKind,
    x1: from.x,
    y1: from.y,
    x2: to.x,
    y2: to.y,
    fillMode: config.fillMode,
    strokeColor: config.color,
    fillColor: config.fillColor ?? config.color,
    strokeWidth: config.strokeWidth,
    opacity: config.opacity,
    ...(closed && config.maskReveal !== undefined ? { maskReveal: config.maskReveal } : {}),
  };
  return guide ? { shape, guide } : { shape };
}

export function shapeOutlinePoints(shape: StrokeShape, timestamp: number): StrokePoint[] {
  return shapePolylines(shape)
    .flat()
    .map((p) => ({ x: p.x, y: p.y, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp }));
}

// Geometry of shape-tool strokes: box, corner radius, rotation and outlines.
import type { Point, StrokeShape } from "../core/stroke";

export const DEFAULT_CORNER_RADIUS = 8;
const ELLIPSE_SEGMENTS = 64;
const ARC_STEPS = 8;
const ARROW_HEAD_SHARE = 0.42;
const ARROW_HEAD_MIN = 9;
const ARROW_HEAD_PER_WIDTH = 4;
const ARROW_HEAD_SPREAD = 0.5;
const TWO_PI = Math.PI * 2;

export interface ShapeBox {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
  readonly cx: number;
  readonly cy: number;
}

export function shapeBox(shape: StrokeShape): ShapeBox {
  return {
    x: Math.min(shape.x1, shape.x2),
    y: Math.min(shape.y1, shape.y2),
    width: Math.abs(shape.x2 - shape.x1),
    height: Math.abs(shape.y2 - shape.y1),
    cx: (shape.x1 + shape.x2) / 2,
    cy: (shape.y1 + shape.y2) / 2,
  };
}

export function shapeCornerRadius(shape: StrokeShape): number {
  const box = shapeBox(shape);
  const wanted = shape.cornerRadius ?? DEFAULT_CORNER_RADIUS;
  return Math.max(0, Math.min(wanted, box.width / 2, box.height / 2));
}

function shapeRotation(shape: StrokeShape): number {
  return Number.isFinite(shape.rotation) ? (shape.rotation as number) : 0;
}

/** Turns a point about the shape's centre by its rotation (or back, with inverse). */
export function rotateAboutShapeCentre(shape: StrokeShape, p: Point, inverse = false): Point {
  const angle = shapeRotation(shape) * (inverse ? -1 : 1);
  if (angle === 0) return p;
  const { cx, cy } = shapeBox(shape);
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const dx = p.x - cx;
  const dy = p.y - cy;
  return { x: cx + dx * cos - dy * sin, y: cy + dx * sin + dy * cos };
}

export function arrowHead(shape: StrokeShape): [Point, Point, Point] {
  const theta = Math.atan2(shape.y2 - shape.y1, shape.x2 - shape.x1);
  const length = Math.hypot(shape.x2 - shape.x1, shape.y2 - shape.y1);
  const s = Math.min(
    ARROW_HEAD_SHARE * length,
    Math.max(ARROW_HEAD_MIN, ARROW_HEAD_PER_WIDTH * shape.strokeWidth),
  );
  const tip = { x: shape.x2, y: shape.y2 };
  return [
    {
      x: tip.x - s * Math.cos(theta - ARROW_HEAD_SPREAD),
      y: tip.y - s * Math.sin(theta - ARROW_HEAD_SPREAD),
    },
    tip,
    {
      x: tip.x - s * Math.cos(theta + ARROW_HEAD_SPREAD),
      y: tip.y - s * Math.sin(theta + ARROW_HEAD_SPREAD),
    },
  ];
}

function ellipseAngles(width: number, height: number, rotation: number): number[] {
  const angles: number[] = [];
  for (let i = 0; i < ELLIPSE_SEGMENTS; i++) angles.push((i / ELLIPSE_SEGMENTS) * TWO_PI);
  // The angles where the rotated ellipse reaches its extremes, so its box is exact.
  const sin = Math.sin(rotation);
  const cos = Math.cos(rotation);
  const ax = Math.atan2(-height * sin, width * cos);
  const ay = Math.atan2(height * cos, width * sin);
  for (const a of [ax, ay, ax + Math.PI, ay + Math.PI]) {
    angles.push(((a % TWO_PI) + TWO_PI) % TWO_PI);
  }
  return angles.sort((a, b) => a - b);
}

function unrotatedPolylines(shape: StrokeShape): Point[][] {
  const box = shapeBox(shape);
  const { x, y, width, height, cx, cy } = box;
  switch (shape.kind) {
    case "line":
      return [
        [
          { x: shape.x1, y: shape.y1 },
          { x: shape.x2, y: shape.y2 },
        ],
      ];
    case "arrow":
      return [
        [
          { x: shape.x1, y: shape.y1 },
          { x: shape.x2, y: shape.y2 },
        ],
        arrowHead(shape),
      ];
    case "ellipse": {
      const ring = ellipseAngles(width, height, shapeRotation(shape)).map((a) => ({
        x: cx + (width / 2) * Math.cos(a),
        y: cy + (height / 2) * Math.sin(a),
      }));
      return [[...ring, ring[0]!]];
    }
    case "triangle": {
      const top = { x: cx, y };
      return [[top, { x: x + width, y: y + height }, { x, y: y + height }, top]];
    }
    case "rounded-rect": {
      const r = shapeCornerRadius(shape);
      const centres = [
        { x: x + width - r, y: y + r },
        { x: x + width - r, y: y + height - r },
        { x: x + r, y: y + height - r },
        { x: x + r, y: y + r },
      ];
      const ring: Point[] = [];
      centres.forEach((c, k) => {
        for (let i = 0; i <= ARC_STEPS; i++) {
          const a = (k - 1 + i / ARC_STEPS) * (Math.PI / 2);
          ring.push({ x: c.x + r * Math.cos(a), y: c.y + r * Math.sin(a) });
        }
      });
      return [[...ring, ring[0]!]];
    }
    case "rect": {
      const first = { x, y };
      return [
        [first, { x: x + width, y }, { x: x + width, y: y + height }, { x, y: y + height }, first],
      ];
    }
  }
}

/** The outline polylines of a shape, rotated about its centre. */
export function shapePolylines(shape: StrokeShape): Point[][] {
  const lines = unrotatedPolylines(shape);
  if (shapeRotation(shape) === 0) return lines;
  return lines.map((line) => line.map((p) => rotateAboutShapeCentre(shape, p)));
}

// The one validity rule for strokes that arrive from outside. A record that
// fails any check is dropped whole; fields the rule does not know pass through.
import { isBrushKind } from "../core/brushPreset";
import {
  isBoolean,
  isFiniteNumber,
  isOneOf,
  isRecord,
  optional,
  type UnknownRecord,
} from "../core/guards";
import {
  SHAPE_FILL_MODES,
  SNAPPED_SHAPE_KINDS,
  STROKE_SHAPE_KINDS,
  type Stroke,
} from "../core/stroke";

const isSnappedKind = isOneOf(SNAPPED_SHAPE_KINDS);
const isShapeKind = isOneOf(STROKE_SHAPE_KINDS);
const isFillMode = isOneOf(SHAPE_FILL_MODES);

export function isPointRecord(value: unknown): value is { x: number; y: number } {
  return isRecord(value) && isFiniteNumber(value.x) && isFiniteNumber(value.y);
}

export function isBBoxRecord(value: unknown): boolean {
  return (
    isRecord(value) &&
    isFiniteNumber(value.minX) &&
    isFiniteNumber(value.minY) &&
    isFiniteNumber(value.maxX) &&
    isFiniteNumber(value.maxY)
  );
}

function isSnappedShape(value: unknown): boolean {
  return (
    isRecord(value) &&
    isSnappedKind(value.kind) &&
    Array.isArray(value.points) &&
    value.points.every(isPointRecord) &&
    optional(value.center, isPointRecord) &&
    optional(value.rx, isFiniteNumber) &&
    optional(value.ry, isFiniteNumber) &&
    optional(value.angle, isFiniteNumber)
  );
}

function isStrokeShape(value: unknown): boolean {
  return (
    isRecord(value) &&
    isShapeKind(value.kind) &&
    isFillMode(value.fillMode) &&
    isFiniteNumber(value.x1) &&
    isFiniteNumber(value.y1) &&
    isFiniteNumber(value.x2) &&
    isFiniteNumber(value.y2) &&
    isFiniteNumber(value.strokeWidth) &&
    value.strokeWidth >= 0 &&
    isFiniteNumber(value.opacity) &&
    value.opacity >= 0 &&
    value.opacity <= 1 &&
    typeof value.strokeColor === "string" &&
    typeof value.fillColor === "string" &&
    optional(value.maskReveal, isBoolean) &&
    optional(value.revealed, isBoolean) &&
    optional(value.cornerRadius, isFiniteNumber) &&
    optional(value.rotation, isFiniteNumber)
  );
}

function isRulerSnap(value: unknown): boolean {
  return isRecord(value) && isPointRecord(value.start) && isPointRecord(value.end);
}

function isBrushRecord(value: unknown): boolean {
  return (
    isRecord(value) &&
    typeof value.color === "string" &&
    isFiniteNumber(value.size) &&
    isFiniteNumber(value.opacity) &&
    isFiniteNumber(value.smoothing) &&
    isBrushKind(value.kind)
  );
}

function isSample(value: unknown): boolean {
  if (!isRecord(value)) return false;
  const p: UnknownRecord = value;
  return (
    isFiniteNumber(p.x) &&
    isFiniteNumber(p.y) &&
    isFiniteNumber(p.pressure) &&
    isFiniteNumber(p.tiltX) &&
    isFiniteNumber(p.tiltY) &&
    isFiniteNumber(p.timestamp)
  );
}

/** Whether an expanded stroke record from outside may be stored and painted. */
export function isValidStroke(value: unknown): value is Stroke {
  if (!isRecord(value)) return false;
  return (
    typeof value.id === "string" &&
    typeof value.targetId === "string" &&
    isFiniteNumber(value.createdAt) &&
    typeof value.layerId === "string" &&
    isBBoxRecord(value.bbox) &&
    optional(value.snappedShape, isSnappedShape) &&
    optional(value.shape, isStrokeShape) &&
    optional(value.rulerSnap, isRulerSnap) &&
    isBrushRecord(value.brush) &&
    Array.isArray(value.points) &&
    value.points.every(isSample)
  );
}

// Version 1 of the compact point encoding: integer deltas of rounded samples,
// so decoding accumulates no drift and the wire stays small.
import { isFiniteNumber, isRecord } from "../core/guards";
import type { Stroke, StrokePoint } from "../core/stroke";
import { isValidStroke } from "./strokeValidation";

export interface CompactPoints {
  readonly v: 1;
  /** First point in hundredths of a world unit. */
  readonly x0: number;
  readonly y0: number;
  /** First timestamp in whole milliseconds. */
  readonly t0: number;
  /** Per point: dx, dy (hundredths), pressure (thousandths, absolute), dt (ms). */
  readonly d: readonly number[];
  /** Per point: tiltX, tiltY in tenths of a degree; only when one is non-zero. */
  readonly tilt?: readonly number[];
}

const POSITION_SCALE = 100;
const PRESSURE_SCALE = 1000;
const TILT_SCALE = 10;
const DEFAULT_PRESSURE = 0.5;
const VALUES_PER_POINT = 4;

// Math.round sends halves toward +Infinity (2.5 → 3, −2.5 → −2), which is the wire rule.
const roundHalfUp = (value: number): number => Math.round(value);
const finiteOr = (value: unknown, fallback: number): number =>
  isFiniteNumber(value) ? value : fallback;

export function encodeCompactPoints(points: readonly StrokePoint[]): CompactPoints {
  const d: number[] = new Array(points.length * VALUES_PER_POINT);
  const tilt: number[] = new Array(points.length * 2);
  let hasTilt = false;
  let x0 = 0;
  let y0 = 0;
  let t0 = 0;
  let prevX = 0;
  let prevY = 0;
  let prevT = 0;
  for (let i = 0; i < points.length; i++) {
    const p = points[i]!;
    const x = roundHalfUp(finiteOr(p.x, 0) * POSITION_SCALE);
    const y = roundHalfUp(finiteOr(p.y, 0) * POSITION_SCALE);
    const t = roundHalfUp(finiteOr(p.timestamp, 0));
    if (i === 0) {
      x0 = prevX = x;
      y0 = prevY = y;
      t0 = prevT = t;
    }
    const k = i * VALUES_PER_POINT;
    d[k] = x - prevX;
    d[k + 1] = y - prevY;
    d[k + 2] = roundHalfUp(finiteOr(p.pressure, DEFAULT_PRESSURE) * PRESSURE_SCALE);
    d[k + 3] = t - prevT;
    prevX = x;
    prevY = y;
    prevT = t;
    const tx = roundHalfUp(finiteOr(p.tiltX, 0) * TILT_SCALE);
    const ty = roundHalfUp(finiteOr(p.tiltY, 0) * TILT_SCALE);
    tilt[i * 2] = tx;
    tilt[i * 2 + 1] = ty;
    if (tx !== 0 || ty !== 0) hasTilt = true;
  }
  // -0 deltas would survive JSON as 0 anyway; normalise so records compare equal.
  for (let i = 0; i < d.length; i++) if (Object.is(d[i], -0)) d[i] = 0;
  const record: CompactPoints = { v: 1, x0: x0 || 0, y0: y0 || 0, t0: t0 || 0, d };
  if (!hasTilt) return record;
  for (let i = 0; i < tilt.length; i++) if (Object.is(tilt[i], -0)) tilt[i] = 0;
  return { ...record, tilt };
}

/** The samples of a record; none when its shape is wrong (use isCompactPoints to tell). */
export function decodeCompactPoints(compact: CompactPoints): StrokePoint[] {
  const { d, tilt } = compact;
  if (compact.v !== 1 || !Array.isArray(d) || d.length % VALUES_PER_POINT !== 0) return [];
  const tilts = Array.isArray(tilt) ? tilt : [];
  const out: StrokePoint[] = new Array(d.length / VALUES_PER_POINT);
  let x = compact.x0;
  let y = compact.y0;
  let t = compact.t0;
  for (let i = 0; i < out.length; i++) {
    const k = i * VALUES_PER_POINT;
    x += d[k]!;
    y += d[k + 1]!;
    t += d[k + 3]!;
    out[i] = {
      x: x / POSITION_SCALE,
      y: y / POSITION_SCALE,
      pressure: d[k + 2]! / PRESSURE_SCALE,
      tiltX: (tilts[i * 2] ?? 0) / TILT_SCALE,
      tiltY: (tilts[i * 2 + 1] ?? 0) / TILT_SCALE,
      timestamp: t,
    };
  }
  return out;
}

function isFiniteArray(value: unknown): value is readonly number[] {
  return Array.isArray(value) && value.every(isFiniteNumber);
}

export function isCompactPoints(value: unknown): value is CompactPoints {
  if (!isRecord(value) || value.v !== 1) return false;
  if (!isFiniteNumber(value.x0) || !isFiniteNumber(value.y0) || !isFiniteNumber(value.t0)) {
    return false;
  }
  const { d, tilt } = value;
  if (!isFiniteArray(d) || d.length % VALUES_PER_POINT !== 0) return false;
  return tilt === undefined || (isFiniteArray(tilt) && tilt.length * 2 === d.length);
}

/**
 * Plain samples from a codec that may leave pressure, tilt or time out (the
 * live room's): those fields filled as the compact form fills them (time from
 * the sample before), so one pen without tilt does not lose the whole stroke.
 * Anything that is not a sample with finite x and y stays as it is.
 */
export function withSampleDefaults(points: unknown): unknown {
  if (!Array.isArray(points)) return points;
  // Only absent fields: a present one of the wrong kind still fails the stroke.
  const or = (value: unknown, fallback: number) => value ?? fallback;
  let time = 0;
  return points.map((p: unknown) => {
    if (!isRecord(p) || !isFiniteNumber(p.x) || !isFiniteNumber(p.y)) return p;
    const timestamp = or(p.timestamp, time);
    if (isFiniteNumber(timestamp)) time = timestamp;
    return {
      ...p,
      pressure: or(p.pressure, DEFAULT_PRESSURE),
      tiltX: or(p.tiltX, 0),
      tiltY: or(p.tiltY, 0),
      timestamp,
    };
  });
}

/** A whole stroke as sync operations and the live room carry it. */
export type WireStroke = Omit<Stroke, "points"> & {
  readonly points?: readonly StrokePoint[];
  readonly compactPoints?: CompactPoints;
};

export function strokeToWire(stroke: Stroke): WireStroke {
  if (stroke.points.length === 0) return stroke;
  const { points, ...rest } = stroke;
  return { ...rest, compactPoints: encodeCompactPoints(points) };
}

/**
 * Expands a stroke record from outside (pull, stream, room, pop-out journal,
 * clipboard, backup). Returns null when the record must not be stored: it fails
 * the stroke rules, or its samples came compact and do not decode — such a record
 * would otherwise land as an empty stroke over a good copy. Unknown fields stay.
 */
export function strokeFromWire(record: unknown): Stroke | null {
  if (!isRecord(record)) return null;
  const { compactPoints, ...rest } = record;
  let points: unknown = rest.points;
  if (!Array.isArray(points) || points.length === 0) {
    if (compactPoints !== undefined) {
      if (!isCompactPoints(compactPoints)) return null;
      points = decodeCompactPoints(compactPoints);
    } else if (points === undefined) {
      points = [];
    }
  }
  const stroke = { ...rest, points };
  return isValidStroke(stroke) ? stroke : null;
}

// Pointer events to pen samples: plausibility, coalesced-event gathering,
// de-duplication, sample building and the short prediction drawn ahead of the pen.
import type { Camera } from "../core/boardContent";
import type { StrokePoint } from "../core/stroke";

/** The part of a PointerEvent the input stage reads. */
export interface PenEvent {
  type: string;
  pointerId: number;
  pointerType: string;
  clientX: number;
  clientY: number;
  pressure: number;
  tiltX: number;
  tiltY: number;
  timeStamp: number;
  getCoalescedEvents?: () => PenEvent[];
  getPredictedEvents?: () => PenEvent[];
}

const ORIGIN_REPORT_RADIUS_PX = 24;
const TELEPORT_DISTANCE_PX = 240;
const TELEPORT_WINDOW_MS = 12;
const ANCHOR_REACH_PX = 300;
const DEDUPE_DISTANCE_PX = 0.35;
const DEDUPE_PRESSURE = 0.015;
const DEDUPE_TILT_DEG = 1;

const screenDistance = (a: PenEvent, b: PenEvent) =>
  Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY);

export function isPlausiblePointerEvent(
  event: PenEvent,
  previous: PenEvent | null | undefined,
  anchor: PenEvent | null | undefined,
): boolean {
  if (!Number.isFinite(event.clientX) || !Number.isFinite(event.clientY)) return false;
  const d1 = previous ? screenDistance(event, previous) : 0;
  const d2 = anchor ? screenDistance(event, anchor) : 0;
  if (
    event.clientX === 0 &&
    event.clientY === 0 &&
    (d1 > ORIGIN_REPORT_RADIUS_PX || d2 > ORIGIN_REPORT_RADIUS_PX)
  ) {
    return false;
  }
  if (
    previous &&
    d1 > TELEPORT_DISTANCE_PX &&
    Math.abs(event.timeStamp - previous.timeStamp) < TELEPORT_WINDOW_MS
  ) {
    return false;
  }
  if (!anchor) return true;
  return d1 <= ANCHOR_REACH_PX && d2 <= ANCHOR_REACH_PX;
}

const isMove = (e: PenEvent) => e.type === "pointermove";

function repeatsEvent(e: PenEvent, prev: PenEvent): boolean {
  return (
    isMove(e) &&
    e.timeStamp === prev.timeStamp &&
    e.clientX === prev.clientX &&
    e.clientY === prev.clientY &&
    e.pressure === prev.pressure &&
    e.tiltX === prev.tiltX &&
    e.tiltY === prev.tiltY
  );
}

export function dedupeCoalescedEvents(events: readonly PenEvent[]): PenEvent[] {
  const kept: PenEvent[] = [];
  events.forEach((e, i) => {
    const last = kept[kept.length - 1];
    if (last && isMove(e) && i < events.length - 1) {
      const near = screenDistance(e, last) <= DEDUPE_DISTANCE_PX;
      const samePressure = Math.abs(e.pressure - last.pressure) < DEDUPE_PRESSURE;
      const sameTilt = Math.hypot(e.tiltX - last.tiltX, e.tiltY - last.tiltY) < DEDUPE_TILT_DEG;
      if (near && samePressure && sameTilt) return;
    }
    kept.push(e);
  });
  return kept;
}

/** Remembers the last accepted event per pointer and gathers each move's events. */
export class PointerEventCollector {
  private last: PenEvent | null = null;

  collectPointerEvents(event: PenEvent, expandCoalesced: boolean): PenEvent[] {
    const previousStart = this.last && this.last.pointerId === event.pointerId ? this.last : null;
    const mainQualifies = isPlausiblePointerEvent(event, previousStart, null);
    const coalesced = expandCoalesced ? (event.getCoalescedEvents?.() ?? []) : [];
    const candidates = [...coalesced, event];
    const accepted: PenEvent[] = [];
    let previous = previousStart;
    for (const candidate of candidates) {
      if (previous && candidate.timeStamp < previous.timeStamp) continue;
      if (previous && repeatsEvent(candidate, previous)) continue;
      const anchor = candidate === event ? null : mainQualifies ? event : previous;
      if (!isPlausiblePointerEvent(candidate, previous, anchor)) continue;
      accepted.push(candidate);
      previous = candidate;
    }
    if (previous) this.last = previous;
    return coalesced.length > 1 ? dedupeCoalescedEvents(accepted) : accepted;
  }

  forget(): void {
    this.last = null;
  }
}

export interface CanvasOrigin {
  left: number;
  top: number;
}

export function sampleFromEvent(
  event: PenEvent,
  origin: CanvasOrigin,
  camera: Camera,
): StrokePoint {
  const rawPressure = Number.isFinite(event.pressure) ? event.pressure : 0;
  const pressure =
    event.pointerType === "pen" ? rawPressure : rawPressure === 0 ? 0.5 : rawPressure;
  return {
    x: (event.clientX - origin.left - camera.x) / camera.zoom,
    y: (event.clientY - origin.top - camera.y) / camera.zoom,
    pressure,
    tiltX: Number.isFinite(event.tiltX) ? event.tiltX : 0,
    tiltY: Number.isFinite(event.tiltY) ? event.tiltY : 0,
    timestamp: event.timeStamp,
  };
}

/** Appends the sample unless it repeats the last one; true when it was added. */
export function appendSample(points: StrokePoint[], event: PenEvent, sample: StrokePoint): boolean {
  if (event.type !== "pointerdown" && event.type !== "pointermove") return false;
  const last = points[points.length - 1];
  if (
    last &&
    last.x === sample.x &&
    last.y === sample.y &&
    last.pressure === sample.pressure &&
    last.tiltX === sample.tiltX &&
    last.tiltY === sample.tiltY &&
    last.timestamp === sample.timestamp
  ) {
    return false;
  }
  points.push(sample);
  return true;
}

export type GestureKind = "draw" | "erase" | "select" | "laser";

export interface PredictionContext {
  event?: PenEvent;
  zoom: number;
  project: (event: PenEvent) => StrokePoint;
  gesture: GestureKind;
  rulerActive: boolean;
  snapped: boolean;
  maxReachPx?: number;
}

const PREDICT_MIN_SEGMENT_PX = 1.5;
const PREDICT_MAX_STEP_MS = 24;
const PREDICT_MIN_SPEED_RATIO = 0.55;
const PREDICT_MAX_TURN = Math.cos((32 * Math.PI) / 180);
const PREDICT_REACH_FACTOR = 1.35;
const PREDICT_WINDOW_MS = 1000 / 60;
const PREDICT_LOOKAHEAD_MS = 12;
const PREDICT_SPEED_DAMPING = 0.8;
const PREDICT_PRESSURE = [0.92, 0.84] as const;

export function predictStrokeTail(
  points: readonly StrokePoint[],
  ctx: PredictionContext,
): StrokePoint[] {
  const maxReachPx = ctx.maxReachPx ?? 24;
  if (ctx.gesture !== "draw" || ctx.rulerActive || ctx.snapped) return [];
  if (ctx.event && ctx.event.type !== "pointermove") return [];
  if (!(ctx.zoom > 0) || !Number.isFinite(ctx.zoom) || !(maxReachPx > 0)) return [];
  const p1 = points[points.length - 1];
  const p2 = points[points.length - 2];
  if (!p1 || !p2) return [];
  const vx = p1.x - p2.x;
  const vy = p1.y - p2.y;
  const len = Math.hypot(vx, vy);
  const dt = p1.timestamp - p2.timestamp;
  if (len < PREDICT_MIN_SEGMENT_PX / ctx.zoom || !(dt > 0 && dt <= PREDICT_MAX_STEP_MS)) return [];
  const p3 = points[points.length - 3];
  if (p3) {
    const ux = p2.x - p3.x;
    const uy = p2.y - p3.y;
    const len2 = Math.hypot(ux, uy);
    const dt2 = p2.timestamp - p3.timestamp;
    if (!(dt2 > 0)) return [];
    if (len / dt < PREDICT_MIN_SPEED_RATIO * (len2 / dt2)) return [];
    if (vx * ux + vy * uy < PREDICT_MAX_TURN * len * len2) return [];
  }
  const reach0 = Math.min(maxReachPx / ctx.zoom, PREDICT_REACH_FACTOR * len);
  const reach =
    reach0 - 8 * Number.EPSILON * Math.max(Math.abs(p1.x), Math.abs(p1.y), Math.abs(reach0));
  if (!(reach > 0)) return [];
  const basePressure = Number.isFinite(p1.pressure) ? Math.min(1, Math.max(0, p1.pressure)) : 0;
  const predicted = (x: number, y: number, timestamp: number, i: number): StrokePoint => ({
    x,
    y,
    pressure: basePressure * PREDICT_PRESSURE[i === 0 ? 0 : 1],
    tiltX: p1.tiltX,
    tiltY: p1.tiltY,
    timestamp,
  });

  const platform = ctx.event?.getPredictedEvents?.() ?? [];
  if (ctx.event && platform.length > 0) {
    const main = ctx.event;
    const out: StrokePoint[] = [];
    let from = { x: p1.x, y: p1.y, t: -Infinity };
    let remaining = reach;
    for (const pe of platform) {
      if (out.length >= 2 || remaining <= 0) break;
      const ahead = pe.timeStamp - main.timeStamp;
      if (pe.pointerId !== main.pointerId || !(ahead > 0 && ahead <= PREDICT_WINDOW_MS)) continue;
      if (!isPlausiblePointerEvent(pe, main, main)) continue;
      const s = ctx.project(pe);
      if (s.timestamp <= from.t || s.timestamp - p1.timestamp > PREDICT_WINDOW_MS) continue;
      if ((s.x - p1.x) * vx + (s.y - p1.y) * vy <= 0) continue;
      const dx = s.x - from.x;
      const dy = s.y - from.y;
      const dist = Math.hypot(dx, dy);
      const step = Math.min(dist, remaining);
      const f = dist > 0 ? step / dist : 0;
      const x = from.x + dx * f;
      const y = from.y + dy * f;
      out.push(predicted(x, y, s.timestamp, out.length));
      remaining -= step;
      from = { x, y, t: s.timestamp };
    }
    return out;
  }

  const v = Math.min(reach, (len / dt) * PREDICT_LOOKAHEAD_MS * PREDICT_SPEED_DAMPING);
  const ux = vx / len;
  const uy = vy / len;
  return [
    predicted(p1.x + ux * v * 0.56, p1.y + uy * v * 0.56, p1.timestamp + 6, 0),
    predicted(p1.x + ux * v, p1.y + uy * v, p1.timestamp + 12, 1),
  ];
}

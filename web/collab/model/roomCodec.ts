// Operations as the collaboration room carries them: one JSON text per op, with
// the points of a stroke put packed as flat integer deltas ("d1") when the room
// speaks that form, thinned until the message fits the room's limit.
import { isRecord } from "../../core/guards";
import { decodeCompactPoints, isCompactPoints } from "../../ink/compactPoints";
import type { SyncOp } from "../../sync/model/ops";

/** The room refuses any message longer than this, in characters or UTF-8 bytes. */
export const ROOM_MESSAGE_LIMIT = 65_536;
/** Headroom below the limit for what the room adds when it relays an op. */
export const STROKE_MESSAGE_BUDGET = ROOM_MESSAGE_LIMIT - 512;
/** The first thinning step aims at no more points than this. */
const FIRST_STEP_POINTS = 5_500;

// Field order and scales are the wire format.
const FIELDS = ["x", "y", "pressure", "tiltX", "tiltY", "timestamp"] as const;
const SCALES = [100, 100, 1000, 10, 10, 10] as const;
const STRIDE = FIELDS.length;
/** x and y are never null on the wire. */
const REQUIRED_FIELDS = 2;

type Point = Readonly<Record<string, unknown>>;

/**
 * UTF-8 length of a string as TextEncoder would write it, without allocating.
 * A lone surrogate counts as the three bytes of its replacement character.
 */
export function utf8ByteLength(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

/** Whether a text fits within a byte budget; skips counting when the length decides. */
export function fitsUtf8Budget(text: string, budget: number): boolean {
  if (text.length > budget) return false;
  if (text.length * 3 <= budget) return true;
  return utf8ByteLength(text) <= budget;
}

const isStrokePut = (op: SyncOp): boolean => op.collection === "strokes" && op.action === "put";

const hasFiniteXY = (p: unknown): boolean =>
  isRecord(p) && Number.isFinite(p.x) && Number.isFinite(p.y);

function opMessage(op: SyncOp): string {
  return JSON.stringify({ type: "op", op });
}

/** The stroke record with compactPoints expanded into points. */
function expandValue(value: Record<string, unknown>): Record<string, unknown> {
  if (!("compactPoints" in value)) return value;
  const { compactPoints, ...rest } = value;
  let points: unknown[] = [];
  if (Array.isArray(rest.points) && rest.points.length > 0) points = rest.points;
  else if (isCompactPoints(compactPoints)) points = decodeCompactPoints(compactPoints);
  return { ...rest, points };
}

function selectPoints(points: readonly unknown[], step: number): unknown[] {
  const n = points.length;
  if (n === 1) return [points[0]];
  const out: unknown[] = [];
  for (let i = 0; i < n - 1; i += step) out.push(points[i]);
  out.push(points[n - 1]);
  return out;
}

/** The d1 list of the points, or null when one of them cannot be carried exactly. */
function encodeD1(points: readonly unknown[]): (number | null)[] | null {
  const out: (number | null)[] = new Array(points.length * STRIDE);
  const running = [0, 0, 0, 0, 0, 0];
  for (let i = 0; i < points.length; i++) {
    const p = points[i] as Point;
    for (let f = 0; f < STRIDE; f++) {
      const raw = p[FIELDS[f]!];
      if (f >= REQUIRED_FIELDS && (raw === null || raw === undefined)) {
        out[i * STRIDE + f] = null;
        continue;
      }
      if (typeof raw !== "number") return null;
      // Math.round sends halves toward +Infinity, which is the wire rule.
      const scaled = Math.round(raw * SCALES[f]!);
      const delta = scaled - running[f]!;
      if (!Number.isSafeInteger(scaled) || !Number.isSafeInteger(delta)) return null;
      out[i * STRIDE + f] = delta === 0 ? 0 : delta;
      running[f] = scaled;
    }
  }
  return out;
}

/**
 * The room message of an operation, or undefined when a stroke put cannot be
 * thinned to fit. Only stroke puts are measured here; the room client checks
 * the size of every other message itself.
 */
export function encodeRoomOpMessage(op: SyncOp, compact: boolean): string | undefined {
  if (!isStrokePut(op) || !isRecord(op.value)) return opMessage(op);
  const value = expandValue(op.value);
  const expanded = value === op.value ? op : { ...op, value };
  if (!Array.isArray(value.points) || value.points.length === 0) return opMessage(expanded);
  // A non-finite position would reach peers as a null point; such samples carry nothing.
  const points = value.points.every(hasFiniteXY) ? value.points : value.points.filter(hasFiniteXY);
  if (points.length === 0) return opMessage({ ...op, value: { ...value, points } });

  const n = points.length;
  let useD1 = compact;
  let step = Math.max(1, Math.ceil(n / FIRST_STEP_POINTS));
  for (;;) {
    const selected = selectPoints(points, step);
    let carried: unknown = selected;
    if (useD1) {
      const d1 = encodeD1(selected);
      if (!d1) {
        useD1 = false;
        step = Math.max(1, Math.ceil(n / FIRST_STEP_POINTS));
        continue;
      }
      carried = { d1 };
    }
    const text = opMessage({ ...op, value: { ...value, points: carried } });
    if (fitsUtf8Budget(text, STROKE_MESSAGE_BUDGET)) return text;
    if (step >= n - 1) return undefined;
    step *= 2;
  }
}

/**
 * A received operation with plain points: unchanged when it carries no d1
 * points, undefined when its d1 list is malformed (the message is dropped).
 */
export function decodeRoomOp(op: SyncOp): SyncOp | undefined {
  if (!isStrokePut(op) || !isRecord(op.value)) return op;
  const points = op.value.points;
  if (points === undefined || Array.isArray(points)) return op;
  const d1: unknown = isRecord(points) ? points.d1 : undefined;
  if (!Array.isArray(d1) || d1.length === 0 || d1.length % STRIDE !== 0) return undefined;
  const out: Record<string, number>[] = new Array(d1.length / STRIDE);
  const sums = [0, 0, 0, 0, 0, 0];
  const values = [0, 0, 0, 0, 0, 0];
  for (let i = 0; i < out.length; i++) {
    let complete = true;
    for (let f = 0; f < STRIDE; f++) {
      const entry: unknown = d1[i * STRIDE + f];
      if (entry === null && f >= REQUIRED_FIELDS) {
        values[f] = Number.NaN;
        complete = false;
        continue;
      }
      if (!Number.isSafeInteger(entry)) return undefined;
      const sum = sums[f]! + (entry as number);
      if (!Number.isSafeInteger(sum)) return undefined;
      sums[f] = sum;
      values[f] = sum / SCALES[f]!;
    }
    // One literal shape for the usual full sample keeps the objects fast.
    out[i] = complete
      ? {
          x: values[0]!,
          y: values[1]!,
          pressure: values[2]!,
          tiltX: values[3]!,
          tiltY: values[4]!,
          timestamp: values[5]!,
        }
      : partialPoint(values);
  }
  return { ...op, value: { ...op.value, points: out } };
}

function partialPoint(values: readonly number[]): Record<string, number> {
  const point: Record<string, number> = { x: values[0]!, y: values[1]! };
  for (let f = REQUIRED_FIELDS; f < STRIDE; f++) {
    if (!Number.isNaN(values[f])) point[FIELDS[f]!] = values[f]!;
  }
  return point;
}

// Smoothing of a finished or growing point list: a corner-aware One-Euro
// pre-pass, Laplacian passes, straightening at high smoothing values,
// tail-only re-smoothing and Douglas-Peucker simplification at low zoom.
import { clamp, distance, smoothstep } from "./strokeMath";
import { RULER_SMOOTHING_THRESHOLD } from "./strokeBounds";
import type { Point, RulerSnap, StrokePoint } from "../core/stroke";
import { Scratch, scratchF64 } from "./scratch";

export interface CornerOptions {
  minArc: number;
  minChord: number;
  maxSteps: number;
  threshold: number;
}

export const SMOOTHING_CORNERS: CornerOptions = {
  minArc: 6,
  minChord: 4.5,
  maxSteps: 6,
  threshold: 0.55,
};

const CHORD_TO_ARC_MIN = 0.82;
const FULL_SMOOTHING_LIMIT = 0.75;
const TAIL_CONTEXT_WITH_CORNERS = 9;
const TAIL_CONTEXT_PLAIN = 2;
const ZOOM_SIMPLIFY_BELOW = 0.75;
const SIMPLIFY_SCREEN_PX = 0.5;

export function oneEuroParameters(smoothing: number) {
  const s = clamp(smoothing, 0, 1);
  return { minCutoff: 1.6 - 0.85 * s, beta: 0.035, dCutoff: 4 };
}

export function laplacianPasses(smoothing: number): { passes: number; weight: number } {
  const s = clamp(smoothing, 0, 1);
  const a = Math.min(s / 0.25, 1);
  const b = clamp((s - 0.25) / 0.5, 0, 1);
  return { passes: 1.5 + 2 * a + 16.5 * b, weight: 0.34 * a + 0.1 * b };
}

export function detectCorners(points: readonly Point[], options: CornerOptions): Uint8Array {
  const n = points.length;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    xs[i] = points[i]!.x;
    ys[i] = points[i]!.y;
  }
  return detectCornersXY(xs, ys, n, options);
}

/**
 * The same over coordinate arrays, for passes that keep their points unboxed.
 * A caller that has the segment lengths (distance of each step, in order) and
 * a buffer for the flags may pass them; the flags are written over [0, n).
 */
export function detectCornersXY(
  xs: Float64Array,
  ys: Float64Array,
  n: number,
  options: CornerOptions,
  segments?: Float64Array,
  out?: Uint8Array,
): Uint8Array {
  const flags = out ?? new Uint8Array(n);
  if (out) flags.fill(0, 0, n);
  if (n < 3) return flags;
  // Each segment's length once: the walks and the neighbour tests reuse them.
  let seg = segments;
  if (!seg) {
    seg = new Float64Array(n - 1);
    for (let k = 0; k < n - 1; k++) seg[k] = distance(xs[k + 1]! - xs[k]!, ys[k + 1]! - ys[k]!);
  }
  const { minArc, minChord, maxSteps } = options;
  const t = options.threshold;
  const cos = scratchF64(Scratch.CornerCos, n).fill(1, 0, n);
  // Only turns at or under the threshold ever read their side.
  const cross = scratchF64(Scratch.CornerCross, n).fill(0, 0, n);
  for (let i = 1; i < n - 1; i++) {
    // Walk out at most maxSteps segments each way until an arc of minArc.
    let backArc = 0;
    let b = i;
    const bLimit = Math.max(0, i - maxSteps);
    while (b > bLimit && backArc < minArc) backArc += seg[--b]!;
    let fwdArc = 0;
    let f = i;
    const fLimit = Math.min(n - 1, i + maxSteps);
    while (f < fLimit && fwdArc < minArc) fwdArc += seg[f++]!;
    const ux = xs[i]! - xs[b]!;
    const uy = ys[i]! - ys[b]!;
    const vx = xs[f]! - xs[i]!;
    const vy = ys[f]! - ys[i]!;
    const lu = distance(ux, uy);
    const lv = distance(vx, vy);
    if (
      lu < minChord ||
      lv < minChord ||
      lu < CHORD_TO_ARC_MIN * backArc ||
      lv < CHORD_TO_ARC_MIN * fwdArc
    ) {
      continue;
    }
    const c = (ux * vx + uy * vy) / (lu * lv);
    cos[i] = c;
    if (c <= t) cross[i] = (ux * vy - uy * vx) / (lu * lv);
  }
  // Neighbours compete for one turn only when they lie within one arc of each
  // other: sparse samples (fast pens, simplified strokes) are each their own corner.
  for (let i = 1; i < n - 1; i++) {
    const c = cos[i]!;
    if (c > t) continue;
    if (
      cornerPair(cos, cross, seg, n, t, minArc, i - 1) &&
      cornerPair(cos, cross, seg, n, t, minArc, i)
    )
      continue;
    if (
      cornerPair(cos, cross, seg, n, t, minArc, i) &&
      cornerPair(cos, cross, seg, n, t, minArc, i + 1)
    )
      continue;
    if (
      cornerPair(cos, cross, seg, n, t, minArc, i - 2) &&
      cornerPair(cos, cross, seg, n, t, minArc, i - 1)
    )
      continue;
    if ((c < cos[i - 1]! || !(seg[i - 1]! < minArc)) && (c <= cos[i + 1]! || !(seg[i]! < minArc))) {
      flags[i] = 1;
    }
  }
  return flags;
}

/** Turns j and j + 1 bend opposite ways within one arc of each other. */
function cornerPair(
  cos: Float64Array,
  cross: Float64Array,
  seg: Float64Array,
  n: number,
  t: number,
  minArc: number,
  j: number,
): boolean {
  return (
    j > 0 &&
    j + 1 < n - 1 &&
    cos[j]! <= t &&
    cos[j + 1]! <= t &&
    Math.sign(cross[j]!) * Math.sign(cross[j + 1]!) < 0 &&
    seg[j]! < minArc
  );
}

/** A longer step between samples is a pause of the pen, not a speed. */
export const MAX_STEP_MS = 100;
const FALLBACK_STEP_MS = 8;
const stepSeconds = (dtMs: number) =>
  (dtMs > 0 && dtMs <= MAX_STEP_MS ? dtMs : FALLBACK_STEP_MS) / 1000;
const alpha = (f: number, T: number) => {
  const x = 2 * Math.PI * f * T;
  return x / (x + 1);
};

/** The One-Euro centred weight of point P between A and B. */
export function oneEuroWeight(a: StrokePoint, p: StrokePoint, b: StrokePoint, s: number): number {
  const { minCutoff, beta, dCutoff } = oneEuroParameters(s);
  const s1 = stepSeconds(p.timestamp - a.timestamp);
  const s2 = stepSeconds(b.timestamp - p.timestamp);
  const T = (s1 + s2) / 2;
  const vx = (p.x - a.x) / s1 + (b.x - p.x) / s2;
  const vy = (p.y - a.y) / s1 + (b.y - p.y) / s2;
  const cutoff = minCutoff + beta * alpha(dCutoff, T) * (distance(vx, vy) / 2);
  return (clamp(s, 0, 1) * (1 - alpha(cutoff, T))) / 2;
}

export function smoothStrokePoints(
  input: readonly StrokePoint[],
  smoothing: number,
  rulerSnap?: RulerSnap,
  cornerFlag = false,
): StrokePoint[] {
  const s = clamp(Number.isFinite(smoothing) ? smoothing : 0, 0, 1);
  const straight = s >= RULER_SMOOTHING_THRESHOLD;
  const snap = straight ? rulerSnap : undefined;
  const out = input.map((p) => ({ ...p }));
  const n = out.length;
  if (n <= 1 || s === 0 || (n === 2 && !snap)) return out;

  if (!straight) {
    const pinned = cornerFlag ? detectCorners(input, SMOOTHING_CORNERS) : new Uint8Array(n);
    if (cornerFlag) {
      for (let i = 1; i < n - 1; i++) {
        if (pinned[i]) continue;
        const a = input[i - 1]!;
        const p = input[i]!;
        const b = input[i + 1]!;
        const w = oneEuroWeight(a, p, b, s);
        out[i]!.x = p.x + (a.x - p.x + b.x - p.x) * (w / 2);
        out[i]!.y = p.y + (a.y - p.y + b.y - p.y) * (w / 2);
      }
    }
    const { passes, weight } = laplacianPasses(s);
    const xs = new Float64Array(n);
    const ys = new Float64Array(n);
    for (let k = 0; k < passes; k++) {
      const w = weight * Math.min(1, passes - k);
      for (let i = 0; i < n; i++) {
        xs[i] = out[i]!.x;
        ys[i] = out[i]!.y;
      }
      for (let i = 1; i < n - 1; i++) {
        if (pinned[i]) continue;
        out[i]!.x = xs[i]! + (xs[i - 1]! + xs[i + 1]! - 2 * xs[i]!) * (w / 2);
        out[i]!.y = ys[i]! + (ys[i - 1]! + ys[i + 1]! - 2 * ys[i]!) * (w / 2);
      }
    }
    if (s <= FULL_SMOOTHING_LIMIT) return out;
  }

  const first = input[0]!;
  const last = input[n - 1]!;
  const from = snap ? snap.start : first;
  const to = snap ? snap.end : last;
  if (snap) {
    out[0]!.x = from.x;
    out[0]!.y = from.y;
    out[n - 1]!.x = to.x;
    out[n - 1]!.y = to.y;
  }
  const cumulative = new Float64Array(n);
  for (let i = 1; i < n; i++) {
    cumulative[i] =
      cumulative[i - 1]! + distance(input[i]!.x - input[i - 1]!.x, input[i]!.y - input[i - 1]!.y);
  }
  const total = cumulative[n - 1]!;
  const pull = straight ? 1 : smoothstep((s - FULL_SMOOTHING_LIMIT) / 0.25);
  for (let i = 1; i < n - 1; i++) {
    const f = total > 0 ? cumulative[i]! / total : i / (n - 1);
    const tx = from.x + (to.x - from.x) * f;
    const ty = from.y + (to.y - from.y) * f;
    const p = out[i]!;
    p.x += (tx - p.x) * pull;
    p.y += (ty - p.y) * pull;
  }
  return out;
}

/** Points of context the smoothing of one index depends on, on each side. */
export function smoothingReach(smoothing: number, cornerFlag: boolean): number {
  return (
    Math.ceil(laplacianPasses(smoothing).passes) +
    (cornerFlag ? TAIL_CONTEXT_WITH_CORNERS : TAIL_CONTEXT_PLAIN)
  );
}

export function resmoothStrokeTail(
  points: readonly StrokePoint[],
  smoothing: number,
  previous: readonly StrokePoint[],
  cornerFlag: boolean,
): StrokePoint[] {
  const k = smoothingReach(smoothing, cornerFlag);
  const keep = previous.length - k;
  const from = keep - k;
  if (from <= 0 || smoothing > FULL_SMOOTHING_LIMIT) {
    return smoothStrokePoints(points, smoothing, undefined, cornerFlag);
  }
  const tail = smoothStrokePoints(points.slice(from), smoothing, undefined, cornerFlag);
  const out = previous.slice(0, keep);
  for (let i = k; i < tail.length; i++) out.push(tail[i]!);
  return out;
}

export function segmentDistanceSq(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len = dx * dx + dy * dy;
  let t = len > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len : 0;
  t = clamp(t, 0, 1);
  const ex = a.x + dx * t - p.x;
  const ey = a.y + dy * t - p.y;
  return ex * ex + ey * ey;
}

/** Douglas-Peucker keep flags with an explicit stack (no recursion on long strokes). */
export function douglasPeuckerKeep(
  points: readonly Point[],
  toleranceSq: number,
  from = 0,
  to = points.length - 1,
): Uint8Array {
  const keep = new Uint8Array(points.length);
  keep[from] = 1;
  keep[to] = 1;
  const stack: number[] = [from, to];
  while (stack.length > 0) {
    const hi = stack.pop()!;
    const lo = stack.pop()!;
    let best = -1;
    let bestDist = toleranceSq;
    for (let i = lo + 1; i < hi; i++) {
      const d = segmentDistanceSq(points[i]!, points[lo]!, points[hi]!);
      if (d > bestDist) {
        bestDist = d;
        best = i;
      }
    }
    if (best >= 0) {
      keep[best] = 1;
      stack.push(lo, best, best, hi);
    }
  }
  return keep;
}

/**
 * Douglas-Peucker at half a screen pixel. Every sample within `reach` of an
 * end or of a corner (as smoothing pins them) stays too, a corner's neighbours
 * at least: an outline builds its tapers and corners from the samples there,
 * and far ones would thin a taper, cut a corner or notch it.
 */
export function simplifyForZoom<T extends TimedPoint>(
  points: T[],
  zoom: number,
  reach?: number,
): T[];
export function simplifyForZoom<T extends TimedPoint>(
  points: readonly T[],
  zoom: number,
  reach?: number,
): readonly T[];
export function simplifyForZoom<T extends TimedPoint>(
  points: readonly T[],
  zoom: number,
  reach = 0,
): readonly T[] {
  if (points.length < 3 || !Number.isFinite(zoom) || !(zoom > 0 && zoom < ZOOM_SIMPLIFY_BELOW)) {
    return points;
  }
  const tol = SIMPLIFY_SCREEN_PX / zoom;
  const keep = douglasPeuckerKeep(points, tol * tol);
  keepDetail(points, keep, reach);
  keepTiming(points, keep);
  const kept = points.filter((_, i) => keep[i] === 1);
  return kept.length === points.length ? points : kept;
}

type TimedPoint = Point & { readonly timestamp: number };

/**
 * Kept samples stay at most one sampling step apart in time: the outline
 * reads speed from them, and takes a longer step for a pause of the pen.
 */
function keepTiming(points: readonly TimedPoint[], keep: Uint8Array): void {
  let last = points[0]!.timestamp;
  for (let i = 1; i < points.length; i++) {
    if (!keep[i] && points[i + 1] !== undefined && points[i + 1]!.timestamp - last > MAX_STEP_MS) {
      keep[i] = 1;
    }
    if (keep[i]) last = points[i]!.timestamp;
  }
}

function keepDetail(points: readonly Point[], keep: Uint8Array, reach: number): void {
  const n = points.length;
  const step = (i: number) =>
    distance(points[i + 1]!.x - points[i]!.x, points[i + 1]!.y - points[i]!.y);
  const keepBack = (from: number) => {
    for (let i = from, arc = 0; i > 0 && arc < reach; arc += step(--i)) keep[i] = 1;
  };
  const keepForward = (from: number) => {
    for (let i = from, arc = 0; i < n - 1 && arc < reach; arc += step(i++)) keep[i] = 1;
  };
  const corners = detectCorners(points, SMOOTHING_CORNERS);
  for (let corner = 1; corner < n - 1; corner++) {
    if (!corners[corner]) continue;
    keep[corner] = 1;
    keep[corner - 1] = 1;
    keep[corner + 1] = 1;
    keepBack(corner - 1);
    keepForward(corner + 1);
  }
  keepForward(0);
  keepBack(n - 1);
}

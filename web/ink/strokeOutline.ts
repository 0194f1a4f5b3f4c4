// Stroke outlines: widths from pressure, speed and tilt, tapered ends with dot
// blending, shape fixes (relax, densify) and the final polygon from perfect-freehand.
import {
  getStroke,
  getStrokeOutlinePoints,
  getStrokePoints,
  type StrokeOptions,
} from "perfect-freehand";
import {
  curvedPressure,
  freehandSmoothing,
  MIN_DOT_PRESSURE,
  PRESSURE_SIGMA_MS,
  PRESSURE_WINDOW,
  pressureIsSimulated,
  simulatedPressureWeight,
  speedCoupledReal,
  speedCoupledSimulated,
  SPEED_WINDOW_MS,
  START_EASING_FLOOR,
  TAPERS,
  THINNING,
  tiltShading,
  widthFactor,
  type TaperProfile,
} from "./brushDynamics";
import { minimumDotSize } from "./brushRadius";
import { clamp, distance, smoothstep, type Mutable } from "./strokeMath";
import { RULER_SMOOTHING_THRESHOLD } from "./strokeBounds";
import type { BrushPreset } from "../core/brushPreset";
import type { StrokePointerType, StrokePoint } from "../core/stroke";
import { Scratch, scratchF64, scratchI32, scratchTriples, scratchU8 } from "./scratch";
import { detectCornersXY, MAX_STEP_MS, SMOOTHING_CORNERS, type CornerOptions } from "./smoothing";

export type OutlinePoint = [number, number];

export interface OutlineOptions {
  pointerType?: StrokePointerType;
  pressureSamples?: readonly StrokePoint[];
  isFinal?: boolean;
}

/** Everything the outline is built from; exposed so the width rules can be checked alone. */
export interface OutlinePlan {
  points: StrokePoint[];
  pressures: number[];
  freehand: StrokeOptions;
  length: number;
  dotBlend: number;
  dotPressure: number;
  precision: boolean;
}

const FALLBACK_STEP_MS = 8;
const SPEED_PIVOT = 0.35;
const PRECISION_SCALE = 16;
const RELAX_MAX_SEGMENT = 5.5;
const RELAX_FULL_SEGMENT = 3;
const DENSIFY_CORNER_THRESHOLD = 0.5;
const DENSIFY_BEND_COS = 0.992;
const DENSIFY_MAX_PARTS = 16;

const stepMs = (dt: number) => (dt > 0 && dt <= MAX_STEP_MS ? dt : FALLBACK_STEP_MS);

function taperLength(profile: TaperProfile, size: number, length: number, scale: number): number {
  return Math.min(size * profile.k, profile.cap, length * profile.fraction) * scale;
}

/**
 * The points' coordinates and segment lengths into `line` and the windowed
 * speed of each point into `speed`; returns the total length.
 */
function speeds(points: readonly StrokePoint[], line: Line, speed: Float64Array): number {
  const n = points.length;
  const { xs, ys, seg } = line;
  xs[0] = points[0]!.x;
  ys[0] = points[0]!.y;
  speed[0] = 0;
  let D = 0;
  let T = 0;
  let length = 0;
  // Evenly timed samples share one decay: it is worked out again only when the step changes.
  let lastDt = NaN;
  let u = 0;
  for (let i = 1; i < n; i++) {
    const a = points[i - 1]!;
    const b = points[i]!;
    xs[i] = b.x;
    ys[i] = b.y;
    const c = distance(b.x - a.x, b.y - a.y);
    seg[i - 1] = c;
    const dt = stepMs(b.timestamp - a.timestamp);
    length += c;
    if (i === 1) {
      D = (c / dt) * SPEED_WINDOW_MS;
      T = SPEED_WINDOW_MS;
      speed[0] = c / dt;
    } else {
      if (dt !== lastDt) {
        lastDt = dt;
        u = Math.exp(-dt / SPEED_WINDOW_MS);
      }
      D = D * u + c;
      T = T * u + dt;
    }
    speed[i] = D / T;
  }
  return length;
}

function smoothPressuresInTime(
  points: readonly StrokePoint[],
  values: Float64Array,
  out: Float64Array,
): Float64Array {
  const n = points.length;
  const W = PRESSURE_WINDOW;
  out[0] = values[0]!;
  out[n - 1] = values[n - 1]!;
  const steps = scratchF64(Scratch.Steps, n);
  let even = true;
  for (let m = 0; m < n - 1; m++) {
    steps[m] = stepMs(points[m + 1]!.timestamp - points[m]!.timestamp);
    even &&= steps[m] === steps[0];
  }
  // Each pair of samples within the window weighs the same seen from either
  // end: weight[a·row + d − 1] for a and a + d, its span summed from a onwards.
  // Evenly timed samples have the same spans from every a: one row serves all.
  const row = even ? 0 : W;
  const weight = scratchF64(Scratch.Weights, even ? W : n * W);
  // Evenly timed stretches repeat the same spans: the last weight per distance is kept.
  const lastSpan = scratchF64(Scratch.LastSpan, W).fill(-1, 0, W);
  const lastWeight = scratchF64(Scratch.LastWeight, W);
  for (let a = 0; a < (even ? Math.min(1, n - 1) : n - 1); a++) {
    let span = 0;
    for (let d = 0; d < W && a + d + 1 < n; d++) {
      span += steps[a + d]!;
      if (span !== lastSpan[d]) {
        lastSpan[d] = span;
        lastWeight[d] = Math.exp(-0.5 * (span / PRESSURE_SIGMA_MS) ** 2);
      }
      weight[a * W + d] = lastWeight[d]!;
    }
  }
  // Evenly timed, every full window sums the same weights in the same order:
  // the total is taken once, from the first window that would sum it.
  let fullWindow = NaN;
  if (even) {
    fullWindow = 0;
    for (let d = W - 1; d >= 0; d--) fullWindow += weight[d]!;
    fullWindow += 1;
    for (let d = 0; d < W; d++) fullWindow += weight[d]!;
  }
  for (let i = 1; i < n - 1; i++) {
    const lo = Math.max(0, i - W);
    const hi = Math.min(n - 1, i + W);
    if (even && i - W >= 0 && i + W <= n - 1) {
      let sum = 0;
      for (let j = lo, d = W - 1; j < i; j++, d--) sum += weight[d]! * values[j]!;
      sum += values[i]!;
      for (let j = i + 1, d = 0; j <= hi; j++, d++) sum += weight[d]! * values[j]!;
      out[i] = sum / fullWindow;
      continue;
    }
    let sum = 0;
    let weights = 0;
    // Summed in index order, the point itself (weight 1) between its neighbours.
    for (let j = lo; j < i; j++) {
      const w = weight[j * row + i - j - 1]!;
      sum += w * values[j]!;
      weights += w;
    }
    sum += values[i]!;
    weights += 1;
    for (let j = i + 1, k = i * row; j <= hi; j++, k++) {
      const w = weight[k]!;
      sum += w * values[j]!;
      weights += w;
    }
    out[i] = sum / weights;
  }
  return out;
}

function lerpPoint(
  a: StrokePoint,
  b: StrokePoint,
  t: number,
  pressure?: number,
): Mutable<StrokePoint> {
  return {
    x: a.x + (b.x - a.x) * t,
    y: a.y + (b.y - a.y) * t,
    pressure: pressure ?? a.pressure + (b.pressure - a.pressure) * t,
    tiltX: a.tiltX + (b.tiltX - a.tiltX) * t,
    tiltY: a.tiltY + (b.tiltY - a.tiltY) * t,
    timestamp: a.timestamp + (b.timestamp - a.timestamp) * t,
  };
}

// Squared lengths surely under RELAX_FULL_SEGMENT or over RELAX_MAX_SEGMENT,
// with a margin well beyond the rounding of the square root.
const RELAX_SURELY_FULL_SQ = RELAX_FULL_SEGMENT ** 2 * (1 - 1e-9);
const RELAX_SURELY_HELD_SQ = RELAX_MAX_SEGMENT ** 2 * (1 + 1e-9);

/**
 * A segment length as relax's tests read it: exact between the two limits;
 * 0 below the lower (any length there gives a full move) and Infinity above
 * the upper (any length there holds the point), so the square root is skipped.
 */
function relaxLength(dx: number, dy: number): number {
  const sq = dx * dx + dy * dy;
  if (sq < RELAX_SURELY_FULL_SQ) return 0;
  if (sq > RELAX_SURELY_HELD_SQ) return Infinity;
  return Math.sqrt(sq);
}

/** A line's coordinates with the length of each of its segments. */
interface Line {
  readonly xs: Float64Array;
  readonly ys: Float64Array;
  readonly seg: Float64Array;
}

/** Relaxes a line of at least three points in place, corners held. */
function relax(line: Line, n: number, s: number): void {
  const r = clamp(s / 0.75, 0, 1);
  const iterations = Math.round(3 + 4 * r ** 0.6);
  const strength = 0.38 + 0.1 * r;
  const fullMove = (strength * 1) / 2;
  const { xs, ys, seg } = line;
  const corners = detectCornersXY(xs, ys, n, SMOOTHING_CORNERS, seg, scratchU8(Scratch.Corners, n));
  for (let it = 0; it < iterations; it++) {
    // Only the last pass's lengths leave relax; the others only feed the tests below.
    const exact = it === iterations - 1;
    // Each pass moves every point from the last pass's positions and lengths:
    // the old values it still needs ride along as it overwrites them.
    let oldX = xs[0]!;
    let oldY = ys[0]!;
    let newX = oldX;
    let newY = oldY;
    let hereX = xs[1]!;
    let hereY = ys[1]!;
    let segBefore = seg[0]!;
    for (let i = 1; i < n - 1; i++) {
      const nextX = xs[i + 1]!;
      const nextY = ys[i + 1]!;
      const segAfter = seg[i]!;
      const longest = Math.max(segBefore, segAfter);
      let x = hereX;
      let y = hereY;
      if (!(corners[i] || longest >= RELAX_MAX_SEGMENT)) {
        const w =
          longest <= RELAX_FULL_SEGMENT
            ? fullMove
            : (strength *
                ((RELAX_MAX_SEGMENT - longest) / (RELAX_MAX_SEGMENT - RELAX_FULL_SEGMENT))) /
              2;
        x = hereX + (oldX + nextX - 2 * hereX) * w;
        y = hereY + (oldY + nextY - 2 * hereY) * w;
      }
      xs[i] = x;
      ys[i] = y;
      seg[i - 1] = exact ? distance(x - newX, y - newY) : relaxLength(x - newX, y - newY);
      oldX = hereX;
      oldY = hereY;
      newX = x;
      newY = y;
      hereX = nextX;
      hereY = nextY;
      segBefore = segAfter;
    }
    const dx = xs[n - 1]! - newX;
    const dy = ys[n - 1]! - newY;
    seg[n - 2] = exact ? distance(dx, dy) : relaxLength(dx, dy);
  }
}

// Limited slope of one component at interior point i, per unit of parameter.
function limitedSlope(v: Float64Array, param: Float64Array, i: number): number {
  const dp = param[i - 1]!;
  const dc = param[i]!;
  if (dp === 0 || dc === 0) return (v[i + 1]! - v[i - 1]!) / Math.max(1, dp + dc);
  const a = (v[i]! - v[i - 1]!) / dp;
  const c = (v[i + 1]! - v[i]!) / dc;
  if (a === 0 || c === 0) return 0;
  const m = (a * dc + c * dp) / (dp + dc);
  const limit = 2 * Math.min(Math.abs(a), Math.abs(c));
  return clamp(m, -limit, limit);
}

/** One input point of the outline library: x, y and pressure. */
type FreehandPoint = [number, number, number];

/**
 * The densified line: the library's input, and how many parts each segment of
 * the line it came from was split into (0 for none), valid until the next outline.
 */
interface Densified {
  readonly input: FreehandPoint[];
  readonly parts: Int32Array;
}

const DENSIFY_CORNERS: CornerOptions = {
  ...SMOOTHING_CORNERS,
  threshold: DENSIFY_CORNER_THRESHOLD,
};

// The cubic Hermite basis at t = k / parts for every split a segment can take:
// HERMITE[(parts · HERMITE_STRIDE + k) · 5 + 0..4] = t, h00, h10, h01, h11.
const HERMITE_STRIDE = DENSIFY_MAX_PARTS + 1;
const HERMITE = new Float64Array(HERMITE_STRIDE * HERMITE_STRIDE * 5);
for (let parts = 1; parts <= DENSIFY_MAX_PARTS; parts++) {
  for (let k = 1; k < parts; k++) {
    const t = k / parts;
    const t2 = t * t;
    const t3 = t2 * t;
    HERMITE.set(
      [t, 2 * t3 - 3 * t2 + 1, t3 - 2 * t2 + t, -2 * t3 + 3 * t2, t3 - t2],
      (parts * HERMITE_STRIDE + k) * 5,
    );
  }
}

function densify(line: Line, ps: Float64Array, n: number): Densified {
  const { xs, ys, seg } = line;
  const corners = detectCornersXY(xs, ys, n, DENSIFY_CORNERS, seg, scratchU8(Scratch.Corners, n));
  const param = scratchF64(Scratch.Param, n);
  // How many parts each segment takes, so the output is sized once. A segment
  // splits finer beside a flagged point: a corner or a bend (the ends never are).
  const parts = scratchI32(Scratch.Parts, n);
  let count = n;
  let flagBefore = false;
  for (let i = 0; i < n - 1; i++) {
    const c = seg[i]!;
    param[i] = Math.sqrt(c);
    const j = i + 1;
    let flagAfter = false;
    if (j < n - 1) {
      if (corners[j]) {
        flagAfter = true;
      } else {
        const ax = xs[j]! - xs[i]!;
        const ay = ys[j]! - ys[i]!;
        const bx = xs[j + 1]! - xs[j]!;
        const by = ys[j + 1]! - ys[j]!;
        const lb = seg[j]!;
        flagAfter = c > 0 && lb > 0 && (ax * bx + ay * by) / (c * lb) <= DENSIFY_BEND_COS;
      }
    }
    const nearFlag = flagBefore || flagAfter;
    parts[i] = 0;
    if (c > 3 || (nearFlag && c > 0.75)) {
      parts[i] = Math.min(DENSIFY_MAX_PARTS, Math.max(2, Math.ceil(c / (nearFlag ? 1.25 : 2))));
      count += parts[i]! - 1;
    }
    flagBefore = flagAfter;
  }
  const input = scratchTriples(count);
  let q = input[0]!;
  q[0] = xs[0]!;
  q[1] = ys[0]!;
  q[2] = ps[0]!;
  let o = 1;
  // A point's slopes serve both segments beside it: the last ones worked out are kept.
  let slopesAt = -1;
  let slopeX = 0;
  let slopeY = 0;
  let slopeP = 0;
  for (let i = 0; i < n - 1; i++) {
    const k0 = parts[i]!;
    if (k0 > 0) {
      // Tangents at both ends of the segment, in its unit parameter; corners and ends keep the chord.
      const chordAt0 = i === 0 || corners[i] === 1;
      const chordAt1 = i + 1 === n - 1 || corners[i + 1] === 1;
      const dx = xs[i + 1]! - xs[i]!;
      const dy = ys[i + 1]! - ys[i]!;
      const dp = ps[i + 1]! - ps[i]!;
      const scale = param[i]!;
      let tx0 = dx;
      let ty0 = dy;
      let tp0 = dp;
      if (!chordAt0) {
        if (slopesAt !== i) {
          slopesAt = i;
          slopeX = limitedSlope(xs, param, i);
          slopeY = limitedSlope(ys, param, i);
          slopeP = limitedSlope(ps, param, i);
        }
        tx0 = scale * slopeX;
        ty0 = scale * slopeY;
        tp0 = scale * slopeP;
      }
      let tx1 = dx;
      let ty1 = dy;
      let tp1 = dp;
      if (!chordAt1) {
        slopesAt = i + 1;
        slopeX = limitedSlope(xs, param, i + 1);
        slopeY = limitedSlope(ys, param, i + 1);
        slopeP = limitedSlope(ps, param, i + 1);
        tx1 = scale * slopeX;
        ty1 = scale * slopeY;
        tp1 = scale * slopeP;
      }
      const x0 = xs[i]!;
      const x1 = xs[i + 1]!;
      const y0 = ys[i]!;
      const y1 = ys[i + 1]!;
      const p0 = ps[i]!;
      const p1 = ps[i + 1]!;
      const lo = Math.min(p0, p1);
      const hi = Math.max(p0, p1);
      for (let k = 1, at = k0 * HERMITE_STRIDE * 5 + 5; k < k0; k++, at += 5) {
        const h00 = HERMITE[at + 1]!;
        const h10 = HERMITE[at + 2]!;
        const h01 = HERMITE[at + 3]!;
        const h11 = HERMITE[at + 4]!;
        q = input[o]!;
        q[0] = h00 * x0 + h10 * tx0 + h01 * x1 + h11 * tx1;
        q[1] = h00 * y0 + h10 * ty0 + h01 * y1 + h11 * ty1;
        q[2] = clamp(h00 * p0 + h10 * tp0 + h01 * p1 + h11 * tp1, lo, hi);
        o++;
      }
    }
    q = input[o]!;
    q[0] = xs[i + 1]!;
    q[1] = ys[i + 1]!;
    q[2] = ps[i + 1]!;
    o++;
  }
  return { input, parts };
}

/** Relaxed and densified input points, with the sampled fields between them. */
function densifiedPoints(smoothed: readonly StrokePoint[], line: Densified): StrokePoint[] {
  const { input, parts } = line;
  const out = new Array<StrokePoint>(input.length);
  const at = (o: number, a: StrokePoint) => {
    const [x, y] = input[o]!;
    out[o] = { ...a, x, y };
  };
  at(0, smoothed[0]!);
  let o = 1;
  for (let i = 0; i + 1 < smoothed.length; i++) {
    const a = smoothed[i]!;
    const b = smoothed[i + 1]!;
    const k0 = parts[i]!;
    for (let k = 1; k < k0; k++, o++) {
      const t = HERMITE[(k0 * HERMITE_STRIDE + k) * 5]!;
      const [x, y] = input[o]!;
      out[o] = {
        x,
        y,
        pressure: a.pressure + (b.pressure - a.pressure) * t,
        tiltX: a.tiltX + (b.tiltX - a.tiltX) * t,
        tiltY: a.tiltY + (b.tiltY - a.tiltY) * t,
        timestamp: a.timestamp + (b.timestamp - a.timestamp) * t,
      };
    }
    at(o++, b);
  }
  return out;
}

/** The library's input over a point list and its pressures. */
function freehandPoints(
  points: readonly StrokePoint[],
  pressures: ArrayLike<number>,
): FreehandPoint[] {
  const input = scratchTriples(points.length);
  for (let i = 0; i < input.length; i++) {
    const q = input[i]!;
    const p = points[i]!;
    q[0] = p.x;
    q[1] = p.y;
    q[2] = pressures[i]!;
  }
  return input;
}

function planCore(
  smoothed: readonly StrokePoint[],
  brush: BrushPreset,
  pressureGamma: number | undefined,
  options: OutlineOptions,
): PlanCore | null {
  const S = brush.size;
  const n = smoothed.length;
  if (n === 0 || !Number.isFinite(S) || S <= 0) return null;
  const kind = brush.kind;
  const taper = TAPERS[kind];
  const tapered = taper !== undefined;
  const theta = THINNING[kind];
  const s = clamp(Number.isFinite(brush.smoothing) ? brush.smoothing : 0, 0, 1);
  const F = options.isFinal !== false;
  const gamma = pressureGamma ?? 1;
  const pointerType = options.pointerType;
  const simulated = pressureIsSimulated(options.pressureSamples ?? smoothed, pointerType);

  // Only the fountain pen and the pencil widen with tilt; the rest keep a scale of 1.
  let widthScale = n;
  if (kind === "fountain" || kind === "pencil") {
    widthScale = 0;
    for (const p of smoothed) widthScale += tiltShading(kind, p.tiltX, p.tiltY).widthScale;
  }
  const O = S * widthFactor(kind) * (widthScale / n);
  const k = Math.max(0.35 * S, 0.9);
  const floorPressure = tapered && theta > 0 ? clamp((k / O - (1 - theta)) / theta, 0, 1) : 0;

  // The coordinates in arrays, for relax and densify, and the length of every segment.
  const shape: Line = {
    xs: scratchF64(Scratch.Xs, n),
    ys: scratchF64(Scratch.Ys, n),
    seg: scratchF64(Scratch.Segments, n),
  };
  const seg = shape.seg;
  const speed = scratchF64(Scratch.Speeds, n);
  const L = speeds(smoothed, shape, speed);
  let b = 0;
  let startTaper = 0;
  let endTaper = 0;
  let T = 1;
  let E = 1;
  let finalShort = false;
  let g = 0;
  if (taper) {
    const m = 4 * S;
    const h = Math.max(m, 10);
    g = Math.max(3.5 * S, 9);
    const y = Math.max(2, 2 * (h - m));
    finalShort = F && L < h;
    b = F ? 1 - smoothstep(clamp((L - h + 0.001) / y, 0, 1)) : 0;
    const x = clamp((L - 2 * S) / (4 * S), 0, 1);
    const sigma = kind === "fountain" ? x : smoothstep(x);
    if (b < 1) {
      startTaper = Math.max(
        taperLength(taper.entry, S, g, 1),
        taperLength(taper.entry, S, L, sigma),
      );
      endTaper = taperLength(taper.exit, S, L, sigma);
    }
    T = b + (1 - b) * START_EASING_FLOOR;
    E = Math.max(sigma, smoothstep(clamp((L - 2 * S) / (h - 2 * S), 0, 1)));
  }

  const curved = scratchF64(Scratch.Curved, n);
  for (let i = 0; i < n; i++) curved[i] = curvedPressure(smoothed[i]!.pressure, gamma, pointerType);
  let N = MIN_DOT_PRESSURE;
  if (taper && b > 0) {
    const firstSpeed = L === 0 ? SPEED_PIVOT : Math.min(SPEED_PIVOT, speed[0]!);
    // Math.max over the list, folded one value at a time.
    let largest = -Infinity;
    for (let i = 0; i < n; i++) largest = Math.max(largest, curved[i]!);
    N = Math.max(MIN_DOT_PRESSURE, speedCoupledReal(largest, firstSpeed, taper.coupling));
  }

  let pressures: Float64Array = curved;
  if (taper && b === 1) {
    pressures = scratchF64(Scratch.Pressures, n).fill(N, 0, n);
  } else if (taper) {
    const temporal = !finalShort && (!simulated || pointerType === "pen");
    const p = temporal
      ? smoothPressuresInTime(smoothed, curved, scratchF64(Scratch.Pressures, n))
      : curved;
    pressures = p;
    let run = 0;
    for (let i = 0; i < n; i++) {
      if (i > 0) run += seg[i - 1]!;
      const v = i === 0 ? SPEED_PIVOT : speed[i]!;
      const w = simulated ? simulatedPressureWeight(i, pointerType) : 0;
      let value = speedCoupledReal(p[i]!, v, taper.coupling);
      value += (speedCoupledSimulated(v, taper.coupling) - value) * w;
      value += (N - value) * b;
      if (run >= startTaper && L - run >= endTaper) {
        const raw = smoothed[i]!.pressure;
        value = Math.max(value, floorPressure * (1 - smoothstep(clamp((raw - 0.05) / 0.1, 0, 1))));
      }
      p[i] = value;
    }
  }

  // Either the densified line or a point list with its pressures.
  let points: readonly StrokePoint[] = smoothed;
  let planned: ArrayLike<number> = pressures;
  let line: Densified | null = null;
  if (taper) {
    if (L === 0) {
      points = [smoothed[0]!, smoothed[0]!, smoothed[0]!];
      planned = [pressures[0]!, pressures[0]!, pressures[0]!];
    } else if (n === 2) {
      const [a, c] = smoothed as [StrokePoint, StrokePoint];
      const pa = pressures[0]!;
      const pc = pressures[1]!;
      points = [0, 0.25, 0.5, 0.75, 1].map((t) => lerpPoint(a, c, t));
      planned = [0, 0.25, 0.5, 0.75, 1].map((t) => pa + (pc - pa) * t);
    } else if (s < RULER_SMOOTHING_THRESHOLD) {
      if (s > 0) relax(shape, n, s);
      line = densify(shape, pressures, n);
    }
  }

  const { smoothing, streamline } = freehandSmoothing(tapered, s);
  let size = O;
  if (taper && b > 0)
    size += (Math.max(O, minimumDotSize(S) / (1 + theta * (2 * N - 1))) - size) * b;
  if (taper && L === 0) size *= T;
  const cap = kind !== "highlighter";
  const freehand: StrokeOptions = {
    size,
    thinning: theta,
    smoothing,
    streamline,
    simulatePressure: !tapered && simulated,
    start: { cap, taper: startTaper },
    end: { cap, taper: endTaper },
    last: true,
  };
  if (taper) {
    freehand.start!.easing = (t) => T + (1 - T) * t * (2 - t);
    freehand.end!.easing = (t) => 1 - (1 - b) * E * (1 - t * (1.5 - 0.5 * t));
  }
  const precision =
    tapered && L > 0 && (finalShort ? L < 3 : L < g + Math.max(2, 2 * (g - 3.5 * S)));
  const input = line ? line.input : freehandPoints(points, planned);
  return { points, input, line, freehand, length: L, dotBlend: b, dotPressure: N, precision };
}

/** The plan as worked out: its point list unless densified, and the library's input. */
interface PlanCore extends Omit<OutlinePlan, "points" | "pressures"> {
  readonly points: readonly StrokePoint[];
  readonly input: FreehandPoint[];
  readonly line: Densified | null;
}

export function planStrokeOutline(
  smoothed: readonly StrokePoint[],
  brush: BrushPreset,
  pressureGamma: number | undefined,
  options: OutlineOptions = {},
): OutlinePlan | null {
  const core = planCore(smoothed, brush, pressureGamma, options);
  if (!core) return null;
  const { line, points, input, ...rest } = core;
  const pressures = input.map((q) => q[2]);
  if (line) return { points: densifiedPoints(smoothed, line), ...rest, pressures };
  return { points: points.map((p) => ({ ...p })), ...rest, pressures };
}

export function buildStrokeOutline(
  smoothed: readonly StrokePoint[],
  brush: BrushPreset,
  pressureGamma: number | undefined,
  options: OutlineOptions = {},
): OutlinePoint[] {
  const core = planCore(smoothed, brush, pressureGamma, options);
  if (!core) return [];
  const { input, freehand } = core;
  if (!core.precision) return getStroke(input, freehand) as OutlinePoint[];
  // Tiny strokes: work 16× larger so the library's fixed minimum distances don't eat the shape.
  const ox = input[0]![0];
  const oy = input[0]![1];
  const scaled = input.map(([x, y, pressure]): FreehandPoint => [
    (x - ox) * PRECISION_SCALE,
    (y - oy) * PRECISION_SCALE,
    pressure,
  ]);
  const scaledOptions: StrokeOptions = {
    ...freehand,
    size: freehand.size! * PRECISION_SCALE,
    start: { ...freehand.start, taper: (freehand.start!.taper as number) * PRECISION_SCALE },
    end: { ...freehand.end, taper: (freehand.end!.taper as number) * PRECISION_SCALE },
  };
  const strokePoints = getStrokePoints(scaled, { ...scaledOptions, size: 0 });
  return getStrokeOutlinePoints(strokePoints, scaledOptions).map(
    ([x, y]) => [x / PRECISION_SCALE + ox, y / PRECISION_SCALE + oy] as OutlinePoint,
  );
}

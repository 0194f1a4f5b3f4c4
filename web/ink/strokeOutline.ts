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
import { detectCornersXY, MAX_STEP_MS, SMOOTHING_CORNERS } from "./smoothing";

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

function speeds(points: readonly StrokePoint[]): { speed: number[]; length: number } {
  const speed = new Array<number>(points.length).fill(0);
  let D = 0;
  let T = 0;
  let length = 0;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1]!;
    const b = points[i]!;
    const c = distance(b.x - a.x, b.y - a.y);
    const dt = stepMs(b.timestamp - a.timestamp);
    length += c;
    if (i === 1) {
      D = (c / dt) * SPEED_WINDOW_MS;
      T = SPEED_WINDOW_MS;
      speed[0] = c / dt;
    } else {
      const u = Math.exp(-dt / SPEED_WINDOW_MS);
      D = D * u + c;
      T = T * u + dt;
    }
    speed[i] = D / T;
  }
  return { speed, length };
}

function smoothPressuresInTime(points: readonly StrokePoint[], values: number[]): number[] {
  const out = values.slice();
  const n = points.length;
  const W = PRESSURE_WINDOW;
  // Each pair of samples within the window weighs the same seen from either
  // end: weight[a·W + d − 1] for a and a + d, its span summed from a onwards.
  const weight = new Float64Array(n * W);
  const steps = new Float64Array(Math.max(0, n - 1));
  for (let m = 0; m < n - 1; m++)
    steps[m] = stepMs(points[m + 1]!.timestamp - points[m]!.timestamp);
  // Evenly timed samples repeat the same spans: the last weight per distance is kept.
  const lastSpan = new Float64Array(W).fill(-1);
  const lastWeight = new Float64Array(W);
  for (let a = 0; a < n - 1; a++) {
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
  for (let i = 1; i < n - 1; i++) {
    let sum = 0;
    let weights = 0;
    const lo = Math.max(0, i - W);
    const hi = Math.min(n - 1, i + W);
    // Summed in index order, the point itself (weight 1) between its neighbours.
    for (let j = lo; j < i; j++) {
      const w = weight[j * W + i - j - 1]!;
      sum += w * values[j]!;
      weights += w;
    }
    sum += values[i]!;
    weights += 1;
    for (let j = i + 1, k = i * W; j <= hi; j++, k++) {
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

/** Relaxes the coordinates in place, corners held. */
function relax(xs: Float64Array, ys: Float64Array, s: number): void {
  const r = clamp(s / 0.75, 0, 1);
  const iterations = Math.round(3 + 4 * r ** 0.6);
  const strength = 0.38 + 0.1 * r;
  const n = xs.length;
  const corners = detectCornersXY(xs, ys, n, SMOOTHING_CORNERS);
  // Each pass reads the last pass's positions and writes the next buffer.
  let cx: Float64Array = xs;
  let cy: Float64Array = ys;
  let nx: Float64Array = new Float64Array(n);
  let ny: Float64Array = new Float64Array(n);
  const seg = new Float64Array(Math.max(0, n - 1));
  for (let it = 0; it < iterations; it++) {
    for (let i = 0; i < n - 1; i++) seg[i] = distance(cx[i + 1]! - cx[i]!, cy[i + 1]! - cy[i]!);
    nx.set(cx);
    ny.set(cy);
    for (let i = 1; i < n - 1; i++) {
      if (corners[i]) continue;
      const longest = Math.max(seg[i - 1]!, seg[i]!);
      if (longest >= RELAX_MAX_SEGMENT) continue;
      const f =
        longest <= RELAX_FULL_SEGMENT
          ? 1
          : (RELAX_MAX_SEGMENT - longest) / (RELAX_MAX_SEGMENT - RELAX_FULL_SEGMENT);
      const w = (strength * f) / 2;
      nx[i] = cx[i]! + (cx[i - 1]! + cx[i + 1]! - 2 * cx[i]!) * w;
      ny[i] = cy[i]! + (cy[i - 1]! + cy[i + 1]! - 2 * cy[i]!) * w;
    }
    [cx, nx] = [nx, cx];
    [cy, ny] = [ny, cy];
  }
  if (cx !== xs) {
    xs.set(cx);
    ys.set(cy);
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

function slopeAt(memo: Float64Array, v: Float64Array, param: Float64Array, i: number): number {
  let m = memo[i]!;
  if (Number.isNaN(m)) memo[i] = m = limitedSlope(v, param, i);
  return m;
}

/**
 * The densified line in arrays: each output point's position and pressure,
 * and where it lies on the input (segment `from`, fraction `t`; 0 for input points).
 */
interface Densified {
  readonly xs: Float64Array;
  readonly ys: Float64Array;
  readonly ps: Float64Array;
  readonly from: Int32Array;
  readonly t: Float64Array;
}

function densify(xs: Float64Array, ys: Float64Array, ps: Float64Array): Densified {
  const n = xs.length;
  const corners = detectCornersXY(xs, ys, n, {
    ...SMOOTHING_CORNERS,
    threshold: DENSIFY_CORNER_THRESHOLD,
  });
  const flagged = new Uint8Array(n);
  const seg = new Float64Array(Math.max(0, n - 1));
  const param = new Float64Array(Math.max(0, n - 1));
  for (let i = 0; i < n - 1; i++) {
    seg[i] = distance(xs[i + 1]! - xs[i]!, ys[i + 1]! - ys[i]!);
    param[i] = Math.sqrt(seg[i]!);
  }
  for (let i = 1; i < n - 1; i++) {
    if (corners[i]) {
      flagged[i] = 1;
      continue;
    }
    const ax = xs[i]! - xs[i - 1]!;
    const ay = ys[i]! - ys[i - 1]!;
    const bx = xs[i + 1]! - xs[i]!;
    const by = ys[i + 1]! - ys[i]!;
    const la = seg[i - 1]!;
    const lb = seg[i]!;
    if (la > 0 && lb > 0 && (ax * bx + ay * by) / (la * lb) <= DENSIFY_BEND_COS) flagged[i] = 1;
  }
  // How many parts each segment takes, so the output is sized once.
  const parts = new Int32Array(Math.max(0, n - 1));
  let count = n;
  for (let i = 0; i < n - 1; i++) {
    const c = seg[i]!;
    const nearFlag = flagged[i] === 1 || flagged[i + 1] === 1;
    if (c > 3 || (nearFlag && c > 0.75)) {
      parts[i] = Math.min(DENSIFY_MAX_PARTS, Math.max(2, Math.ceil(c / (nearFlag ? 1.25 : 2))));
      count += parts[i]! - 1;
    }
  }
  const ox = new Float64Array(count);
  const oy = new Float64Array(count);
  const op = new Float64Array(count);
  const from = new Int32Array(count);
  const ot = new Float64Array(count);
  // A point's slopes serve both segments beside it: each is worked out once, when first asked.
  const sx = new Float64Array(n).fill(NaN);
  const sy = new Float64Array(n).fill(NaN);
  const sp = new Float64Array(n).fill(NaN);
  let o = 0;
  if (n > 0) {
    ox[0] = xs[0]!;
    oy[0] = ys[0]!;
    op[0] = ps[0]!;
    o = 1;
  }
  for (let i = 0; i < n - 1; i++) {
    const k0 = parts[i]!;
    if (k0 > 0) {
      // Tangents at both ends of the segment, in its unit parameter; corners and ends keep the chord.
      const chordAt0 = i === 0 || corners[i] === 1;
      const chordAt1 = i + 1 === n - 1 || corners[i + 1] === 1;
      const tx0 = chordAt0 ? xs[i + 1]! - xs[i]! : param[i]! * slopeAt(sx, xs, param, i);
      const tx1 = chordAt1 ? xs[i + 1]! - xs[i]! : param[i]! * slopeAt(sx, xs, param, i + 1);
      const ty0 = chordAt0 ? ys[i + 1]! - ys[i]! : param[i]! * slopeAt(sy, ys, param, i);
      const ty1 = chordAt1 ? ys[i + 1]! - ys[i]! : param[i]! * slopeAt(sy, ys, param, i + 1);
      const tp0 = chordAt0 ? ps[i + 1]! - ps[i]! : param[i]! * slopeAt(sp, ps, param, i);
      const tp1 = chordAt1 ? ps[i + 1]! - ps[i]! : param[i]! * slopeAt(sp, ps, param, i + 1);
      const lo = Math.min(ps[i]!, ps[i + 1]!);
      const hi = Math.max(ps[i]!, ps[i + 1]!);
      for (let k = 1; k < k0; k++) {
        const t = k / k0;
        const t2 = t * t;
        const t3 = t2 * t;
        const h00 = 2 * t3 - 3 * t2 + 1;
        const h10 = t3 - 2 * t2 + t;
        const h01 = -2 * t3 + 3 * t2;
        const h11 = t3 - t2;
        ox[o] = h00 * xs[i]! + h10 * tx0 + h01 * xs[i + 1]! + h11 * tx1;
        oy[o] = h00 * ys[i]! + h10 * ty0 + h01 * ys[i + 1]! + h11 * ty1;
        op[o] = clamp(h00 * ps[i]! + h10 * tp0 + h01 * ps[i + 1]! + h11 * tp1, lo, hi);
        from[o] = i;
        ot[o] = t;
        o++;
      }
    }
    ox[o] = xs[i + 1]!;
    oy[o] = ys[i + 1]!;
    op[o] = ps[i + 1]!;
    from[o] = i + 1;
    o++;
  }
  return { xs: ox, ys: oy, ps: op, from, t: ot };
}

/** Relaxed and densified input points, with the sampled fields between them. */
function densifiedPoints(smoothed: readonly StrokePoint[], line: Densified): StrokePoint[] {
  const out = new Array<StrokePoint>(line.xs.length);
  for (let o = 0; o < out.length; o++) {
    const i = line.from[o]!;
    const t = line.t[o]!;
    const a = smoothed[i]!;
    if (t === 0) {
      out[o] = { ...a, x: line.xs[o]!, y: line.ys[o]! };
      continue;
    }
    const b = smoothed[i + 1]!;
    out[o] = {
      x: line.xs[o]!,
      y: line.ys[o]!,
      pressure: a.pressure + (b.pressure - a.pressure) * t,
      tiltX: a.tiltX + (b.tiltX - a.tiltX) * t,
      tiltY: a.tiltY + (b.tiltY - a.tiltY) * t,
      timestamp: a.timestamp + (b.timestamp - a.timestamp) * t,
    };
  }
  return out;
}

/** What the outline library is given: positions and the planned pressures. */
type FreehandInput = { x: number; y: number; pressure: number }[];

function planCore(
  smoothed: readonly StrokePoint[],
  brush: BrushPreset,
  pressureGamma: number | undefined,
  options: OutlineOptions,
): PlanCore | null {
  const S = brush.size;
  if (smoothed.length === 0 || !Number.isFinite(S) || S <= 0) return null;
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
  let widthScale = smoothed.length;
  if (kind === "fountain" || kind === "pencil") {
    widthScale = 0;
    for (const p of smoothed) widthScale += tiltShading(kind, p.tiltX, p.tiltY).widthScale;
  }
  const O = S * widthFactor(kind) * (widthScale / smoothed.length);
  const k = Math.max(0.35 * S, 0.9);
  const floorPressure = tapered && theta > 0 ? clamp((k / O - (1 - theta)) / theta, 0, 1) : 0;

  const { speed, length: L } = speeds(smoothed);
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

  const curved = smoothed.map((p) => curvedPressure(p.pressure, gamma, pointerType));
  let N = MIN_DOT_PRESSURE;
  if (taper && b > 0) {
    const firstSpeed = L === 0 ? SPEED_PIVOT : Math.min(SPEED_PIVOT, speed[0]!);
    N = Math.max(
      MIN_DOT_PRESSURE,
      speedCoupledReal(Math.max(...curved), firstSpeed, taper.coupling),
    );
  }

  let pressures: number[];
  if (!taper) {
    pressures = curved;
  } else if (b === 1) {
    pressures = curved.map(() => N);
  } else {
    const temporal = !finalShort && (!simulated || pointerType === "pen");
    const p = temporal ? smoothPressuresInTime(smoothed, curved) : curved;
    let run = 0;
    pressures = smoothed.map((pt, i) => {
      if (i > 0) run += distance(pt.x - smoothed[i - 1]!.x, pt.y - smoothed[i - 1]!.y);
      const v = i === 0 ? SPEED_PIVOT : speed[i]!;
      const w = simulated ? simulatedPressureWeight(i, pointerType) : 0;
      let value = speedCoupledReal(p[i]!, v, taper.coupling);
      value += (speedCoupledSimulated(v, taper.coupling) - value) * w;
      value += (N - value) * b;
      if (run >= startTaper && L - run >= endTaper) {
        const raw = pt.pressure;
        value = Math.max(value, floorPressure * (1 - smoothstep(clamp((raw - 0.05) / 0.1, 0, 1))));
      }
      return value;
    });
  }

  // Either the densified line in arrays or a point list; none is copied until asked for.
  let points: readonly StrokePoint[] = smoothed;
  let line: Densified | null = null;
  if (taper) {
    if (L === 0) {
      points = [smoothed[0]!, smoothed[0]!, smoothed[0]!];
      pressures = [pressures[0]!, pressures[0]!, pressures[0]!];
    } else if (smoothed.length === 2) {
      const [a, c] = smoothed as [StrokePoint, StrokePoint];
      const [pa, pc] = pressures as [number, number];
      points = [0, 0.25, 0.5, 0.75, 1].map((t) => lerpPoint(a, c, t));
      pressures = [0, 0.25, 0.5, 0.75, 1].map((t) => pa + (pc - pa) * t);
    } else if (s < RULER_SMOOTHING_THRESHOLD) {
      const n = smoothed.length;
      const xs = new Float64Array(n);
      const ys = new Float64Array(n);
      for (let i = 0; i < n; i++) {
        xs[i] = smoothed[i]!.x;
        ys[i] = smoothed[i]!.y;
      }
      if (s > 0) relax(xs, ys, s);
      line = densify(xs, ys, Float64Array.from(pressures));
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
  return { points, pressures, line, freehand, length: L, dotBlend: b, dotPressure: N, precision };
}

interface PlanCore extends Omit<OutlinePlan, "points"> {
  readonly points: readonly StrokePoint[];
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
  const { line, points: _points, ...rest } = core;
  if (line)
    return { points: densifiedPoints(smoothed, line), ...rest, pressures: Array.from(line.ps) };
  return { points: core.points.map((p) => ({ ...p })), ...rest };
}

function freehandInput(core: PlanCore): FreehandInput {
  const { line, points, pressures } = core;
  if (!line) return points.map((p, i) => ({ x: p.x, y: p.y, pressure: pressures[i]! }));
  const out: FreehandInput = new Array(line.xs.length);
  for (let i = 0; i < out.length; i++)
    out[i] = { x: line.xs[i]!, y: line.ys[i]!, pressure: line.ps[i]! };
  return out;
}

export function buildStrokeOutline(
  smoothed: readonly StrokePoint[],
  brush: BrushPreset,
  pressureGamma: number | undefined,
  options: OutlineOptions = {},
): OutlinePoint[] {
  const core = planCore(smoothed, brush, pressureGamma, options);
  if (!core) return [];
  const input = freehandInput(core);
  const { freehand } = core;
  if (!core.precision) return getStroke(input, freehand) as OutlinePoint[];
  // Tiny strokes: work 16× larger so the library's fixed minimum distances don't eat the shape.
  const ox = input[0]!.x;
  const oy = input[0]!.y;
  const scaled = input.map((p) => ({
    x: (p.x - ox) * PRECISION_SCALE,
    y: (p.y - oy) * PRECISION_SCALE,
    pressure: p.pressure,
  }));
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

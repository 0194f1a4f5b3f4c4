// Fitting a held stroke's samples to a line, arrow, triangle, rectangle,
// square, circle or ellipse.
import { douglasPeuckerKeep, segmentDistanceSq } from "./smoothing";
import { ellipseRing, rectangleCorners, straightenShape, type ShapeGuide } from "./shapeSnapping";
import type { MagneticOptions } from "./rulerSnap";
import type { Point, SnappedShape } from "../core/stroke";

const EPS = 1e-8;
const LINE_CHORD_SHARE = 0.95;
const LINE_MAX_DEVIATION = 0.045;
const CLOSED_MAX_GAP = 0.23;
const CLOSED_MAX_GAP_OF_PATH = 0.15;
const CORNER_TOLERANCE = 0.035;
const CORNER_MIN_PROMINENCE = 0.022;
const ARROW_TOLERANCE = 0.02;
const ARROW_MIN_SHAFT = 0.58;
const RECT_MAX_COS = 0.26;
const RECT_MIN_SIDE_RATIO = 0.72;
const ELLIPSE_MIN_AXIS = 0.04;
const ELLIPSE_MAX_RESIDUAL = 0.25;
const ELLIPSE_MAX_MEAN_RESIDUAL = 0.1;
const ELLIPSE_MIN_SWEEP = 0.95 * 2 * Math.PI;
const ELLIPSE_MAX_SWEEP = 1.35 * 2 * Math.PI;

const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
const pathLength = (ps: readonly Point[]) =>
  ps.reduce((sum, p, i) => (i === 0 ? 0 : sum + dist(ps[i - 1]!, p)), 0);

function simplify(points: readonly Point[], tolerance: number): Point[] {
  if (points.length < 3) return points.slice();
  const keep = douglasPeuckerKeep(points, tolerance * tolerance);
  return points.filter((_, i) => keep[i] === 1);
}

function fitArrow(samples: readonly Point[], d: number): SnappedShape | undefined {
  const v = simplify(samples, ARROW_TOLERANCE * d);
  if (v.length < 4) return undefined;
  const tail = v[0]!;
  const tip = v[1]!;
  const a = dist(tail, tip);
  if (a < ARROW_MIN_SHAFT * d) return undefined;
  const ux = (tip.x - tail.x) / a;
  const uy = (tip.y - tail.y) / a;
  let positive: { p: Point; across: number } | undefined;
  let negative: { p: Point; across: number } | undefined;
  for (const w of v.slice(2)) {
    const back = (tip.x - w.x) * ux + (tip.y - w.y) * uy;
    const across = (w.x - tip.x) * -uy + (w.y - tip.y) * ux;
    const off = Math.abs(across);
    if (back < -0.05 * a || back > 0.45 * a || off > 0.4 * a) return undefined;
    if (back < 0.035 * a || off < 0.2 * back || off > 2.5 * back || off <= 0.04 * a) continue;
    if (across > 0) {
      if (!positive || off > positive.across) positive = { p: w, across: off };
    } else if (!negative || off > negative.across) {
      negative = { p: w, across: off };
    }
  }
  if (!positive || !negative) return undefined;
  return { kind: "arrow", points: [tail, tip, positive.p, negative.p] };
}

function fitRectangle(corners: readonly Point[]): SnappedShape | undefined {
  const sides = corners.map((c, i) => {
    const n = corners[(i + 1) % 4]!;
    return { x: n.x - c.x, y: n.y - c.y, len: dist(c, n) };
  });
  if (sides.some((s) => s.len <= EPS)) return undefined;
  const cross = (a: { x: number; y: number }, b: { x: number; y: number }) => a.x * b.y - a.y * b.x;
  const turn = Math.sign(cross(sides[0]!, sides[1]!));
  for (let i = 0; i < 4; i++) {
    const s = sides[i]!;
    const n = sides[(i + 1) % 4]!;
    const cos = (s.x * n.x + s.y * n.y) / (s.len * n.len);
    if (Math.abs(cos) > RECT_MAX_COS || Math.sign(cross(s, n)) !== turn || turn === 0)
      return undefined;
    const o = sides[(i + 2) % 4]!;
    if (Math.min(s.len, o.len) / Math.max(s.len, o.len) < RECT_MIN_SIDE_RATIO) return undefined;
  }
  const cx = corners.reduce((sum, c) => sum + c.x, 0) / 4;
  const cy = corners.reduce((sum, c) => sum + c.y, 0) / 4;
  const width = (sides[0]!.len + sides[2]!.len) / 2;
  const height = (sides[1]!.len + sides[3]!.len) / 2;
  const angle = Math.atan2(
    sides[0]!.y / sides[0]!.len - sides[2]!.y / sides[2]!.len,
    sides[0]!.x / sides[0]!.len - sides[2]!.x / sides[2]!.len,
  );
  const points = rectangleCorners(
    { x: cx, y: cy },
    Math.cos(angle),
    Math.sin(angle),
    width,
    height,
    turn,
  );
  return { kind: Math.abs(width - height) <= EPS ? "square" : "rectangle", points };
}

function solve(matrix: number[][], rhs: number[]): number[] | undefined {
  const n = rhs.length;
  const m = matrix.map((row, i) => [...row, rhs[i]!]);
  for (let col = 0; col < n; col++) {
    let pivot = col;
    for (let r = col + 1; r < n; r++)
      if (Math.abs(m[r]![col]!) > Math.abs(m[pivot]![col]!)) pivot = r;
    if (Math.abs(m[pivot]![col]!) <= EPS) return undefined;
    [m[col], m[pivot]] = [m[pivot]!, m[col]!];
    for (let r = col + 1; r < n; r++) {
      const f = m[r]![col]! / m[col]![col]!;
      for (let c = col; c <= n; c++) m[r]![c]! -= f * m[col]![c]!;
    }
  }
  const x = new Array<number>(n).fill(0);
  for (let r = n - 1; r >= 0; r--) {
    let sum = m[r]![n]!;
    for (let c = r + 1; c < n; c++) sum -= m[r]![c]! * x[c]!;
    x[r] = sum / m[r]![r]!;
  }
  return x;
}

function fitEllipse(samples: readonly Point[], d: number): SnappedShape | undefined {
  if (samples.length < 6) return undefined;
  const xs = samples.map((p) => p.x);
  const ys = samples.map((p) => p.y);
  const bx = (Math.min(...xs) + Math.max(...xs)) / 2;
  const by = (Math.min(...ys) + Math.max(...ys)) / 2;
  const ata = Array.from({ length: 5 }, () => new Array<number>(5).fill(0));
  const atb = new Array<number>(5).fill(0);
  for (const p of samples) {
    const x = (p.x - bx) / d;
    const y = (p.y - by) / d;
    const row = [x * x, x * y, y * y, x, y];
    for (let i = 0; i < 5; i++) {
      atb[i] = atb[i]! + row[i]!;
      const line = ata[i]!;
      for (let j = 0; j < 5; j++) line[j] = line[j]! + row[i]! * row[j]!;
    }
  }
  const fit = solve(ata, atb);
  if (!fit) return undefined;
  const [A, B, C, D, E] = fit as [number, number, number, number, number];
  const det = 4 * A * C - B * B;
  if (!(A > 0) || !(det > 0)) return undefined;
  const dx = (B * E - 2 * C * D) / det;
  const dy = (B * D - 2 * A * E) / det;
  const k = 1 - (D * dx + E * dy) / 2;
  const h = (A + C) / 2;
  const m = Math.sqrt((A - C) ** 2 + B * B) / 2;
  if (!(k > 0) || !(h - m > 0)) return undefined;
  const rx = d * Math.sqrt(k / (h - m));
  const ry = d * Math.sqrt(k / (h + m));
  if (!Number.isFinite(rx) || ry < ELLIPSE_MIN_AXIS * d || rx > d) return undefined;
  const angle = Math.atan2(B, A - C) / 2 + Math.PI / 2;
  const center = { x: bx + dx * d, y: by + dy * d };
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  let residuals = 0;
  let net = 0;
  let total = 0;
  let previous: number | undefined;
  let first: number | undefined;
  for (const p of samples) {
    const ox = p.x - center.x;
    const oy = p.y - center.y;
    const u = ox * cos + oy * sin;
    const v = -ox * sin + oy * cos;
    const residual = Math.abs(Math.hypot(u / rx, v / ry) - 1);
    if (residual > ELLIPSE_MAX_RESIDUAL) return undefined;
    residuals += residual;
    const theta = Math.atan2(oy, ox);
    if (previous !== undefined) {
      const step = wrapAngle(theta - previous);
      net += step;
      total += Math.abs(step);
    } else {
      first = theta;
    }
    previous = theta;
  }
  const closing = wrapAngle(first! - previous!);
  net += closing;
  total += Math.abs(closing);
  if (Math.abs(net) < ELLIPSE_MIN_SWEEP || total > ELLIPSE_MAX_SWEEP) return undefined;
  if (residuals / samples.length > ELLIPSE_MAX_MEAN_RESIDUAL) return undefined;
  const kind = Math.abs(rx - ry) <= EPS ? "circle" : "ellipse";
  return { kind, points: ellipseRing(center, rx, ry, angle), center, rx, ry, angle };
}

/** Wraps an angle step to (−π, π]. */
function wrapAngle(a: number): number {
  let r = a % (2 * Math.PI);
  if (r <= -Math.PI) r += 2 * Math.PI;
  if (r > Math.PI) r -= 2 * Math.PI;
  return r;
}

function closedCorners(samples: readonly Point[], d: number): Point[] {
  const first = samples[0]!;
  let i1 = 0;
  samples.forEach((p, i) => {
    if (dist(p, first) > dist(samples[i1]!, first)) i1 = i;
  });
  let i2 = 0;
  samples.forEach((p, i) => {
    if (dist(p, samples[i1]!) > dist(samples[i2]!, samples[i1]!)) i2 = i;
  });
  const lo = Math.min(i1, i2);
  const hi = Math.max(i1, i2);
  if (lo === hi) return [];
  const halfA = samples.slice(lo, hi + 1);
  const halfB = [...samples.slice(hi), ...samples.slice(0, lo + 1)];
  const tol = CORNER_TOLERANCE * d;
  const polygon = [...simplify(halfA, tol).slice(0, -1), ...simplify(halfB, tol).slice(0, -1)];
  const n = polygon.length;
  const minSq = (CORNER_MIN_PROMINENCE * d) ** 2;
  return polygon.filter(
    (p, i) => segmentDistanceSq(p, polygon[(i + n - 1) % n]!, polygon[(i + 1) % n]!) > minSq,
  );
}

export function recognizeShape(input: readonly Point[]): SnappedShape | undefined {
  const samples: Point[] = [];
  for (const p of input) {
    if (!Number.isFinite(p.x) || !Number.isFinite(p.y)) continue;
    const last = samples[samples.length - 1];
    if (last && last.x === p.x && last.y === p.y) continue;
    samples.push({ x: p.x, y: p.y });
  }
  if (samples.length < 2) return undefined;
  const xs = samples.map((p) => p.x);
  const ys = samples.map((p) => p.y);
  const d = Math.hypot(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys));
  if (d <= EPS) return undefined;

  const first = samples[0]!;
  const last = samples[samples.length - 1]!;
  const length = pathLength(samples);
  const chord = dist(first, last);
  const maxDevSq = (LINE_MAX_DEVIATION * d) ** 2;
  if (
    chord >= LINE_CHORD_SHARE * length &&
    samples.every((p) => segmentDistanceSq(p, first, last) <= maxDevSq)
  ) {
    return { kind: "line", points: [first, last] };
  }
  if (chord > CLOSED_MAX_GAP * d || chord > CLOSED_MAX_GAP_OF_PATH * length) {
    return fitArrow(samples, d) ?? fitArrow(samples.slice().reverse(), d);
  }
  const loop = chord <= EPS ? samples.slice(0, -1) : samples;
  const corners = closedCorners(loop, d);
  if (corners.length === 3) return { kind: "triangle", points: corners };
  if (corners.length === 4) {
    const rect = fitRectangle(corners);
    if (rect) return rect;
  }
  return fitEllipse(loop, d);
}

export interface ShapeFit {
  fitted: SnappedShape;
  shape: SnappedShape;
  guide?: ShapeGuide;
}

export function fitShape(
  samples: readonly Point[],
  magnetic: MagneticOptions,
  force: boolean,
): ShapeFit | undefined {
  const fitted = recognizeShape(samples);
  if (!fitted) return undefined;
  return { fitted, ...straightenShape(fitted, magnetic, force) };
}

// The partial eraser: cut a stroke by the capsules along an eraser path and
// turn the surviving pieces into new strokes.
import RBush from "rbush";
import { newId } from "../core/ids";
import { strokePolylines } from "./shapeSnapping";
import { pointInShape } from "./shapeTool";
import { smoothStrokePoints } from "./smoothing";
import { effectiveRulerSnap, strokeBounds } from "./strokeBounds";
import type { BBox, Point, Stroke, StrokePoint } from "../core/stroke";

const TOUCH = 1e-10;
const MIN_RESAMPLE_STEP = 6;

interface EraserSegment extends BBox {
  a: Point;
  b: Point;
}

type Interval = [number, number];

export interface SliceOptions {
  /** Time stamp for the pieces' `updatedAt`. */
  now?: number;
  makeId?: () => string;
}

function lerp(a: StrokePoint, b: StrokePoint, t: number): StrokePoint {
  if (t <= 0) return a;
  if (t >= 1) return b;
  return {
    x: a.x + (b.x - a.x) * t,
    y: a.y + (b.y - a.y) * t,
    pressure: a.pressure + (b.pressure - a.pressure) * t,
    tiltX: a.tiltX + (b.tiltX - a.tiltX) * t,
    tiltY: a.tiltY + (b.tiltY - a.tiltY) * t,
    timestamp: a.timestamp + (b.timestamp - a.timestamp) * t,
  };
}

/** The stroke's samples at a fraction of their index range, interpolated. */
function sampleAt(samples: readonly StrokePoint[], fraction: number): Omit<StrokePoint, "x" | "y"> {
  if (samples.length === 0) return { pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 };
  const pos = Math.min(1, Math.max(0, fraction)) * (samples.length - 1);
  const i = Math.min(samples.length - 2, Math.floor(pos));
  if (i < 0) return samples[0]!;
  return lerp(samples[i]!, samples[i + 1]!, pos - i);
}

function withSampleValues(
  polyline: readonly Point[],
  samples: readonly StrokePoint[],
): StrokePoint[] {
  const n = polyline.length;
  return polyline.map((p, k) => {
    const { pressure, tiltX, tiltY, timestamp } = sampleAt(samples, n > 1 ? k / (n - 1) : 0);
    return { x: p.x, y: p.y, pressure, tiltX, tiltY, timestamp };
  });
}

/** Parameters t in [0, 1] of P + t·D that lie within r of centre C. */
function discInterval(p: Point, dx: number, dy: number, c: Point, r: number): Interval | null {
  const fx = p.x - c.x;
  const fy = p.y - c.y;
  const a = dx * dx + dy * dy;
  const b = 2 * (fx * dx + fy * dy);
  const cc = fx * fx + fy * fy - r * r;
  if (a === 0) return cc <= 0 ? [0, 1] : null;
  const disc = b * b - 4 * a * cc;
  if (disc < 0) return null;
  const root = Math.sqrt(disc);
  return clipInterval((-b - root) / (2 * a), (-b + root) / (2 * a));
}

function clipInterval(lo: number, hi: number): Interval | null {
  const a = Math.max(0, lo);
  const b = Math.min(1, hi);
  return a <= b ? [a, b] : null;
}

/** Solutions of lo ≤ k·t + m ≤ hi for t in [0, 1]. */
function linearBand(k: number, m: number, lo: number, hi: number): Interval | null {
  if (k === 0) return m >= lo && m <= hi ? [0, 1] : null;
  const t1 = (lo - m) / k;
  const t2 = (hi - m) / k;
  return clipInterval(Math.min(t1, t2), Math.max(t1, t2));
}

function bandInterval(
  p: Point,
  dx: number,
  dy: number,
  seg: EraserSegment,
  r: number,
): Interval | null {
  const ex = seg.b.x - seg.a.x;
  const ey = seg.b.y - seg.a.y;
  const len = Math.hypot(ex, ey);
  if (len === 0) return null;
  const ux = ex / len;
  const uy = ey / len;
  const ox = p.x - seg.a.x;
  const oy = p.y - seg.a.y;
  const along = linearBand(dx * ux + dy * uy, ox * ux + oy * uy, 0, len);
  const across = linearBand(dx * -uy + dy * ux, ox * -uy + oy * ux, -r, r);
  if (!along || !across) return null;
  return clipInterval(Math.max(along[0], across[0]), Math.min(along[1], across[1]));
}

function coveredIntervals(p: Point, q: Point, tree: RBush<EraserSegment>, r: number): Interval[] {
  const dx = q.x - p.x;
  const dy = q.y - p.y;
  const found: Interval[] = [];
  const hits = tree.search({
    minX: Math.min(p.x, q.x),
    minY: Math.min(p.y, q.y),
    maxX: Math.max(p.x, q.x),
    maxY: Math.max(p.y, q.y),
  });
  for (const seg of hits) {
    const zeroLength = seg.a.x === seg.b.x && seg.a.y === seg.b.y;
    for (const iv of [
      discInterval(p, dx, dy, seg.a, r),
      zeroLength ? null : discInterval(p, dx, dy, seg.b, r),
      bandInterval(p, dx, dy, seg, r),
    ]) {
      if (iv && iv[1] - iv[0] > TOUCH) found.push(iv);
    }
  }
  found.sort((a, b) => a[0] - b[0]);
  const merged: Interval[] = [];
  for (const iv of found) {
    const last = merged[merged.length - 1];
    if (last && iv[0] <= last[1] + TOUCH) last[1] = Math.max(last[1], iv[1]);
    else merged.push([iv[0], iv[1]]);
  }
  return merged;
}

function pointCovered(p: Point, tree: RBush<EraserSegment>, r: number): boolean {
  return tree
    .search({ minX: p.x, minY: p.y, maxX: p.x, maxY: p.y })
    .some((seg) => discInterval(seg.a, seg.b.x - seg.a.x, seg.b.y - seg.a.y, p, r) !== null);
}

interface Piece {
  points: StrokePoint[];
  fromStart: boolean;
  toEnd: boolean;
}

type CutResult = { erasedWhole: true } | { erasedWhole: false; cut: boolean; pieces: Piece[] };

function cutPolyline(
  line: readonly StrokePoint[],
  tree: RBush<EraserSegment>,
  r: number,
  isShape: boolean,
): CutResult {
  if (line.length === 1) {
    const covered = pointCovered(line[0]!, tree, r);
    if (covered && isShape) return { erasedWhole: true };
    return covered
      ? { erasedWhole: false, cut: true, pieces: [] }
      : {
          erasedWhole: false,
          cut: false,
          pieces: [{ points: [line[0]!], fromStart: true, toEnd: true }],
        };
  }
  const pieces: Piece[] = [];
  let current: StrokePoint[] = [];
  let currentFromStart = true;
  let cut = false;
  const close = () => {
    if (current.length > 0)
      pieces.push({ points: current, fromStart: currentFromStart, toEnd: false });
    current = [];
    currentFromStart = false;
  };
  for (let i = 1; i < line.length; i++) {
    const p = line[i - 1]!;
    const q = line[i]!;
    const intervals = coveredIntervals(p, q, tree, r);
    if (intervals.length > 0 && isShape) return { erasedWhole: true };
    let uncovered = 0;
    for (const [a, b] of intervals) {
      cut = true;
      if (a > uncovered) {
        if (current.length === 0) current.push(lerp(p, q, uncovered));
        current.push(lerp(p, q, a));
      }
      close();
      uncovered = b;
    }
    if (uncovered < 1) {
      if (current.length === 0) current.push(lerp(p, q, uncovered));
      current.push(q);
    }
  }
  if (current.length > 0)
    pieces.push({ points: current, fromStart: currentFromStart, toEnd: true });
  return { erasedWhole: false, cut, pieces };
}

function polylineLength(points: readonly Point[]): number {
  let sum = 0;
  for (let i = 1; i < points.length; i++) {
    sum += Math.hypot(points[i]!.x - points[i - 1]!.x, points[i]!.y - points[i - 1]!.y);
  }
  return sum;
}

function resample(points: readonly StrokePoint[], maxStep: number): StrokePoint[] {
  const out: StrokePoint[] = points.length > 0 ? [points[0]!] : [];
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1]!;
    const b = points[i]!;
    const parts = Math.ceil(Math.hypot(b.x - a.x, b.y - a.y) / maxStep);
    for (let k = 1; k < parts; k++) out.push(lerp(a, b, k / parts));
    out.push(b);
  }
  return out;
}

/**
 * Cuts a stroke by an eraser path of the given radius. Returns the stroke itself
 * when nothing was covered, [] when it is erased entirely, else the new pieces.
 */
export function splitStrokeByEraser(
  stroke: Stroke,
  eraserPoints: readonly Point[],
  radius: number,
  options: SliceOptions = {},
): Stroke[] {
  if (eraserPoints.length === 0 || !Number.isFinite(radius) || radius < 0) return [stroke];
  const r = radius;
  const segments: EraserSegment[] = eraserPoints.map((a, k) => {
    const b = eraserPoints[k + 1] ?? a;
    return {
      a,
      b,
      minX: Math.min(a.x, b.x) - r,
      minY: Math.min(a.y, b.y) - r,
      maxX: Math.max(a.x, b.x) + r,
      maxY: Math.max(a.y, b.y) + r,
    };
  });
  if (eraserPoints.length > 1) segments.pop();
  const tree = new RBush<EraserSegment>().load(segments);

  const shape = stroke.shape;
  if (shape && (shape.fillMode !== "stroke" || shape.maskReveal)) {
    if (eraserPoints.some((p) => pointInShape(shape, p))) return [];
  }
  const ruler = effectiveRulerSnap(stroke);
  const polylines: StrokePoint[][] =
    stroke.shape || stroke.snappedShape
      ? strokePolylines(stroke).map((line) => withSampleValues(line, stroke.points))
      : ruler
        ? [smoothStrokePoints(stroke.points, stroke.brush.smoothing, ruler)]
        : [stroke.points.slice()];

  let cut = false;
  const pieces: StrokePoint[][] = [];
  for (const line of polylines) {
    if (line.length === 0) continue;
    const result = cutPolyline(line, tree, r, shape !== undefined);
    if (result.erasedWhole) return [];
    cut ||= result.cut;
    const own = result.pieces;
    const first = line[0]!;
    const last = line[line.length - 1]!;
    const closed =
      stroke.snappedShape && line.length > 2 && first.x === last.x && first.y === last.y;
    if (closed && own.length >= 2 && own[0]!.fromStart && own[own.length - 1]!.toEnd) {
      // the seam of a closed outline is not a cut: join the two ends
      const head = own.shift()!;
      const tail = own.pop()!;
      own.push({
        points: [...tail.points, ...head.points.slice(1)],
        fromStart: false,
        toEnd: false,
      });
    }
    for (const piece of own) pieces.push(piece.points);
  }
  if (!cut) return [stroke];

  const size = Number.isFinite(stroke.brush.size) ? Math.max(0, stroke.brush.size) : 0;
  const minLength = Math.max(TOUCH, Math.min(size, r) * 0.25);
  const step = Math.max(MIN_RESAMPLE_STEP, r * 0.5);
  const now = options.now ?? Date.now();
  const makeId = options.makeId ?? newId;
  const out: Stroke[] = [];
  for (const piece of pieces) {
    if (piece.length > 1 && polylineLength(piece) <= minLength) continue;
    const {
      snappedShape: _snapped,
      rulerSnap: _ruler,
      transcription: _t,
      transcriptionFingerprint: _f,
      ...rest
    } = stroke;
    const next: Stroke = {
      ...rest,
      id: makeId(),
      points: resample(piece, step),
      cluster_id: null,
      dirty: true,
      updatedAt: now,
    };
    out.push({ ...next, bbox: strokeBounds(next) });
  }
  return out;
}

// Straight-line fits of polylines, shared by the glyph recognizer, its shape
// rules and equals-sign detection.
import type { Point } from "../../core/stroke";

export interface LineFit {
  readonly slope: number;
  readonly error: number;
  /** The across coordinate at axis coordinate v. */
  at(v: number): number;
}

/** Least squares over the polyline as a continuous curve, segments weighted by length. */
export function fitPolyline(points: readonly Point[], axis: "x" | "y"): LineFit | null {
  if (points.length === 0) return null;
  const across = axis === "x" ? "y" : "x";
  const o = points[0]!;
  let w = 0;
  let a = 0;
  let b = 0;
  let s = 0;
  let c = 0;
  for (let i = 1; i < points.length; i += 1) {
    const p = points[i - 1]!;
    const q = points[i]!;
    const f = q[axis] - p[axis];
    const rise = q[across] - p[across];
    const m = Math.hypot(f, rise);
    if (m === 0) continue;
    const h = (p[axis] + q[axis]) / 2 - o[axis];
    const g = (p[across] + q[across]) / 2 - o[across];
    w += m;
    a += m * h;
    b += m * g;
    s += m * (h * h + (f * f) / 12);
    c += m * (h * g + (f * rise) / 12);
  }
  if (w === 0) return null;
  const hMean = a / w;
  const gMean = b / w;
  const d = s - a * hMean;
  if (!(d > 0)) return null;
  const slope = (c - a * gMean) / d;
  const at = (v: number) => o[across] + gMean + (v - o[axis] - hMean) * slope;
  let error = 0;
  for (const p of points) error = Math.max(error, Math.abs(p[across] - at(p[axis])));
  return { slope, error, at };
}

// Whether the stroke just written completes an equals sign with one written
// shortly before it, and which strokes on the same line to its left form the
// formula. Geometry only, on one surface and layer.
import type { BBox, Point, Stroke } from "../../core/stroke";
import { pointsBounds } from "../../ink/strokeBounds";
import { fitPolyline, isWritingStroke, percentile, unionBox } from "./glyphRecognizer";

const LOOK_BACK = 5;

export interface EqualsBar {
  readonly box: BBox;
  readonly slope: number;
  at(x: number): number;
  readonly penSize: number;
}

const width = (b: BBox) => b.maxX - b.minX;
const height = (b: BBox) => b.maxY - b.minY;
const centreX = (b: BBox) => (b.minX + b.maxX) / 2;
const centreY = (b: BBox) => (b.minY + b.maxY) / 2;

function barPoints(stroke: Stroke): readonly Point[] | undefined {
  if (!stroke.snappedShape) return stroke.points;
  return stroke.snappedShape.kind === "line" ? stroke.snappedShape.points : undefined;
}

/** A short, nearly horizontal straight stroke. */
export function equalsBar(stroke: Stroke): EqualsBar | null {
  if (!isWritingStroke(stroke)) return null;
  const points = barPoints(stroke);
  if (!points || points.length < 2) return null;
  const box = pointsBounds(points);
  const pen = stroke.brush.size;
  const w = width(box);
  const h = height(box);
  if (w < Math.max(2, 0.8 * pen) || h > Math.max(0.65 * w, 1.35 * pen)) return null;
  const fit = fitPolyline(points, "x");
  if (!fit || Math.abs(fit.slope) > 0.42 || fit.error > Math.max(0.22 * w, 0.7 * pen)) return null;
  return { box, slope: fit.slope, at: fit.at, penSize: pen };
}

function overlapOf(a: BBox, b: BBox): [number, number] {
  return [Math.max(a.minX, b.minX), Math.min(a.maxX, b.maxX)];
}

function touches(box: BBox, bar: BBox, pad: number): boolean {
  return (
    box.minX - pad <= bar.maxX &&
    box.maxX + pad >= bar.minX &&
    box.minY - pad <= bar.maxY &&
    box.maxY + pad >= bar.minY
  );
}

function interferes(
  other: Stroke,
  a: EqualsBar,
  b: EqualsBar,
  range: [number, number],
  narrow: number,
): boolean {
  const box = pointsBounds(other.points);
  const s = 0.9 * Math.max(a.penSize, b.penSize, 1);
  if (touches(box, a.box, s) || touches(box, b.box, s)) return true;
  const g = Math.abs(centreY(a.box) - centreY(b.box));
  const top = Math.min(a.box.minY, b.box.minY);
  const bottom = Math.max(a.box.maxY, b.box.maxY);
  const cx = centreX(box);
  if (
    Math.max(width(box), height(box)) <= Math.max(2.5 * s, 0.25 * narrow) &&
    cx >= range[0] &&
    cx <= range[1]
  ) {
    const outside = box.maxY < top ? top - box.maxY : box.minY > bottom ? box.minY - bottom : 0;
    if (outside > 0 && outside <= Math.max(3 * s, 0.85 * g)) return true;
  }
  const third = equalsBar(other);
  if (third) {
    const [l, r] = overlapOf(third.box, { ...a.box, minX: range[0], maxX: range[1] });
    const near = Math.max(2.2 * s, 0.78 * g);
    if (
      r - l >= 0.45 * narrow &&
      (Math.abs(centreY(third.box) - centreY(a.box)) <= near ||
        Math.abs(centreY(third.box) - centreY(b.box)) <= near)
    )
      return true;
  }
  return false;
}

/** The box of the equals sign the newest stroke completes, or null. */
export function detectEqualsSign(strokes: readonly Stroke[], newestId: string): BBox | null {
  const index = strokes.findIndex((s) => s.id === newestId);
  if (index < 0) return null;
  const newest = strokes[index]!;
  const bar = equalsBar(newest);
  if (!bar) return null;
  const usable = strokes.filter(isWritingStroke);
  let looked = 0;
  for (let i = index - 1; i >= 0 && looked < LOOK_BACK; i -= 1) {
    const candidate = strokes[i]!;
    if (!isWritingStroke(candidate)) continue;
    looked += 1;
    const other = equalsBar(candidate);
    if (!other || Math.abs(other.slope - bar.slope) > 0.38) continue;
    const narrow = Math.min(width(bar.box), width(other.box));
    const wide = Math.max(width(bar.box), width(other.box));
    const range = overlapOf(bar.box, other.box);
    if (
      narrow < 0.3 * wide ||
      range[1] - range[0] < 0.45 * narrow ||
      Math.abs(centreX(bar.box) - centreX(other.box)) > 0.42 * wide
    )
      continue;
    const dl = bar.at(range[0]) - other.at(range[0]);
    const dr = bar.at(range[1]) - other.at(range[1]);
    if (Math.sign(dl) !== Math.sign(dr) || dl === 0) continue;
    const d = Math.abs(dl + dr) / 2;
    if (d < Math.max(1, 0.08 * narrow) || d > Math.max(0.95 * wide, 1.8 * narrow)) continue;
    const blocked = usable.some(
      (s) => s !== newest && s !== candidate && interferes(s, bar, other, range, narrow),
    );
    if (!blocked) return unionBox(bar.box, other.box);
  }
  return null;
}

/** The strokes left of the equals sign, on its writing line, that make up the formula. */
export function gatherExpressionStrokes(strokes: readonly Stroke[], equals: BBox): Stroke[] {
  const n = Math.max(1.35 * width(equals), 2.1 * height(equals), 1);
  const r = centreY(equals);
  const candidates = strokes
    .filter(isWritingStroke)
    .map((stroke) => ({ stroke, box: pointsBounds(stroke.points) }))
    .filter((c) => c.box.maxX < equals.minX + 0.045 * width(equals))
    .sort((a, b) => b.box.maxX - a.box.maxX);
  const sample = candidates
    .filter(
      (c) =>
        height(c.box) >= 0.2 * n &&
        c.box.maxY >= r - 0.6 * n &&
        c.box.minY <= r + 0.6 * n &&
        equals.minX - c.box.maxX <= Math.max(7 * n, 4 * height(c.box)),
    )
    .slice(0, 12)
    .map((c) => height(c.box));
  const p = percentile(sample, 0.65);
  const o = Math.max(n, 0.8 * p + 0.2 * n);
  let frontier = equals.minX;
  let u = r;
  let maxHeight = o;
  const taken = new Set<Stroke>();
  const takenBoxes: BBox[] = [];
  for (const c of candidates) {
    const h = height(c.box);
    if (frontier - c.box.maxX > Math.max(2.8 * o, Math.min(h, 3.5 * o))) break;
    const cy = centreY(c.box);
    const off =
      Math.abs(cy - u) > 1.4 * o && (c.box.minY >= u + 0.6 * o || c.box.maxY <= u - 0.6 * o);
    if (off) continue;
    taken.add(c.stroke);
    takenBoxes.push(c.box);
    frontier = Math.min(frontier, c.box.minX);
    maxHeight = Math.max(maxHeight, h);
    if (h >= 0.35 * o && h <= 2.6 * o) {
      const limit = Math.max(2.5 * o, 120);
      u = Math.min(r + limit, Math.max(r - limit, 0.72 * u + 0.28 * cy));
    }
  }
  let leftovers = candidates.filter(
    (c) =>
      !taken.has(c.stroke) &&
      c.box.minX >= frontier - Math.max(0.9 * o, 0.45 * maxHeight) &&
      c.box.maxX < equals.minX,
  );
  for (let joined = true; joined;) {
    joined = false;
    for (const c of leftovers) {
      const near = takenBoxes.some((t) => {
        const hGap = Math.max(0, t.minX - c.box.maxX, c.box.minX - t.maxX);
        const vGap = Math.max(0, t.minY - c.box.maxY, c.box.minY - t.maxY);
        return hGap <= Math.max(0.85 * o, Math.min(0.35 * height(t), 1.6 * o)) && vGap <= 0.85 * o;
      });
      if (!near) continue;
      taken.add(c.stroke);
      takenBoxes.push(c.box);
      joined = true;
    }
    leftovers = leftovers.filter((c) => !taken.has(c.stroke));
  }
  return strokes.filter((s) => taken.has(s));
}

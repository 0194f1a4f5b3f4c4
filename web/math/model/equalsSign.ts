// Whether the stroke just written completes an equals sign with one written
// shortly before it, and which strokes on the same line to its left form the
// formula. Geometry only, on one surface and layer; it reads the strokes near
// the written line through `FormulaStrokes`, never the whole surface.
import type { BBox, Point, Stroke } from "../../core/stroke";
import { pointsBounds } from "../../ink/strokeBounds";
import {
  formulaStrokesOf,
  withRegionRead,
  type FormulaStrokes,
  type PlacedStroke,
} from "./formulaStrokes";
import { fitPolyline, isWritingStroke, percentile, unionBox } from "./glyphRecognizer";
import { sortSmall } from "./smallSort";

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

// Strokes are replaced, never changed in place, so a stroke's bar is read once:
// each pen-up asks again about the strokes written just before it.
const bars = new WeakMap<Stroke, EqualsBar | null>();

/** A short, nearly horizontal straight stroke. */
export function equalsBar(stroke: Stroke): EqualsBar | null {
  let bar = bars.get(stroke);
  if (bar === undefined) {
    bar = readBar(stroke);
    bars.set(stroke, bar);
  }
  return bar;
}

function readBar(stroke: Stroke): EqualsBar | null {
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

/** How far from the bars a stroke can still be what blocks them. */
function interferenceReach(a: EqualsBar, b: EqualsBar): number {
  const s = 0.9 * Math.max(a.penSize, b.penSize, 1);
  return Math.max(3 * s, 0.85 * Math.abs(centreY(a.box) - centreY(b.box)));
}

function interferes(
  { stroke: other, box }: PlacedStroke,
  a: EqualsBar,
  b: EqualsBar,
  range: [number, number],
  narrow: number,
): boolean {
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

const grown = (b: BBox, x: number, y: number): BBox => ({
  minX: b.minX - x,
  minY: b.minY - y,
  maxX: b.maxX + x,
  maxY: b.maxY + y,
});

type Source = readonly Stroke[] | FormulaStrokes;

const asFormulaStrokes = (source: Source): FormulaStrokes =>
  Array.isArray(source) ? formulaStrokesOf(source) : (source as FormulaStrokes);

/** The box of the equals sign the newest stroke completes, or null. */
export function detectEqualsSign(source: Source, newestId: string): BBox | null {
  const strokes = asFormulaStrokes(source);
  const newest = strokes.get(newestId);
  if (!newest) return null;
  const bar = equalsBar(newest);
  if (!bar) return null;
  for (const candidate of strokes.writtenBefore(newestId, LOOK_BACK)) {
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
    const reach = interferenceReach(bar, other);
    const around = grown(unionBox(bar.box, other.box), reach, reach);
    const blocked = strokes
      .near(around)
      .some(
        (p) =>
          p.stroke !== newest && p.stroke !== candidate && interferes(p, bar, other, range, narrow),
      );
    if (!blocked) return unionBox(bar.box, other.box);
  }
  return null;
}

const rightmostFirst = (a: PlacedStroke, b: PlacedStroke) => b.box.maxX - a.box.maxX || a.at - b.at;

/** First slab of a walk to the left, in multiples of the formula's line height. */
const SLAB_LINES = 4;

/**
 * Visits writing strokes whose boxes end left of `right` and meet the rows
 * [top, bottom], rightmost end first (ties in writing order), read slab by
 * slab, until `visit` returns false; the walk ends once a slab starts left of
 * `stop()` or of every stroke.
 */
function walkLeftward(
  strokes: FormulaStrokes,
  right: number,
  top: number,
  bottom: number,
  slab: number,
  grow: number,
  visit: (p: PlacedStroke) => boolean,
  stop: () => number = () => -Infinity,
): void {
  let hi = right;
  let w = slab;
  while (hi > strokes.left && hi > stop()) {
    const lo = hi - w;
    const found: PlacedStroke[] = [];
    for (const p of strokes.near({ minX: lo, maxX: hi, minY: top, maxY: bottom }))
      if (p.box.maxX < hi && p.box.maxX >= lo && p.box.maxY >= top && p.box.minY <= bottom)
        found.push(p);
    sortSmall(found, rightmostFirst);
    for (const p of found) if (!visit(p)) return;
    hi = lo;
    w *= grow;
  }
}

/** The strokes left of the equals sign, on its writing line, that make up the formula. */
export function gatherExpressionStrokes(source: Source, equals: BBox): Stroke[] {
  const n = Math.max(1.35 * width(equals), 2.1 * height(equals), 1);
  const r = centreY(equals);
  // One read around the line answers most of what follows.
  const lines = Math.max(3.9 * n, 120 + 1.4 * n);
  const strokes = withRegionRead(asFormulaStrokes(source), {
    minX: equals.minX - 3 * SLAB_LINES * n,
    maxX: equals.maxX,
    minY: r - lines,
    maxY: r + lines,
  });
  const right = equals.minX + 0.045 * width(equals);
  const sample: number[] = [];
  walkLeftward(strokes, right, r - 0.6 * n, r + 0.6 * n, SLAB_LINES * n, 2, (c) => {
    if (sample.length === 12) return false;
    const h = height(c.box);
    if (h >= 0.2 * n && equals.minX - c.box.maxX <= Math.max(7 * n, 4 * h)) sample.push(h);
    return true;
  });
  const p = percentile(sample, 0.65);
  const o = Math.max(n, 0.8 * p + 0.2 * n);
  const limit = Math.max(2.5 * o, 120);
  let frontier = equals.minX;
  let u = r;
  let maxHeight = o;
  const taken = new Set<PlacedStroke>();
  const takenBoxes: BBox[] = [];
  // Only strokes meeting these rows can be on the line while it drifts; a
  // candidate more than 3.5 o left of the frontier ends the walk.
  const rows = [r - limit - 1.4 * o, r + limit + 1.4 * o] as const;
  const visitLine = (c: PlacedStroke): boolean => {
    const h = height(c.box);
    if (frontier - c.box.maxX > Math.max(2.8 * o, Math.min(h, 3.5 * o))) return false;
    const cy = centreY(c.box);
    const off =
      Math.abs(cy - u) > 1.4 * o && (c.box.minY >= u + 0.6 * o || c.box.maxY <= u - 0.6 * o);
    if (off) return true;
    taken.add(c);
    takenBoxes.push(c.box);
    frontier = Math.min(frontier, c.box.minX);
    maxHeight = Math.max(maxHeight, h);
    if (h >= 0.35 * o && h <= 2.6 * o) {
      const limit = Math.max(2.5 * o, 120);
      u = Math.min(r + limit, Math.max(r - limit, 0.72 * u + 0.28 * cy));
    }
    return true;
  };
  walkLeftward(
    strokes,
    right,
    rows[0],
    rows[1],
    SLAB_LINES * o,
    1,
    visitLine,
    () => frontier - 3.5 * o,
  );
  // Dots, bars and accents beside what was taken join it, and what joins
  // brings its own neighbours.
  const leftEdge = frontier - Math.max(0.9 * o, 0.45 * maxHeight);
  const queue = [...takenBoxes];
  for (let t = queue.pop(); t; t = queue.pop()) {
    const hx = Math.max(0.85 * o, Math.min(0.35 * height(t), 1.6 * o));
    const around = grown(t, hx, 0.85 * o);
    for (const c of strokes.near(around)) {
      if (taken.has(c) || c.box.minX < leftEdge || c.box.maxX >= equals.minX) continue;
      const hGap = Math.max(0, t.minX - c.box.maxX, c.box.minX - t.maxX);
      const vGap = Math.max(0, t.minY - c.box.maxY, c.box.minY - t.maxY);
      if (hGap > hx || vGap > 0.85 * o) continue;
      taken.add(c);
      queue.push(c.box);
    }
  }
  return sortSmall([...taken], (a, b) => a.at - b.at).map((p) => p.stroke);
}

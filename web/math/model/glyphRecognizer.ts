// The on-device recognizer: cuts a cluster's strokes into glyphs from left to
// right, reads each against the templates, and refuses layouts one line of
// text cannot hold (tall signs with limits, fraction bars, stacked rows).
import type { BBox, Point, Stroke } from "../../core/stroke";
import { pointsBounds } from "../../ink/strokeBounds";
import {
  baseGlyphs,
  glyphVariants,
  ITALIC_TEMPLATE_CHARS,
  type GlyphPath,
  type GlyphShape,
} from "./glyphShapes";
import { bracketOf, isCrossedFour, isFlaggedOne, isSeven } from "./glyphStrokeRules";
import { fitPolyline, type LineFit } from "./lineFit";
import { sortSmall } from "./smallSort";

export { fitPolyline, type LineFit } from "./lineFit";

const GRID = 16;
const CELLS = GRID * GRID;
const RASTER_SPAN = 12;
const RASTER_CENTRE = 7.5;
const UNREADABLE_SCORE = 1.7;
const MAX_GROUPS = 64;
const LOW_CONFIDENCE = 0.65;
/** Top-right to bottom-left run over fall of a straight stroke beyond which it is a slash. */
const SLASH_LEAN = -0.32;

export interface GlyphRaster {
  readonly pixels: ReadonlySet<number>;
  readonly distances: Float32Array;
  readonly aspect: number;
}

export interface GlyphGroup {
  readonly box: BBox;
  readonly paths: readonly (readonly Point[])[];
  readonly strokes: readonly Stroke[];
}

export interface GlyphPiece {
  readonly stroke: Stroke;
  readonly box: BBox;
}

export interface Segmentation {
  readonly groups: readonly GlyphGroup[];
  readonly pieces: readonly GlyphPiece[];
  readonly cap: number;
  readonly typicalHeight: number;
}

export interface RecognitionResult {
  readonly expression: string | null;
  readonly confidence: number;
  readonly isComplex: boolean;
}

export interface StraightBar extends LineFit {
  readonly span: number;
  readonly start: number;
  readonly usable: readonly [number, number];
}

const width = (b: BBox) => b.maxX - b.minX;
const height = (b: BBox) => b.maxY - b.minY;
const centreX = (b: BBox) => (b.minX + b.maxX) / 2;
const centreY = (b: BBox) => (b.minY + b.maxY) / 2;

export function unionBox(a: BBox, b: BBox): BBox {
  return {
    minX: Math.min(a.minX, b.minX),
    minY: Math.min(a.minY, b.minY),
    maxX: Math.max(a.maxX, b.maxX),
    maxY: Math.max(a.maxY, b.maxY),
  };
}

/** Strokes that are handwriting: no snapped figure, some points, neither eraser nor highlighter. */
export function isWritingStroke(stroke: Stroke): boolean {
  return (
    !stroke.shape &&
    stroke.points.length > 0 &&
    stroke.brush.kind !== "eraser" &&
    stroke.brush.kind !== "highlighter"
  );
}

/** The element at index max(0, ceil(n p) - 1) of the sorted list; 0 when empty. */
export function percentile(values: readonly number[], p: number): number {
  if (values.length === 0) return 0;
  const sorted = sortSmall([...values], (a, b) => a - b);
  return sorted[Math.max(0, Math.ceil(sorted.length * p) - 1)]!;
}

/** The median; an even count averages the two middle values. */
export function median(values: readonly number[]): number | undefined {
  if (values.length === 0) return undefined;
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

/** The first angle, in ascending order, at which the votes' weight reaches half; 0 without votes. */
export function weightedMedianAngle(votes: { angle: number; weight: number }[]): number {
  votes.sort((a, b) => a.angle - b.angle);
  const total = votes.reduce((s, v) => s + v.weight, 0);
  let sum = 0;
  for (const v of votes) {
    sum += v.weight;
    if (sum >= total / 2) return v.angle;
  }
  return 0;
}

/** A nearly straight stroke along the axis, or null. */
export function fitStraightSegment(points: readonly Point[], axis: "x" | "y"): StraightBar | null {
  if (points.length < 2) return null;
  const box = pointsBounds(points);
  const span = axis === "x" ? width(box) : height(box);
  const cross = axis === "x" ? height(box) : width(box);
  if (span === 0 || cross > 0.35 * span) return null;
  const first = points[0]![axis];
  const last = points[points.length - 1]![axis];
  if (Math.abs(last - first) < 0.7 * span) return null;
  const fit = fitPolyline(points, axis);
  if (!fit || fit.error > 0.13 * span) return null;
  const start = axis === "x" ? box.minX : box.minY;
  return { ...fit, span, start, usable: [start + 0.12 * span, start + 0.88 * span] };
}

/** p runs along x and q along y; they cross inside both bars' usable ranges. */
export function barsCross(pPoints: readonly Point[], qPoints: readonly Point[]): boolean {
  const p = fitStraightSegment(pPoints, "x");
  const q = fitStraightSegment(qPoints, "y");
  if (!p || !q) return false;
  const det = 1 - p.slope * q.slope;
  if (det === 0) return false;
  const x = p.start + (q.at(p.at(p.start)) - p.start) / det;
  const y = p.at(x);
  const tolP = Math.min(0.05 * p.span, (q.error + Math.abs(q.slope) * p.error) / Math.abs(det));
  const tolQ = Math.min(0.05 * q.span, (p.error + Math.abs(p.slope) * q.error) / Math.abs(det));
  return (
    x >= p.usable[0] - tolP &&
    x <= p.usable[1] + tolP &&
    y >= q.usable[0] - tolQ &&
    y <= q.usable[1] + tolQ
  );
}

/** May the stroke box b join the group box a? */
export function mayShareGlyph(a: BBox, b: BBox, cap: number): boolean {
  const union = unionBox(a, b);
  if (width(union) > 1.22 * cap) return false;
  const gap = Math.max(a.minY, b.minY) - Math.min(a.maxY, b.maxY);
  if (gap > 0.43 * cap) return false;
  if (gap > 0.12 * cap && height(a) > 0.28 * cap && height(b) > 0.28 * cap) return false;
  const overlap = Math.min(a.maxX, b.maxX) - Math.max(a.minX, b.minX);
  const narrow = Math.min(width(a), width(b));
  const wide = Math.max(width(a), width(b));
  if (narrow > 0 && overlap >= 0.34 * narrow) return true;
  if (narrow <= 0.08 * cap && wide >= 0.15 * cap && overlap >= -0.05 * cap) return true;
  const [upper, lower] = a.minY <= b.minY ? [a, b] : [b, a];
  if (
    height(upper) <= 0.13 * cap &&
    width(upper) >= 0.25 * cap &&
    height(lower) >= 0.55 * cap &&
    Math.abs(upper.minX - lower.minX) <= 0.21 * cap &&
    gap <= 0.18 * cap
  )
    return true;
  if (Math.abs(centreX(a) - centreX(b)) <= 0.1 * cap && overlap >= -0.1 * cap) {
    if (height(a) < 0.15 * cap && height(b) < 0.15 * cap) return true;
    if (height(a) >= 0.15 * cap && width(a) >= 0.22 * cap && height(b) < 0.15 * cap) return true;
  }
  return false;
}

interface MutableGroup {
  box: BBox;
  paths: (readonly Point[])[];
  strokes: Stroke[];
}

/** Cuts strokes into glyph groups, left to right, with i and j dots joined to their stems. */
export function groupGlyphs(strokes: readonly Stroke[]): Segmentation {
  const pieces = strokes
    .filter(isWritingStroke)
    .map((stroke) => ({ stroke, box: pointsBounds(stroke.points) }))
    .sort((a, b) => a.box.minX - b.box.minX);
  const heights = pieces.map((p) => height(p.box)).filter((h) => h > 0);
  const cap = Math.max(percentile(heights, 0.7), 1);
  const typicalHeight = percentile(heights, 0.5);
  let groups: MutableGroup[] = [];
  for (const piece of pieces) {
    const last = groups[groups.length - 1];
    if (last && mayShareGlyph(last.box, piece.box, cap)) {
      last.box = unionBox(last.box, piece.box);
      last.paths.push(piece.stroke.points);
      last.strokes.push(piece.stroke);
    } else {
      groups.push({ box: piece.box, paths: [piece.stroke.points], strokes: [piece.stroke] });
    }
  }
  groups = joinDots(groups, cap);
  groups.sort((a, b) => a.box.minX - b.box.minX);
  return { groups, pieces, cap, typicalHeight };
}

function joinDots(groups: MutableGroup[], cap: number): MutableGroup[] {
  const isDot = (g: MutableGroup) =>
    g.paths.length === 1 && Math.max(width(g.box), height(g.box)) <= 0.16 * cap;
  const joined = new Set<MutableGroup>();
  for (const dot of groups) {
    if (!isDot(dot) || joined.has(dot)) continue;
    let best: MutableGroup | undefined;
    let bestDistance = Infinity;
    for (const stem of groups) {
      if (stem === dot || joined.has(stem)) continue;
      const h = height(stem.box);
      const vGap = stem.box.minY - dot.box.maxY;
      const hGap = Math.max(0, stem.box.minX - dot.box.maxX, dot.box.minX - stem.box.maxX);
      if (
        Math.abs(centreX(stem.box) - centreX(dot.box)) > 0.5 * cap ||
        h < 0.33 * cap ||
        width(stem.box) > 0.55 * h ||
        vGap < 0 ||
        vGap > Math.min(0.55 * cap, 0.68 * h) ||
        hGap > 0.16 * cap
      )
        continue;
      const distance = Math.hypot(centreX(stem.box) - centreX(dot.box), vGap);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = stem;
      }
    }
    if (!best) continue;
    best.box = unionBox(best.box, dot.box);
    best.paths.push(...dot.paths);
    best.strokes.push(...dot.strokes);
    joined.add(dot);
  }
  return groups.filter((g) => !joined.has(g));
}

/** A 16 × 16 raster of the paths, its distance field and the box's aspect angle. */
export function rasteriseGlyph(
  paths: readonly (readonly { readonly x: number; readonly y: number }[])[],
  box: BBox,
): GlyphRaster {
  const side = Math.max(width(box), height(box));
  const scale = side > 0 ? RASTER_SPAN / side : RASTER_SPAN;
  const cx = centreX(box);
  const cy = centreY(box);
  const pixels = new Set<number>();
  const mark = (x: number, y: number) => {
    const col = Math.round((x - cx) * scale + RASTER_CENTRE);
    const row = Math.round((y - cy) * scale + RASTER_CENTRE);
    if (col >= 0 && col < GRID && row >= 0 && row < GRID) pixels.add(row * GRID + col);
  };
  for (const path of paths) {
    if (path.length === 0) continue;
    mark(path[0]!.x, path[0]!.y);
    for (let i = 1; i < path.length; i += 1) {
      const p = path[i - 1]!;
      const q = path[i]!;
      const n = Math.ceil(2 * Math.hypot(q.x - p.x, q.y - p.y) * scale);
      for (let k = 1; k <= n; k += 1)
        mark(p.x + ((q.x - p.x) * k) / n, p.y + ((q.y - p.y) * k) / n);
    }
  }
  const distances = new Float32Array(CELLS);
  const marked = [...pixels];
  for (let cell = 0; cell < CELLS; cell += 1) {
    const r = Math.floor(cell / GRID);
    const c = cell % GRID;
    let best = Infinity;
    for (const m of marked) {
      const d = Math.hypot(Math.floor(m / GRID) - r, (m % GRID) - c);
      if (d < best) best = d;
    }
    distances[cell] = best === Infinity ? GRID : best;
  }
  return { pixels, distances, aspect: Math.atan2(width(box), height(box)) };
}

export interface RecognitionTemplate {
  readonly char: string;
  readonly raster: GlyphRaster;
}

function shapePaths(shape: GlyphShape): { x: number; y: number }[][] {
  return shape.map((path: GlyphPath) => path.map(([x, y]) => ({ x, y })));
}

function shapeRaster(paths: readonly { x: number; y: number }[][]): GlyphRaster {
  return rasteriseGlyph(paths, pointsBounds(paths.flat()));
}

function buildTemplates(): readonly RecognitionTemplate[] {
  const out: RecognitionTemplate[] = [];
  for (const [char, base] of Object.entries(baseGlyphs)) {
    if (char === ".") continue;
    for (const shape of [base, ...(glyphVariants[char] ?? [])]) {
      const paths = shapePaths(shape);
      out.push({ char, raster: shapeRaster(paths) });
      if (ITALIC_TEMPLATE_CHARS.includes(char)) {
        const italic = paths.map((path) =>
          path.map((p) => ({ x: 0.65 * p.x - 0.08 * p.y, y: p.y })),
        );
        out.push({ char, raster: shapeRaster(italic) });
      }
    }
  }
  return out;
}

export const recognitionTemplates: readonly RecognitionTemplate[] = buildTemplates();

function meanDistance(from: ReadonlySet<number>, field: Float32Array): number {
  if (from.size === 0) return GRID;
  let sum = 0;
  for (const cell of from) sum += field[cell]!;
  return sum / from.size;
}

/** Scores of every template character against the raster, best per character, ascending. */
export function scoreGlyph(raster: GlyphRaster): { char: string; score: number }[] {
  const best = new Map<string, number>();
  for (const t of recognitionTemplates) {
    const score =
      (meanDistance(raster.pixels, t.raster.distances) +
        meanDistance(t.raster.pixels, raster.distances)) /
        2 +
      0.5 * Math.abs(raster.aspect - t.raster.aspect);
    if (score < (best.get(t.char) ?? Infinity)) best.set(t.char, score);
  }
  return [...best].map(([char, score]) => ({ char, score })).sort((a, b) => a.score - b.score);
}

/** The character of one glyph group, or null when no template comes close. */
export function classifyGlyph(
  group: GlyphGroup,
  cap: number,
): { char: string; confidence: number } | null {
  const w = width(group.box);
  const h = height(group.box);
  if (Math.max(w, h) <= 0.12 * cap) return { char: ".", confidence: 1 };
  if (group.paths.length === 2) {
    const [a, b] = group.paths as [readonly Point[], readonly Point[]];
    if (barsCross(a, b) || barsCross(b, a)) return { char: "+", confidence: 1 };
    if (isCrossedFour(a, b, group.box) || isCrossedFour(b, a, group.box))
      return { char: "4", confidence: 0.94 };
  }
  if (isSeven(group.paths, group.box)) return { char: "7", confidence: 0.94 };
  if (group.paths.length === 1) {
    const path = group.paths[0]!;
    const first = path[0]!;
    const last = path[path.length - 1]!;
    const travel = Math.abs(last.y - first.y);
    const fit = h > 0 ? fitPolyline(path, "y") : null;
    if (h > 0 && travel >= 0.8 * h && fit && fit.error <= 0.075 * h) {
      const lean = (last.x - first.x) / (last.y - first.y);
      // Leaning left, a slanted "1" and an upright slash share slopes; past
      // this one a straight stroke is far more often the slash.
      if (h >= 2.5 * w && lean > SLASH_LEAN && lean <= 0.36) return { char: "1", confidence: 0.94 };
      if (lean >= -1.25 && lean <= SLASH_LEAN) return { char: "/", confidence: 0.94 };
    }
    const bracket = bracketOf(path, group.box);
    if (bracket) return { char: bracket, confidence: 0.9 };
  }
  if (isFlaggedOne(group.paths, group.box)) return { char: "1", confidence: 0.9 };
  const scores = scoreGlyph(rasteriseGlyph(group.paths, group.box));
  const first = scores[0]!;
  if (first.score > UNREADABLE_SCORE) return null;
  const second = scores[1]?.score ?? first.score + 1;
  return {
    char: first.char,
    confidence: Math.max(0, Math.min(1 - first.score / 4.5, 0.5 + 1.65 * (second - first.score))),
  };
}

function hasLimits(sign: GlyphPiece, pieces: readonly GlyphPiece[], tall: number): boolean {
  const small = pieces.filter(
    (p) =>
      p !== sign &&
      height(p.box) < 0.55 * tall &&
      p.box.minX >= sign.box.minX &&
      p.box.minX <= sign.box.maxX + 0.43 * tall,
  );
  return (
    small.some((p) => centreY(p.box) <= sign.box.minY + 0.27 * tall) &&
    small.some((p) => centreY(p.box) >= sign.box.maxY - 0.27 * tall)
  );
}

function isSShaped(points: readonly Point[], box: BBox): boolean {
  const w = width(box);
  const h = height(box);
  const a = points[0]!;
  const b = points[points.length - 1]!;
  if (Math.abs(b.x - a.x) < 0.68 * w || Math.abs(b.y - a.y) < 0.8 * h) return false;
  // Horizontal distance from the straight first-to-last line.
  return points.some((p) => {
    const t = b.y === a.y ? 0 : (p.y - a.y) / (b.y - a.y);
    return Math.abs(p.x - (a.x + t * (b.x - a.x))) > 0.18 * w;
  });
}

/** Integral or sum signs, fraction bars, or stacked rows: not one line of text. */
export function looksComplex(result: Segmentation): boolean {
  const h = Math.max(result.typicalHeight, 1);
  const { pieces, groups } = result;
  for (const piece of pieces) {
    const tall = height(piece.box);
    const w = width(piece.box);
    if (tall < 1.5 * h || w <= 0.09 * tall || w > 0.54 * tall || piece.stroke.points.length < 4)
      continue;
    if (hasLimits(piece, pieces, tall) || isSShaped(piece.stroke.points, piece.box)) return true;
  }
  for (const piece of pieces) {
    if (width(piece.box) < 0.75 * h) continue;
    const bar = fitStraightSegment(piece.stroke.points, "x");
    if (!bar) continue;
    const barY = centreY(piece.box);
    const within = (p: GlyphPiece) =>
      p !== piece && centreX(p.box) >= piece.box.minX && centreX(p.box) <= piece.box.maxX;
    const above = pieces.some(
      (p) => within(p) && height(p.box) > 0.3 * h && p.box.maxY < barY && barY - p.box.maxY <= h,
    );
    const below = pieces.some(
      (p) => within(p) && height(p.box) > 0.3 * h && p.box.minY > barY && p.box.minY - barY <= h,
    );
    if (above && below) return true;
  }
  const rows = groups.filter((g) => height(g.box) > 0.3 * h);
  for (const g of rows) {
    const sameRow = rows.filter((o) => Math.abs(centreY(o.box) - centreY(g.box)) <= 0.35 * h);
    if (sameRow.length < 2) continue;
    const under = rows.filter(
      (o) => o.box.minY >= g.box.maxY && o.box.minY - g.box.maxY < 0.85 * h,
    );
    for (let i = 0; i < under.length; i += 1)
      for (let j = i + 1; j < under.length; j += 1)
        if (Math.abs(centreY(under[i]!.box) - centreY(under[j]!.box)) <= 0.35 * h) return true;
  }
  return false;
}

/** Reads a cluster of strokes as one line of arithmetic. */
export function recognizeExpression(strokes: readonly Stroke[]): RecognitionResult {
  const segmentation = groupGlyphs(strokes);
  const { groups, pieces, cap } = segmentation;
  if (groups.length === 0) return { expression: null, confidence: 0, isComplex: false };
  if (groups.length > MAX_GROUPS) return { expression: null, confidence: 0, isComplex: true };
  const read = groups.map((g) => classifyGlyph(g, cap));
  const confidence = Math.min(...read.map((r) => r?.confidence ?? 0));
  const lowPieces = read.filter((r) => (r?.confidence ?? 0) < LOW_CONFIDENCE).length;
  const isComplex = looksComplex(segmentation) || (pieces.length > 8 && lowPieces > 8);
  const allRead = read.every((r) => r !== null);
  const expression = !isComplex && allRead ? read.map((r) => r!.char).join("") : null;
  return { expression, confidence, isComplex };
}

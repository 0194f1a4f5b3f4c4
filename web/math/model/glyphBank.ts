// The personal glyph bank: up to six recent samples per character of the
// user's own hand, in glyph units, kept in the key-value table. Every load
// and change runs through one queue, each change as one read-modify-write
// transaction, so the capture pad and the canvas never lose each other's work.
import { newId } from "../../core/ids";
import type { Stroke } from "../../core/stroke";
import { currentDatabase } from "../../db/database";
import { pointsBounds } from "../../ink/strokeBounds";
import { groupGlyphs, looksComplex, median, weightedMedianAngle } from "./glyphRecognizer";
import { glyphShapes } from "./glyphShapes";

export const GLYPH_BANK_KEY = "personal-glyph-bank-v1";
export const glyphBankCharacters =
  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-().";
const BANK_CHARS: ReadonlySet<string> = new Set(glyphBankCharacters);
const MAX_SAMPLES = 6;
const MAX_PATH_POINTS = 36;
const NARROW_CHARS = "1ijlI()";

export interface GlyphSamplePoint {
  readonly x: number;
  readonly y: number;
  readonly p: number;
}

export interface GlyphSample {
  readonly id: string;
  readonly paths: readonly (readonly GlyphSamplePoint[])[];
  readonly advanceWidth: number;
  readonly slantDeg: number;
  readonly createdAt: number;
  readonly source: "auto" | "manual";
}

export type PersonalGlyphBank = Readonly<Record<string, readonly GlyphSample[]>>;

// ---- metrics ---------------------------------------------------------------------

export function glyphMetrics(char: string): { minY: number; maxY: number } {
  if (char === ".") return { minY: 0.96, maxY: 0.96 };
  const shape = glyphShapes[char];
  if (!shape) return { minY: 0, maxY: 1 };
  let minY = Infinity;
  let maxY = -Infinity;
  for (const path of shape)
    for (const [, y] of path) {
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
  if (minY < 0.03) minY = 0;
  if (Math.abs(minY - 0.42) <= 0.025) minY = 0.42;
  if (Math.abs(maxY - 1) <= 0.025) maxY = 1;
  return { minY, maxY };
}

// ---- validation ------------------------------------------------------------------

const within = (v: unknown, lo: number, hi: number): v is number =>
  typeof v === "number" && Number.isFinite(v) && v >= lo && v <= hi;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function isValidGlyphSample(value: unknown): value is GlyphSample {
  if (!isRecord(value)) return false;
  const { id, source, createdAt, slantDeg, advanceWidth, paths } = value;
  if (typeof id !== "string" || id === "") return false;
  if (source !== "auto" && source !== "manual") return false;
  if (!within(createdAt, 0, Number.MAX_SAFE_INTEGER) || !within(slantDeg, -18, 18)) return false;
  if (!within(advanceWidth, 0.12, 3.2)) return false;
  if (!Array.isArray(paths) || paths.length === 0) return false;
  return paths.every(
    (path) =>
      Array.isArray(path) &&
      path.length > 0 &&
      path.length <= MAX_PATH_POINTS &&
      path.every(
        (pt) =>
          isRecord(pt) &&
          within(pt.x, 0, 3.2) &&
          within(pt.y, -0.25, 1.5) &&
          within(pt.p, 0.45, 1.55),
      ),
  );
}

/** Keeps the valid samples of the 67 characters; a later sample replaces one with its id. */
export function normalizeGlyphBank(value: unknown): PersonalGlyphBank {
  if (!isRecord(value)) return {};
  const out: Record<string, GlyphSample[]> = {};
  for (const char of glyphBankCharacters) {
    if (!Object.prototype.hasOwnProperty.call(value, char)) continue;
    const list = value[char];
    if (!Array.isArray(list)) continue;
    const kept: GlyphSample[] = [];
    for (const sample of list) {
      if (!isValidGlyphSample(sample)) continue;
      const at = kept.findIndex((s) => s.id === sample.id);
      if (at >= 0) kept[at] = sample;
      else kept.push(sample);
    }
    const last = kept.slice(-MAX_SAMPLES);
    if (last.length > 0) out[char] = last;
  }
  return out;
}

// ---- building a sample -----------------------------------------------------------

function usableForSample(stroke: Stroke): boolean {
  return (
    !stroke.shape &&
    stroke.brush.kind !== "eraser" &&
    stroke.brush.kind !== "highlighter" &&
    stroke.points.length > 0 &&
    stroke.points.every((p) => Number.isFinite(p.x) && Number.isFinite(p.y))
  );
}

function segmentDeviation(p: GlyphSamplePoint, a: GlyphSamplePoint, b: GlyphSamplePoint): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2)) : 0;
  const ex = p.x - (a.x + t * dx);
  const ey = p.y - (a.y + t * dy);
  const ep = 0.035 * (p.p - (a.p + t * (b.p - a.p)));
  return ex * ex + ey * ey + ep * ep;
}

/** At most 36 points: the ends and extremes, then the points that deviate most. */
export function simplifySamplePath(path: readonly GlyphSamplePoint[]): GlyphSamplePoint[] {
  if (path.length <= MAX_PATH_POINTS) return [...path];
  const kept = new Set<number>([0, path.length - 1]);
  const extreme = (pick: (p: GlyphSamplePoint) => number, sign: number) => {
    let best = 0;
    path.forEach((p, i) => {
      if (sign * pick(p) > sign * pick(path[best]!)) best = i;
    });
    kept.add(best);
  };
  extreme((p) => p.x, -1);
  extreme((p) => p.x, 1);
  extreme((p) => p.y, -1);
  extreme((p) => p.y, 1);
  while (kept.size < MAX_PATH_POINTS) {
    const order = [...kept].sort((a, b) => a - b);
    let bestIndex = -1;
    let bestDeviation = 0.000001;
    for (let k = 1; k < order.length; k += 1) {
      const a = path[order[k - 1]!]!;
      const b = path[order[k]!]!;
      for (let i = order[k - 1]! + 1; i < order[k]!; i += 1) {
        const d = segmentDeviation(path[i]!, a, b);
        if (d > bestDeviation) {
          bestDeviation = d;
          bestIndex = i;
        }
      }
    }
    if (bestIndex < 0) break;
    kept.add(bestIndex);
  }
  return [...kept].sort((a, b) => a - b).map((i) => path[i]!);
}

function estimateSampleSlant(paths: readonly (readonly GlyphSamplePoint[])[], h: number): number {
  const votes: { angle: number; weight: number }[] = [];
  for (const path of paths) {
    let top = path[0]!;
    let bottom = path[0]!;
    for (const p of path) {
      if (p.y < top.y) top = p;
      if (p.y > bottom.y) bottom = p;
    }
    const rise = bottom.y - top.y;
    const lean = top.x - bottom.x;
    if (rise < Math.max(0.1, 0.4 * h) || Math.abs(lean) > 0.55 * rise) continue;
    votes.push({ angle: (Math.atan2(lean, rise) * 180) / Math.PI, weight: rise });
  }
  return Math.max(-18, Math.min(18, weightedMedianAngle(votes)));
}

/** One sample of the character from the strokes, or null when they cannot make a valid one. */
export function buildGlyphSample(
  char: string,
  strokes: readonly Stroke[],
  source: "auto" | "manual" = "manual",
  now = Date.now(),
): GlyphSample | null {
  if (!BANK_CHARS.has(char) || strokes.length === 0 || !strokes.every(usableForSample)) return null;
  const box = pointsBounds(strokes.flatMap((s) => s.points));
  const w = box.maxX - box.minX;
  const h = box.maxY - box.minY;
  if (!Number.isFinite(w) || !Number.isFinite(h)) return null;
  const { minY, maxY } = glyphMetrics(char);
  let scale: number;
  let anchor: number;
  if (char === ".") {
    if (strokes.length !== 1) return null;
    scale = Math.max(w, h) > 0 ? 0.08 / Math.max(w, h) : 1;
    anchor = (box.minY + box.maxY) / 2;
  } else if (char === "-") {
    if (!(w > 0) || h > 0.32 * w) return null;
    scale = 0.58 / w;
    anchor = (box.minY + box.maxY) / 2;
  } else {
    if (!(h > 0) || w > 3.2 * h || (!NARROW_CHARS.includes(char) && w < 0.07 * h)) return null;
    scale = (maxY - minY) / h;
    anchor = box.minY;
  }
  const pressures = strokes
    .flatMap((s) => s.points.map((p) => p.pressure))
    .filter((p) => Number.isFinite(p) && p > 0);
  const mid = median(pressures) ?? 0.55;
  const paths: GlyphSamplePoint[][] = [];
  for (const stroke of strokes) {
    const path = stroke.points.map((pt) => ({
      x: (pt.x - box.minX) * scale,
      y: minY + (pt.y - anchor) * scale,
      p:
        Number.isFinite(pt.pressure) && pt.pressure > 0
          ? Math.max(0.45, Math.min(1.55, pt.pressure / mid))
          : 1,
    }));
    if (path.some((p) => !Number.isFinite(p.x) || !Number.isFinite(p.y))) return null;
    paths.push(simplifySamplePath(path));
  }
  const lo = char === "." ? 0.18 : 0.12;
  const sample: GlyphSample = {
    id: newId(),
    paths,
    advanceWidth: Math.max(lo, Math.min(3.2, w * scale + 0.035)),
    slantDeg: estimateSampleSlant(paths, maxY - minY),
    createdAt: now,
    source,
  };
  // A sample outside the stored ranges would be dropped on save: refuse it here, so the
  // pad asks for a rewrite instead of reporting success.
  return isValidGlyphSample(sample) ? sample : null;
}

// ---- the bank in memory and in the database --------------------------------------

let current: PersonalGlyphBank = {};
const listeners = new Set<() => void>();
let queue: Promise<unknown> = Promise.resolve();

function enqueue<T>(step: () => Promise<T>): Promise<T> {
  const run = queue.then(step, step);
  queue = run.catch(() => undefined);
  return run;
}

function makeCurrent(bank: PersonalGlyphBank): void {
  current = bank;
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (err) {
      console.error("glyph bank listener failed", err);
    }
  }
}

const hasDatabase = () => typeof indexedDB !== "undefined";

export function getGlyphBank(): PersonalGlyphBank {
  return current;
}

export function subscribeGlyphBank(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function loadGlyphBank(): Promise<void> {
  return enqueue(async () => {
    if (!hasDatabase()) return;
    try {
      const row = await currentDatabase().kv.get(GLYPH_BANK_KEY);
      makeCurrent(normalizeGlyphBank(row?.value));
    } catch (err) {
      console.warn("glyph bank could not be read", err);
    }
  });
}

/** One queued read-modify-write of the stored bank; the result becomes current. */
function change(edit: (bank: PersonalGlyphBank) => PersonalGlyphBank): Promise<void> {
  return enqueue(async () => {
    if (!hasDatabase()) {
      makeCurrent(edit(current));
      return;
    }
    const db = currentDatabase();
    const next = await db.transaction("rw", db.kv, async () => {
      const row = await db.kv.get(GLYPH_BANK_KEY);
      const edited = edit(normalizeGlyphBank(row?.value));
      await db.kv.put({ key: GLYPH_BANK_KEY, value: edited });
      return edited;
    });
    makeCurrent(next);
  });
}

export function addGlyphSamples(
  entries: readonly { readonly char: string; readonly sample: GlyphSample }[],
): Promise<void> {
  const valid = entries.filter((e) => BANK_CHARS.has(e.char) && isValidGlyphSample(e.sample));
  if (valid.length === 0) return Promise.resolve();
  return change((bank) => {
    const next: Record<string, readonly GlyphSample[]> = { ...bank };
    for (const { char, sample } of valid) {
      const list = (next[char] ?? []).filter((s) => s.id !== sample.id);
      next[char] = [...list, sample].slice(-MAX_SAMPLES);
    }
    return next;
  });
}

export async function captureGlyphSample(
  char: string,
  strokes: readonly Stroke[],
  source: "auto" | "manual",
): Promise<GlyphSample | null> {
  const sample = buildGlyphSample(char, strokes, source);
  if (!sample) return null;
  await addGlyphSamples([{ char, sample }]);
  return sample;
}

export function removeGlyphCharacter(char: string): Promise<void> {
  if (!BANK_CHARS.has(char)) return Promise.resolve();
  return change((bank) => {
    const next = { ...bank };
    delete next[char];
    return next;
  });
}

export function removeGlyphSample(char: string, sampleId: string): Promise<void> {
  if (!BANK_CHARS.has(char)) return Promise.resolve();
  return change((bank) => {
    const next: Record<string, readonly GlyphSample[]> = { ...bank };
    const list = (next[char] ?? []).filter((s) => s.id !== sampleId);
    if (list.length > 0) next[char] = list;
    else delete next[char];
    return next;
  });
}

export function clearGlyphBank(): Promise<void> {
  return change(() => ({}));
}

export function replaceGlyphBank(bank: unknown): Promise<void> {
  return change(() => normalizeGlyphBank(bank));
}

// ---- learning from an accepted formula -------------------------------------------

/** The characters of an expression that may be learned, or null. */
export function learnableCharacters(expression: string): string[] | null {
  let text = expression
    .replace(/\\(sin|cos|tan|ln|log|exp)/g, "$1")
    .replace(/\\(times|cdot)/g, "*")
    .replace(/\\div/g, "/")
    .replace(/[×·⋅]/g, "*")
    .replace(/÷/g, "/")
    .replace(/−/g, "-")
    .replace(/\s+/g, "");
  if (text.endsWith("=")) text = text.slice(0, -1);
  const chars = [...text];
  if (chars.length === 0) return null;
  return chars.every((c) => BANK_CHARS.has(c) || c === "*" || c === "/") ? chars : null;
}

interface Box {
  readonly minX: number;
  readonly minY: number;
  readonly maxX: number;
  readonly maxY: number;
}

function pathLength(points: readonly { x: number; y: number }[]): number {
  let sum = 0;
  for (let i = 1; i < points.length; i += 1)
    sum += Math.hypot(points[i]!.x - points[i - 1]!.x, points[i]!.y - points[i - 1]!.y);
  return sum;
}

function passesShapeCheck(
  char: string,
  group: { box: Box; strokes: readonly Stroke[] },
  u: number,
): boolean {
  const w = group.box.maxX - group.box.minX;
  const h = group.box.maxY - group.box.minY;
  const k = group.strokes.length;
  if (k < 1 || k > 4) return false;
  const total = group.strokes.reduce((s, st) => s + pathLength(st.points), 0);
  if (total > 4.5 * (w + h)) return false;
  if (char === ".") return k === 1 && Math.max(w, h) <= 0.19 * u;
  if (char === "-") return k === 1 && w >= 0.15 * u && w <= 1.25 * u && h <= 0.32 * w;
  const { minY, maxY } = glyphMetrics(char);
  const tall = (maxY - minY) * u;
  if (h < 0.54 * tall || h > 1.65 * tall || w > 1.55 * u || w > 2.4 * h) return false;
  if (char === "/") return (k === 1 && w >= 0.19 * h) || (k === 3 && w >= 0.5 * h);
  if (char === "*" || char === "+") return w >= 0.38 * h && w >= 0.16 * u;
  if (char === "i" || char === "j") {
    const middle = (group.box.minY + group.box.maxY) / 2;
    return group.strokes.some((s) => {
      const b = pointsBounds(s.points);
      return b.maxX - b.minX < 0.19 * u && b.maxY - b.minY < 0.19 * u && b.maxY < middle;
    });
  }
  return NARROW_CHARS.includes(char) || w >= 0.12 * h;
}

/** The samples an accepted formula teaches, or none when any glyph breaks the checks. */
export function samplesFromExpression(
  expression: string,
  strokes: readonly Stroke[],
  now = Date.now(),
): { char: string; sample: GlyphSample }[] {
  const chars = learnableCharacters(expression);
  if (!chars || strokes.length === 0 || !strokes.every(usableForSample)) return [];
  const segmentation = groupGlyphs(strokes);
  const groups = segmentation.groups;
  if (groups.length !== chars.length || looksComplex(segmentation)) return [];
  const pairs = groups.map((group, i) => ({ group, char: chars[i]!, ...glyphMetrics(chars[i]!) }));
  const unit = median(
    pairs
      .filter((p) => p.maxY > p.minY)
      .map((p) => (p.group.box.maxY - p.group.box.minY) / (p.maxY - p.minY)),
  );
  if (unit === undefined || !Number.isFinite(unit) || unit <= 0) return [];
  const offsets = pairs.map(
    (p) => (p.group.box.minY + p.group.box.maxY) / 2 - ((p.minY + p.maxY) * unit) / 2,
  );
  const m = median(offsets)!;
  let previousX = -Infinity;
  for (const [i, p] of pairs.entries()) {
    const b = p.group.box;
    const cx = (b.minX + b.maxX) / 2;
    if (!(cx > previousX)) return [];
    previousX = cx;
    if (Math.abs(offsets[i]! - m) > 0.32 * unit) return [];
    if (b.maxY - b.minY > 1.8 * unit || b.maxX - b.minX > 1.8 * unit) return [];
    if ((p.char === "*" || p.char === "/") && !passesShapeCheck(p.char, p.group, unit)) return [];
  }
  const out: { char: string; sample: GlyphSample }[] = [];
  for (const p of pairs) {
    if (!BANK_CHARS.has(p.char) || !passesShapeCheck(p.char, p.group, unit)) continue;
    const sample = buildGlyphSample(p.char, p.group.strokes, "auto", now);
    if (sample) out.push({ char: p.char, sample });
  }
  return out;
}

export function learnGlyphsFromExpression(
  expression: string,
  strokes: readonly Stroke[],
): Promise<void> {
  return enqueue(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }).then(() => addGlyphSamples(samplesFromExpression(expression, strokes)));
}

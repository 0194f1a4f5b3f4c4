// Seeded perturbations of glyph shapes as a hand varies them: slant, scale,
// aspect, jitter and resampling. Shared by the accuracy benchmark and its floor.
// A class is measured on the glyph's strokes as one group at the cap height
// it was written at; cutting lines into glyphs is measured by whole lines.
import type { Stroke } from "../../../core/stroke";
import { baseGlyphs, glyphVariants, type GlyphShape } from "../glyphShapes";
import { pointsBounds } from "../../../ink/strokeBounds";
import { classifyGlyph, groupGlyphs, recognizeExpression, unionBox } from "../glyphRecognizer";
import { heldOutGlyphs } from "./heldOutGlyphs";
import { strokesOfShape } from "./handwriting";

export function seeded(seed: number): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

export function perturbShape(shape: GlyphShape, rnd: () => number): GlyphShape {
  const slant = Math.tan(((rnd() * 2 - 1) * 15 * Math.PI) / 180);
  const aspect = 0.85 + rnd() * 0.3;
  return shape.map((path) =>
    path.map(([x, y]) => [
      (x + (0.5 - y) * slant) * aspect + (rnd() - 0.5) * 0.04,
      y + (rnd() - 0.5) * 0.04,
    ]),
  );
}

export interface ClassReport {
  readonly char: string;
  readonly count: number;
  readonly correct: number;
  /** Glyphs the segmentation cut into more than one group when written alone. */
  readonly split: number;
  readonly confusion?: string;
}

let serial = 0;
const nextId = () => `p${serial++}`;

/** The glyph's strokes as one group, read against the cap height it was written at. */
function readGlyph(strokes: readonly Stroke[], cap: number): string | undefined {
  const box = strokes.map((s) => pointsBounds(s.points)).reduce((a, b) => unionBox(a, b));
  const group = { box, paths: strokes.map((s) => s.points), strokes };
  return classifyGlyph(group, cap)?.char;
}

/** Per-class accuracy of `classifyGlyph` on the shapes, each perturbed `perShape` times. */
export function shapeAccuracy(
  shapes: Readonly<Record<string, readonly GlyphShape[]>>,
  seed: number,
  perShape: number,
): ClassReport[] {
  const rnd = seeded(seed);
  const out: ClassReport[] = [];
  for (const [char, list] of Object.entries(shapes)) {
    const wrong = new Map<string, number>();
    let count = 0;
    let correct = 0;
    let split = 0;
    for (const shape of list) {
      for (let i = 0; i < perShape; i += 1) {
        const perturbed = perturbShape(shape, rnd);
        const cap = 40 * (0.6 + rnd());
        const strokes = strokesOfShape(perturbed, { x: 0, y: 0 }, cap, nextId, 2 + rnd() * 4);
        if (groupGlyphs(strokes).groups.length !== 1) split += 1;
        const read = readGlyph(strokes, cap);
        count += 1;
        if (read === char) correct += 1;
        else wrong.set(read ?? "∅", (wrong.get(read ?? "∅") ?? 0) + 1);
      }
    }
    const confusion = [...wrong].sort((a, b) => b[1] - a[1])[0]?.[0];
    out.push({ char, count, correct, split, ...(confusion ? { confusion } : {}) });
  }
  return out;
}

/** The template shapes (base and variants) of every class but ".". */
export function templateShapes(): Readonly<Record<string, readonly GlyphShape[]>> {
  return Object.fromEntries(
    Object.entries(baseGlyphs)
      .filter(([char]) => char !== ".")
      .map(([char, base]) => [char, [base, ...(glyphVariants[char] ?? [])]]),
  );
}

/** Per-class accuracy of single glyphs from the template shapes, perturbed. */
export function templateAccuracy(seed: number, perShape: number): ClassReport[] {
  return shapeAccuracy(templateShapes(), seed, perShape);
}

/** Per-class accuracy on the held-out hand, perturbed the same way. */
export function heldOutAccuracy(seed: number, perShape: number): ClassReport[] {
  return shapeAccuracy(heldOutGlyphs, seed, perShape);
}

export interface GeneratedLine {
  readonly text: string;
  readonly strokes: readonly Stroke[];
}

/** Seeded arithmetic lines of two or three terms, each glyph perturbed, at one cap height a line. */
export function generatedLines(seed: number, lines: number): GeneratedLine[] {
  const rnd = seeded(seed);
  const pick = (s: string) => s[Math.floor(rnd() * s.length)]!;
  const out: GeneratedLine[] = [];
  for (let n = 0; n < lines; n += 1) {
    let text = "";
    const terms = 2 + Math.floor(rnd() * 2);
    for (let t = 0; t < terms; t += 1) {
      if (t > 0) text += pick("+-*/");
      const digits = 1 + Math.floor(rnd() * 2);
      for (let d = 0; d < digits; d += 1) text += pick("0123456789");
    }
    const cap = 40 * (0.6 + rnd());
    const strokes: Stroke[] = [];
    let x = 0;
    for (const c of text) {
      const shape = perturbShape(baseGlyphs[c]!, rnd);
      strokes.push(...strokesOfShape(shape, { x, y: 0 }, cap, nextId, 3));
      x += (Math.max(...shape.flat().map(([px]) => px)) + 0.3) * cap;
    }
    out.push({ text, strokes });
  }
  return out;
}

/** Share of generated arithmetic lines read back whole. */
export function lineAccuracy(seed: number, lines: number): number {
  const all = generatedLines(seed, lines);
  return all.filter((l) => recognizeExpression(l.strokes).expression === l.text).length / lines;
}

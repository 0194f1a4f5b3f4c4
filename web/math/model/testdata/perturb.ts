// Seeded perturbations of glyph shapes as a hand varies them: slant, scale,
// aspect, jitter and resampling. Shared by the accuracy benchmark and its floor.
import type { Stroke } from "../../../core/stroke";
import { baseGlyphs, glyphVariants, type GlyphShape } from "../glyphShapes";
import { classifyGlyph, groupGlyphs, recognizeExpression } from "../glyphRecognizer";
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
  readonly confusion?: string;
}

let serial = 0;
const nextId = () => `p${serial++}`;

function writeShape(shape: GlyphShape, rnd: () => number, x = 0): Stroke[] {
  const cap = 40 * (0.6 + rnd());
  return strokesOfShape(shape, { x, y: 0 }, cap, nextId, 2 + rnd() * 4);
}

/** Per-class accuracy of single glyphs from the template shapes, perturbed. */
export function templateAccuracy(seed: number, perShape: number): ClassReport[] {
  const rnd = seeded(seed);
  const out: ClassReport[] = [];
  for (const [char, base] of Object.entries(baseGlyphs)) {
    if (char === ".") continue;
    const wrong = new Map<string, number>();
    let count = 0;
    let correct = 0;
    for (const shape of [base, ...(glyphVariants[char] ?? [])]) {
      for (let i = 0; i < perShape; i += 1) {
        const strokes = writeShape(perturbShape(shape, rnd), rnd);
        const seg = groupGlyphs(strokes);
        const read = seg.groups.length === 1 ? classifyGlyph(seg.groups[0]!, seg.cap)?.char : "?";
        count += 1;
        if (read === char) correct += 1;
        else wrong.set(read ?? "∅", (wrong.get(read ?? "∅") ?? 0) + 1);
      }
    }
    const confusion = [...wrong].sort((a, b) => b[1] - a[1])[0]?.[0];
    out.push({ char, count, correct, ...(confusion ? { confusion } : {}) });
  }
  return out;
}

/** Share of generated arithmetic lines read back whole. */
export function lineAccuracy(seed: number, lines: number): number {
  const rnd = seeded(seed);
  const pick = (s: string) => s[Math.floor(rnd() * s.length)]!;
  let ok = 0;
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
    if (recognizeExpression(strokes).expression === text) ok += 1;
  }
  return ok / lines;
}

// Writes an answer as pen strokes in the user's own hand: the formula's pen,
// cap height, spacing, pressure and slant, glyphs from the personal bank
// where it has samples and the default shapes otherwise. Every glyph is
// jittered reproducibly, so the same answer always comes out the same.
import type { BrushPreset } from "../../core/brushPreset";
import { newId } from "../../core/ids";
import type { BBox, Stroke, StrokePoint } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import { strokeBounds } from "../../ink/strokeBounds";
import type { GlyphSample, PersonalGlyphBank } from "./glyphBank";
import { groupGlyphs, isWritingStroke, median, weightedMedianAngle } from "./glyphRecognizer";
import { glyphShapes } from "./glyphShapes";

export interface HandwritingStyle {
  readonly brushSize: number;
  readonly medianPressure: number;
  readonly capHeight: number;
  readonly spacingRatio: number;
  readonly slantAngleDeg: number;
  readonly lineMidY: number;
}

export interface SynthGlyphPoint {
  readonly x: number;
  readonly y: number;
  readonly p?: number;
}

export interface SynthGlyph {
  readonly paths: readonly (readonly SynthGlyphPoint[])[];
  readonly advanceWidth: number;
}

export type GlyphProvider = (char: string) => SynthGlyph | undefined;

const FUNCTION_NAMES = [
  "sin",
  "cos",
  "tan",
  "sec",
  "csc",
  "cot",
  "arcsin",
  "arccos",
  "arctan",
  "sinh",
  "cosh",
  "tanh",
  "ln",
  "log",
  "exp",
  "sqrt",
  "abs",
];
const FUNCTION_WORD = new RegExp(`^(${FUNCTION_NAMES.join("|")})\\b`);

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

// ---- the text --------------------------------------------------------------------

/** The answer as the characters a pen writes. */
export function toWritableText(text: string): string {
  let t = text
    .replace(/−/g, "-")
    .replace(/×/g, "*")
    .replace(/÷/g, "/")
    .replace(/＝/g, "=")
    .trim()
    .replace(/\s+/g, " ")
    .replace(/\*\*/g, "^")
    .replace(/\\(cdot|times)(?![a-zA-Z])/g, "*")
    .replace(/(?<![a-zA-Z\\])sqrt\(([^()]*)\)/g, "\\sqrt{$1}")
    .replace(/\\sqrt\{([^{}]*)\}/g, (_, arg: string) =>
      /^\d+(\.\d+)?$/.test(arg) ? `√${arg}` : `√(${arg})`,
    )
    .replace(/\\?(?<![a-zA-Z])pi(?![a-zA-Z])/g, "π")
    .replace(/\\infty(?![a-zA-Z])/g, "∞");
  t = t.replace(/\\([a-zA-Z]+)/g, (whole, name: string) =>
    FUNCTION_NAMES.includes(name) ? name : whole,
  );
  return t;
}

/** "*" becomes nothing (2x), a space (2 sin x) or a raised dot (3·4). */
export function replaceMultiplication(text: string): string {
  return text.replace(/\s*\*\s*/g, (match, offset: number, whole: string) => {
    const before = whole.slice(0, offset).replace(/\s+$/, "").slice(-1);
    const after = whole.slice(offset + match.length);
    const digitOrParen = /[0-9)]/.test(before);
    if (
      digitOrParen &&
      (/^[a-zA-Z](?![a-zA-Z0-9_])/.test(after) || /^[π√(]/.test(after)) &&
      !FUNCTION_WORD.test(after)
    )
      return "";
    if ((digitOrParen || /[a-zA-Zπ]/.test(before)) && FUNCTION_WORD.test(after)) return " ";
    return "·";
  });
}

// ---- the style of the formula ----------------------------------------------------

function estimateSlant(strokes: readonly Stroke[], r: number): number {
  const votes: { angle: number; weight: number }[] = [];
  for (const stroke of strokes) {
    let anchor = stroke.points[0];
    if (!anchor) continue;
    for (const p of stroke.points.slice(1)) {
      const dx = p.x - anchor.x;
      const dy = p.y - anchor.y;
      if (Math.abs(dx) > 0.65 * Math.max(r, Math.abs(dy))) anchor = p;
      else if (Math.abs(dy) >= r) {
        votes.push({
          angle: (Math.atan2(-dx * Math.sign(dy), Math.abs(dy)) * 180) / Math.PI,
          weight: Math.abs(dy),
        });
        anchor = p;
      }
    }
  }
  return weightedMedianAngle(votes);
}

const equalsUnit = (e: BBox) => Math.max(1.35 * (e.maxX - e.minX), 2.1 * (e.maxY - e.minY), 1);

export function estimateHandwritingStyle(
  strokes: readonly Stroke[],
  equals: BBox,
  brush?: BrushPreset,
): HandwritingStyle {
  const usable = strokes.filter(isWritingStroke);
  const groups = groupGlyphs(usable).groups;
  const e = equalsUnit(equals);
  const line = groups.filter((g) => {
    const h = g.box.maxY - g.box.minY;
    return h >= 0.42 * e && h <= 3 * e;
  });
  const capHeight = clamp(median(line.map((g) => g.box.maxY - g.box.minY)) ?? e, 0.65 * e, 2.4 * e);
  const gaps: number[] = [];
  for (let i = 1; i < groups.length; i += 1) {
    const gap = groups[i]!.box.minX - groups[i - 1]!.box.maxX;
    if (gap > 0 && gap < 1.1 * capHeight) gaps.push(gap);
  }
  const spacingRatio = clamp((median(gaps) ?? 0.24 * capHeight) / capHeight, 0.16, 0.42);
  const brushSize = median(usable.map((s) => s.brush.size)) ?? brush?.size ?? 2.4;
  const pressures = usable
    .flatMap((s) => s.points.map((p) => p.pressure))
    .filter((p) => Number.isFinite(p) && p > 0);
  const medianPressure = clamp(median(pressures) ?? 0.55, 0.12, 0.92);
  const slantAngleDeg = clamp(estimateSlant(usable, Math.max(4, 0.28 * capHeight)), -14, 18);
  const lineMidY =
    median(line.map((g) => (g.box.minY + g.box.maxY) / 2)) ?? (equals.minY + equals.maxY) / 2;
  return { brushSize, medianPressure, capHeight, spacingRatio, slantAngleDeg, lineMidY };
}

// ---- glyphs ----------------------------------------------------------------------

/** FNV-1a over UTF-16 code units. */
export function fnv1a(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

function shear(points: readonly SynthGlyphPoint[], tan: number): SynthGlyphPoint[] {
  return points.map((p) => ({ ...p, x: p.x + (0.5 - p.y) * tan }));
}

function sampleGlyph(sample: GlyphSample, slant: number, key: string, n: number): SynthGlyph {
  const jitter = (name: string) => (fnv1a(`${name}:${key}:${n}`) / 4294967295) * 2 - 1;
  const tan = Math.tan((clamp(slant - sample.slantDeg, -10, 10) * Math.PI) / 180);
  const sheared = sample.paths.map((path) => shear(path, tan));
  const all = sheared.flat();
  const cx = (Math.min(...all.map((p) => p.x)) + Math.max(...all.map((p) => p.x))) / 2;
  const cy = (Math.min(...all.map((p) => p.y)) + Math.max(...all.map((p) => p.y))) / 2;
  const angle = (jitter("rotation") * 1.5 * Math.PI) / 180;
  const scale = 1 + jitter("scale") * 0.025;
  const shift = jitter("baseline") * 0.012;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const paths = sheared.map((path) =>
    path.map((p) => {
      const dx = p.x - cx;
      const dy = p.y - cy;
      return {
        x: cx + (dx * cos - dy * sin) * scale,
        y: cy + (dx * sin + dy * cos) * scale + shift,
        ...(p.p !== undefined ? { p: p.p } : {}),
      };
    }),
  );
  return { paths, advanceWidth: sample.advanceWidth * scale };
}

export function createGlyphProvider(
  seed: string,
  slantDeg: number,
  bank: PersonalGlyphBank,
): GlyphProvider {
  const used = new Map<string, number>();
  const tan = Math.tan((slantDeg * Math.PI) / 180);
  return (char) => {
    const samples = bank[char];
    if (samples && samples.length > 0) {
      const key = `${seed}:${char}`;
      const n = used.get(char) ?? 0;
      used.set(char, n + 1);
      const sample = samples[(fnv1a(key) + n) % samples.length]!;
      return sampleGlyph(sample, slantDeg, key, n);
    }
    const shape = glyphShapes[char];
    if (!shape) return undefined;
    const paths = shape.map((path) =>
      shear(
        path.map(([x, y]) => ({ x, y })),
        tan,
      ),
    );
    const right = Math.max(...shape.flatMap((path) => path.map(([x]) => x)));
    return { paths, advanceWidth: Math.max(0.14, right) };
  };
}

// ---- layout ----------------------------------------------------------------------

interface PlacedPath {
  readonly points: readonly SynthGlyphPoint[];
}

interface Run {
  readonly paths: PlacedPath[];
  readonly advance: number;
}

const EXPONENT =
  /^(?:\{([+-]?(?:\d+(?:\.\d+)?|[a-zA-Zπ]))\}|\(([+-]?(?:\d+(?:\.\d+)?|[a-zA-Zπ]))\)|([+-]?\d+(?:\.\d+)?|[a-zA-Zπ](?![a-zA-Z0-9_])))/;

function writeGlyph(
  out: PlacedPath[],
  glyph: SynthGlyph,
  cursor: number,
  size: number,
  dy: number,
  k: number,
): number {
  const xs = glyph.paths.flatMap((path) => path.map((p) => p.x));
  const left = xs.length ? Math.min(...xs) : 0;
  const right = xs.length ? Math.max(...xs) : 0;
  const shift = Math.max(0, -left);
  for (const path of glyph.paths)
    out.push({
      points: path.map((p) => ({
        x: cursor + (p.x + shift) * size,
        y: dy + p.y * size,
        ...(p.p !== undefined ? { p: p.p } : {}),
      })),
    });
  return size * (Math.max(glyph.advanceWidth, right) + shift + k);
}

/** Lays out one run of text at size z from x = 0, top at y = 0. */
export function layoutGlyphRun(
  text: string,
  z: number,
  k: number,
  provider: GlyphProvider,
): Run | undefined {
  const chars = [...replaceMultiplication(text)];
  const paths: PlacedPath[] = [];
  let cursor = 0;
  for (let i = 0; i < chars.length; i += 1) {
    const c = chars[i]!;
    if (c === " ") {
      cursor += 0.3 * z;
      continue;
    }
    if (c === "^" && i > 0 && /[0-9a-zA-Zπ)\]]/.test(chars[i - 1]!)) {
      const rest = chars.slice(i + 1).join("");
      const m = EXPONENT.exec(rest);
      if (m && rest[m[0].length] !== "^") {
        const exponent = m[1] ?? m[2] ?? m[3]!;
        for (const e of exponent) {
          const glyph = provider(e);
          if (!glyph) return undefined;
          cursor += writeGlyph(paths, glyph, cursor, 0.55 * z, -0.12 * z, k);
        }
        i += [...m[0]].length;
        continue;
      }
    }
    const glyph = provider(c === "{" ? "(" : c === "}" ? ")" : c);
    if (!glyph) return undefined;
    cursor += writeGlyph(paths, glyph, cursor, z, 0, k);
  }
  return { paths, advance: cursor };
}

function runBox(run: Run): { minX: number; maxX: number; minY: number; maxY: number } {
  const pts = run.paths.flatMap((p) => p.points);
  if (pts.length === 0) return { minX: 0, maxX: 0, minY: 0, maxY: 0 };
  return {
    minX: Math.min(...pts.map((p) => p.x)),
    maxX: Math.max(...pts.map((p) => p.x)),
    minY: Math.min(...pts.map((p) => p.y)),
    maxY: Math.max(...pts.map((p) => p.y)),
  };
}

/** Additive terms at depth 0, each with its sign and spaces. */
export function splitTerms(text: string): string[] {
  const terms: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i]!;
    if ("([{".includes(c)) depth += 1;
    else if (")]}".includes(c)) depth -= 1;
    else if ((c === "+" || c === "-") && depth === 0 && i > start) {
      const before = text.slice(0, i).trim();
      if (before && !/[=+\-*/^·]$/.test(before) && !/\d(\.\d+)?e$/.test(before)) {
        terms.push(text.slice(start, i));
        start = i;
      }
    }
  }
  terms.push(text.slice(start));
  return terms.filter((t) => t.length > 0);
}

const unwrap = (t: string) => {
  const s = t.trim();
  return s.startsWith("(") && s.endsWith(")") ? s.slice(1, -1).trim() : s;
};

/** A term written as a stacked fraction: sign, numerator, denominator. */
export function simpleFraction(
  term: string,
): { sign: string; numerator: string; denominator: string } | undefined {
  let depth = 0;
  let slash = -1;
  for (let i = 0; i < term.length; i += 1) {
    const c = term[i]!;
    if ("([{".includes(c)) depth += 1;
    else if (")]}".includes(c)) depth -= 1;
    else if (depth === 0) {
      if (c === "=" || c === ",") return undefined;
      if (slash >= 0 && "*/·".includes(c)) return undefined;
      if (c === "/") slash = i;
    }
  }
  if (slash < 0) return undefined;
  const sign = /^[\s+-]*/.exec(term)![0];
  const numerator = unwrap(term.slice(sign.length, slash));
  const denominator = unwrap(term.slice(slash + 1));
  if (!numerator || !denominator) return undefined;
  return { sign, numerator, denominator };
}

export interface SynthesisOptions {
  readonly expressionStrokes?: readonly Stroke[];
  readonly style?: Partial<HandwritingStyle>;
  readonly seed?: string;
  readonly personalGlyphs?: PersonalGlyphBank;
  readonly now?: number;
}

/** The answer as strokes right of the equals sign; none when a character cannot be written. */
export function synthesizeAnswerStrokes(
  answer: string,
  equals: BBox,
  brush: BrushPreset,
  targetId: TargetId,
  layerId: string,
  options: SynthesisOptions = {},
): Stroke[] {
  const text = toWritableText(answer);
  if ([...text].some((c) => c !== " " && c !== "{" && c !== "}" && !glyphShapes[c])) return [];
  const styled = options.expressionStrokes !== undefined || options.style !== undefined;
  const style: Partial<HandwritingStyle> | undefined = styled
    ? {
        ...estimateHandwritingStyle(options.expressionStrokes ?? [], equals, brush),
        ...options.style,
      }
    : undefined;
  const c = style?.capHeight ?? equalsUnit(equals);
  const m = style?.lineMidY ?? (equals.minY + equals.maxY) / 2;
  const top = m - c / 2;
  const ratio = style?.spacingRatio ?? 0.22;
  const pressure = style?.medianPressure ?? 0.65;
  const pen: BrushPreset =
    style?.brushSize !== undefined ? { ...brush, size: style.brushSize } : brush;
  const provider = createGlyphProvider(
    options.seed ?? text,
    style?.slantAngleDeg ?? 0,
    options.personalGlyphs ?? {},
  );
  const now = options.now ?? Date.now();
  const footprint = strokeBounds(
    stubStroke(
      pen,
      targetId,
      layerId,
      [{ x: 0, y: 0, pressure, tiltX: 0, tiltY: 0, timestamp: 0 }],
      now,
    ),
  );
  const g = Math.max(0.22 * c, footprint.maxX - footprint.minX + 0.02 * c);
  let cursor = equals.maxX + 0.26 * c - footprint.minX;
  const placed: PlacedPath[] = [];
  const place = (run: Run, x: number, y: number) => {
    for (const path of run.paths)
      placed.push({ points: path.points.map((p) => ({ ...p, x: p.x + x, y: p.y + y })) });
  };
  for (const term of splitTerms(text)) {
    const fraction = simpleFraction(term);
    if (!fraction) {
      const run = layoutGlyphRun(term, c, ratio, provider);
      if (!run) return [];
      place(run, cursor, top);
      cursor += run.advance;
      continue;
    }
    if (fraction.sign.trim()) {
      const sign = layoutGlyphRun(fraction.sign, c, ratio, provider);
      if (!sign) return [];
      place(sign, cursor, top);
      cursor += Math.max(sign.advance, runBox(sign).maxX + g);
    }
    const r = 0.74 * c;
    const k = Math.max(1.15 * ratio, 0.26);
    const num = layoutGlyphRun(fraction.numerator, r, k, provider);
    const den = layoutGlyphRun(fraction.denominator, r, k, provider);
    if (!num || !den) return [];
    const nb = runBox(num);
    const db = runBox(den);
    const length = Math.max(nb.maxX - nb.minX, db.maxX - db.minX) + 0.46 * r;
    const v = Math.max(0.2 * c, 1.35 * pen.size);
    const mid = cursor + length / 2;
    place(num, mid - (nb.minX + nb.maxX) / 2, m - v - Math.max(r, nb.maxY));
    placed.push({
      points: [
        { x: cursor, y: m },
        { x: cursor + length / 2, y: m },
        { x: cursor + length, y: m },
      ],
    });
    place(den, mid - (db.minX + db.maxX) / 2, m + v - db.minY);
    cursor += length + Math.max(g, term.endsWith(" ") ? c * 0.52 : c * 0.22);
  }
  let time = now;
  return placed.map((path) => {
    let pts = path.points;
    if (style && pts.length === 2 && pts.every((p) => p.p === undefined)) {
      const [a, b] = pts as [SynthGlyphPoint, SynthGlyphPoint];
      pts = [a, { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }, b];
    }
    const n = pts.length;
    const points: StrokePoint[] = pts.map((p, i) => ({
      x: p.x,
      y: p.y,
      pressure:
        p.p !== undefined
          ? clamp(pressure * p.p, 0.12, 0.95)
          : style && n > 1
            ? pressure * (0.82 + 0.18 * Math.sin((Math.PI * i) / (n - 1)))
            : pressure,
      tiltX: 0,
      tiltY: 0,
      timestamp: time++,
    }));
    return stubStroke(pen, targetId, layerId, points, now);
  });
}

function stubStroke(
  brush: BrushPreset,
  targetId: TargetId,
  layerId: string,
  points: readonly StrokePoint[],
  now: number,
): Stroke {
  const stroke: Stroke = {
    id: newId(),
    targetId,
    layerId,
    points,
    brush,
    pointerType: "pen",
    bbox: { minX: 0, minY: 0, maxX: 0, maxY: 0 },
    cluster_id: null,
    dirty: true,
    createdAt: now,
    updatedAt: now,
  };
  return { ...stroke, bbox: strokeBounds(stroke) };
}

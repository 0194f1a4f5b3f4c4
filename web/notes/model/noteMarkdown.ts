// A note's Markdown as HTML: GitHub-flavoured with line breaks, raw HTML shown
// as text, only web, mail and in-page links, only web and raster data images,
// formulas typeset by KaTeX, and maths lines evaluated in place. The result is
// sanitised before anyone may put it into a document.
import katex from "katex";
import {
  Marked,
  type MarkedExtension,
  type TokenizerAndRendererExtension,
  type Tokens,
} from "marked";
import { expressionToLatex } from "./expressionToLatex";
import { mathPlotSvg, type PlotPoint } from "./mathPlot";
import { sanitizeNoteHtml } from "./sanitizeNoteHtml";
import { escapeHtml } from "../../core/escapeHtml";

export interface MathLineResult {
  readonly expression: string;
  readonly resultText: string;
  readonly resultLatex: string;
  readonly plotPoints?: readonly PlotPoint[];
}

/** Evaluates one maths line; nothing when the line holds nothing to evaluate. */
export type MathLineEvaluator = (line: string) => MathLineResult | undefined;

// Recognition installs its evaluator; until then maths lines stay text.
let evaluator: MathLineEvaluator = () => undefined;

export function configureMathLineEvaluator(next: MathLineEvaluator | null): void {
  evaluator = next ?? (() => undefined);
  cache.clear();
}

const LINK_SCHEME = /^(?:https?:|mailto:|#)/i;
const IMAGE_SOURCE = /^(?:https?:|data:image\/(?:png|jpeg|gif|webp);base64,)/i;

/** A formula as KaTeX HTML: errors are drawn, not thrown, and no command may link or load. */
export function typeset(formula: string, displayMode: boolean): string {
  return katex.renderToString(formula, { displayMode, throwOnError: false, trust: false });
}

// KaTeX's markup is most of a note's nodes, and the same formulas come back in
// note after note and keystroke after keystroke: each is typeset and sanitised
// once on its own, and the rendered note takes it in place of a slot that the
// rest of the note, sanitised apart, leaves where it stood.
const FORMULA_SLOTS = /<span class="vel-formula-slot-(\d+)"><\/span>/g;
const ANY_SLOT = /<span class="vel-formula-slot-\d+"><\/span>/;
const sanitizedFormulas = new Map<string, string>();
const FORMULA_LIMIT = 4000;
/** While a note is rendered for sanitising apart: its formulas, sanitised, in order. */
let slotted: string[] | null = null;

function sanitizedFormula(formula: string, displayMode: boolean): string {
  const key = `${displayMode ? 1 : 0}${formula}`;
  let html = sanitizedFormulas.get(key);
  if (html === undefined) {
    html = sanitizeNoteHtml(typeset(formula, displayMode));
    sanitizedFormulas.set(key, html);
    if (sanitizedFormulas.size > FORMULA_LIMIT)
      sanitizedFormulas.delete(sanitizedFormulas.keys().next().value!);
  }
  return html;
}

function formulaHtml(formula: string, displayMode: boolean): string {
  if (!slotted) return typeset(formula, displayMode);
  slotted.push(sanitizedFormula(formula, displayMode));
  return `<span class="vel-formula-slot-${slotted.length - 1}"></span>`;
}

const displayMath: TokenizerAndRendererExtension = {
  name: "displayMath",
  level: "block",
  start: (src) => {
    const i = src.indexOf("$$");
    return i < 0 ? undefined : i;
  },
  tokenizer(src) {
    const m = /^\$\$[ \t]*([\s\S]+?)[ \t]*\$\$[ \t]*(?:\n|$)/.exec(src);
    if (!m) return undefined;
    return { type: "displayMath", raw: m[0], text: m[1]!.trim() };
  },
  renderer: (token) => `${formulaHtml(String(token.text), true)}\n`,
};

const inlineMath: TokenizerAndRendererExtension = {
  name: "inlineMath",
  level: "inline",
  start: (src) => {
    const i = src.indexOf("$");
    return i < 0 ? undefined : i;
  },
  tokenizer(src) {
    const m = /^\$(?![\s$])((?:\\[^\n]|[^\\\n$])+?)(?<!\s)\$(?!\d)/.exec(src);
    if (!m) return undefined;
    return { type: "inlineMath", raw: m[0], text: m[1]! };
  },
  renderer: (token) => formulaHtml(String(token.text), false),
};

const MATH_LINE =
  /^[ \t]*(?:[=＝][ \t]*\S[^\n]*|[^\n]*[=＝][ \t]*|(?:y|f\(x\))[ \t]*[=＝][^\n]*)$/i;
const INDENTED = /^(?: {4}|\t)/;
const PLAIN_RESULT = /^(?:solve|diff|integrate)\s*\(/i;

function mathLineStart(src: string): number | undefined {
  let at = 0;
  for (const line of src.split("\n")) {
    if (!INDENTED.test(line) && MATH_LINE.test(line)) return at;
    at += line.length + 1;
  }
  return undefined;
}

const velMathNote: TokenizerAndRendererExtension = {
  name: "velMathNote",
  level: "block",
  start: mathLineStart,
  tokenizer(src) {
    const m = /^[^\n]*(?:\n|$)/.exec(src);
    const line = m?.[0].replace(/\n$/, "") ?? "";
    if (!m || !line || INDENTED.test(line) || !MATH_LINE.test(line)) return undefined;
    const result = evaluator(line.trim());
    if (!result) return undefined;
    return { type: "velMathNote", raw: m[0], result };
  },
  renderer(token) {
    const r = token.result as MathLineResult;
    const plot = (r.plotPoints?.length ?? 0) >= 2;
    const full = !plot && !PLAIN_RESULT.test(r.expression);
    const formula = full ? `${expressionToLatex(r.expression)} = ${r.resultLatex}` : r.resultLatex;
    const plain = full ? `${r.expression} = ${r.resultText}` : r.resultText;
    return (
      `<div class="vel-math-result"><span class="vel-math-katex">${typeset(formula, false)}</span>` +
      `<span class="vel-math-handwriting">${escapeHtml(plain)}</span>` +
      `${plot ? mathPlotSvg(r.plotPoints!) : ""}</div>\n`
    );
  },
};

const renderer: MarkedExtension["renderer"] = {
  html(token: Tokens.HTML | Tokens.Tag) {
    return escapeHtml(token.text);
  },
  link(token: Tokens.Link) {
    const text = this.parser.parseInline(token.tokens);
    if (!LINK_SCHEME.test(token.href)) return text;
    const title = token.title ? ` title="${escapeHtml(token.title)}"` : "";
    return `<a href="${escapeHtml(token.href)}"${title} target="_blank" rel="noopener noreferrer">${text}</a>`;
  },
  image(token: Tokens.Image) {
    if (!IMAGE_SOURCE.test(token.href)) return escapeHtml(token.text);
    const title = token.title ? ` title="${escapeHtml(token.title)}"` : "";
    return `<img src="${escapeHtml(token.href)}" alt="${escapeHtml(token.text)}"${title} loading="lazy" referrerpolicy="no-referrer">`;
  },
};

function parser(withMathLines: boolean): Marked {
  return new Marked({
    gfm: true,
    breaks: true,
    async: false,
    renderer,
    extensions: withMathLines ? [velMathNote, displayMath, inlineMath] : [displayMath, inlineMath],
  });
}

const plainParser = parser(false);
const mathParser = parser(true);

/** The note's Markdown as HTML, before sanitising (exported for the renderer's own tests). */
export function noteMarkdownToUnsafeHtml(text: string, mathNotes = true): string {
  return (mathNotes ? mathParser : plainParser).parse(text, { async: false });
}

function sanitizedNote(text: string, mathNotes: boolean): string {
  const formulas: string[] = [];
  slotted = formulas;
  let skeleton: string;
  try {
    skeleton = noteMarkdownToUnsafeHtml(text, mathNotes);
  } finally {
    slotted = null;
  }
  // Each slot is taken by its own number: sanitising may move markup about.
  const taken = new Uint8Array(formulas.length);
  let seen = 0;
  const html = sanitizeNoteHtml(skeleton).replace(FORMULA_SLOTS, (slot, n: string) => {
    const i = Number(n);
    if (i >= formulas.length || taken[i]) return slot;
    taken[i] = 1;
    seen++;
    return formulas[i]!;
  });
  // A slot lost or copied by sanitising: the whole note goes through in one piece.
  return seen === formulas.length && !ANY_SLOT.test(html)
    ? html
    : sanitizeNoteHtml(noteMarkdownToUnsafeHtml(text, mathNotes));
}

// Notes re-render on every camera change of their canvas; the texts barely change.
const cache = new Map<string, string>();
const CACHE_LIMIT = 2000;

/** The note's Markdown as sanitised HTML, ready for a document. */
export function renderNoteMarkdown(text: string, mathNotes = true): string {
  const key = `${mathNotes ? 1 : 0}${text}`;
  const hit = cache.get(key);
  if (hit !== undefined) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const html = sanitizedNote(text, mathNotes);
  cache.set(key, html);
  if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  return html;
}

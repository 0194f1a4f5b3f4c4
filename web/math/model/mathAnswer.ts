// The answer record of one maths line and how it is shown: exactly, or as a
// decimal when asked or when the line is a plain division that cannot be
// reduced.
import { cleanLatex, unwrapMathDelimiters } from "./mathText";
import { MAX_LINE_LENGTH } from "./mathTree";

export type MathDisplayFormat = "exact" | "decimal";

export interface PlotPoint {
  readonly x: number;
  readonly y: number;
}

export interface MathAnswer {
  readonly expression: string;
  readonly exactText: string;
  readonly exactLatex: string;
  readonly resultText: string;
  readonly resultLatex: string;
  readonly hasAlternateFormat: boolean;
  readonly decimalText?: string;
  readonly preferDecimalByDefault?: boolean;
  readonly plotPoints?: readonly PlotPoint[];
}

export interface MathAnswerRecord {
  readonly expression: string;
  readonly exactText: string;
  readonly exactLatex?: string;
  readonly decimalText?: string;
  readonly preferDecimalByDefault?: boolean;
  readonly plotPoints?: readonly PlotPoint[];
  readonly preferredFormat?: string;
}

type AnswerFormats = Pick<
  MathAnswer,
  "hasAlternateFormat" | "decimalText" | "preferDecimalByDefault"
>;

/** The format an answer is shown in, given the caller's preferred one. */
export function chooseDisplayFormat(answer: AnswerFormats, format?: string): MathDisplayFormat {
  if (!answer.hasAlternateFormat || !answer.decimalText) return "exact";
  return format === "decimal" || answer.preferDecimalByDefault ? "decimal" : "exact";
}

export function displayedResult(
  answer: AnswerFormats & Pick<MathAnswer, "exactText" | "exactLatex">,
  format?: string,
): { text: string; latex: string } {
  if (chooseDisplayFormat(answer, format) === "decimal") {
    return { text: answer.decimalText!, latex: answer.decimalText! };
  }
  return { text: answer.exactText, latex: answer.exactLatex };
}

export function makeMathAnswer(record: MathAnswerRecord): MathAnswer {
  const exactLatex = record.exactLatex ?? record.exactText;
  const hasAlternateFormat =
    !!record.exactText && !!record.decimalText && record.exactText !== record.decimalText;
  const base = {
    expression: record.expression,
    exactText: record.exactText,
    exactLatex,
    hasAlternateFormat,
    ...(record.decimalText !== undefined ? { decimalText: record.decimalText } : {}),
    ...(record.preferDecimalByDefault !== undefined
      ? { preferDecimalByDefault: record.preferDecimalByDefault }
      : {}),
    ...(record.plotPoints !== undefined ? { plotPoints: record.plotPoints } : {}),
  };
  const shown = displayedResult(base, record.preferredFormat);
  return { ...base, resultText: shown.text, resultLatex: shown.latex };
}

function gcd(a: bigint, b: bigint): bigint {
  let x = a < 0n ? -a : a;
  let y = b < 0n ? -b : b;
  while (y !== 0n) [x, y] = [y, x % y];
  return x;
}

const WRAPPED = /^-?\(([\s\S]*)\)$/;
const DIVISION = /^(-?\d+)\s*\/\s*(\d+)$/;
const FRACTION = /^\\frac\{\s*(-?\d+)\s*\}\{\s*(\d+)\s*\}$/;

// "(a)" and "-(a)" count as wrapped only when their brackets pair with each other.
function wrappedWhole(text: string): string | undefined {
  const m = WRAPPED.exec(text);
  if (!m) return undefined;
  let depth = 0;
  const open = text.indexOf("(");
  for (let i = open; i < text.length; i++) {
    if (text[i] === "(") depth += 1;
    else if (text[i] === ")") depth -= 1;
    if (depth === 0 && i < text.length - 1) return undefined;
  }
  return text.startsWith("-") ? `-${m[1]!.trim()}` : m[1]!.trim();
}

/** True for a plain division of two integers that cannot be reduced, such as 3/4 (but not 6/8). */
export function prefersDecimalByDefault(text: string): boolean {
  if (text.length > MAX_LINE_LENGTH) return false;
  let t = unwrapMathDelimiters(text.replace(/＝/g, "="));
  t = t.replace(/^\s*=/, "").replace(/=\s*$/, "");
  t = cleanLatex(unwrapMathDelimiters(t), false).replace(/−/g, "-").replace(/÷/g, "/").trim();
  for (let inner = wrappedWhole(t); inner !== undefined; inner = wrappedWhole(t)) t = inner;
  const m = DIVISION.exec(t) ?? FRACTION.exec(t);
  if (!m) return false;
  const a = BigInt(m[1]!);
  const b = BigInt(m[2]!);
  return a !== 0n && b > 1n && gcd(a, b) === 1n;
}

// One maths line to its answer: which part of an equals-sign chain to
// evaluate, then a definite integral, a plot, a symbolic call, an exact
// fraction or a floating-point value, in that order.
import { makeMathAnswer, prefersDecimalByDefault, type MathAnswer } from "./mathAnswer";
import { evaluateExact, evaluateNumeric, type Rational } from "./mathEvaluate";
import { formatDecimal, formatMathNode } from "./mathFormat";
import { definiteIntegral, symbolicCall } from "./mathSymbolic";
import { cleanLatex, parseMathExpression, unwrapMathDelimiters } from "./mathText";
import { MAX_LINE_LENGTH, MathError, MathLimitError, num, type MathNode } from "./mathTree";

export interface EquationChoice {
  /** The piece to evaluate; nothing for a line of equals signs only. */
  readonly expression: string | undefined;
  /** The line asks for an answer (it ends with "=", or the piece is not a definition). */
  readonly triggered: boolean;
}

function splitAtEquals(line: string): string[] {
  const pieces: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i]!;
    if (ch === "(" || ch === "[" || ch === "{") depth += 1;
    else if (ch === ")" || ch === "]" || ch === "}") depth -= 1;
    else if (
      ch === "=" &&
      depth === 0 &&
      (i === 0 || !"<>!".includes(line[i - 1]!)) &&
      line[i + 1] !== "="
    ) {
      pieces.push(line.slice(start, i));
      start = i + 1;
    }
  }
  pieces.push(line.slice(start));
  return pieces;
}

const PLAIN_NUMBER = /^[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[-+]?\d+)?$/i;
const SUBSCRIPT = String.raw`(?:_(?:[A-Za-z0-9]+|\{[A-Za-z0-9]+\}))?`;
const GREEK =
  "alpha|beta|gamma|delta|epsilon|varepsilon|zeta|eta|theta|vartheta|iota|kappa|lambda|mu|nu|xi|omicron|pi|varpi|rho|varrho|sigma|varsigma|tau|upsilon|phi|varphi|chi|psi|omega";
const VARIABLE = new RegExp(
  String.raw`^(?:[A-Za-z]${SUBSCRIPT}|\\(?:${GREEK})${SUBSCRIPT}|[α-ωΑ-Ω]${SUBSCRIPT}|[A-Za-z]\s*\(\s*[A-Za-z]\s*\))$`,
);

function isVariableName(text: string): boolean {
  return VARIABLE.test(cleanLatex(text).trim());
}

function hasFiniteValue(text: string): boolean {
  try {
    return Number.isFinite(evaluateNumeric(parseMathExpression(cleanLatex(text))));
  } catch {
    return false;
  }
}

/** Which piece of an equals-sign chain is evaluated, and whether the line asks for it. */
export function splitEquation(line: string): EquationChoice {
  const raw = splitAtEquals(line);
  const triggered = raw[raw.length - 1]!.trim() === "";
  const pieces = raw.map((p) => p.trim()).filter((p) => p !== "");
  if (pieces.length <= 1) return { expression: pieces[0], triggered };
  const last = pieces[pieces.length - 1]!;
  if (triggered) return { expression: last, triggered: true };
  if (pieces.length >= 3) {
    const before = pieces[pieces.length - 2]!;
    const plain = (p: string) => PLAIN_NUMBER.test(p);
    if (plain(last) && !plain(before) && !isVariableName(before)) {
      return { expression: before, triggered: true };
    }
    return { expression: last, triggered: true };
  }
  const [left, right] = pieces as [string, string];
  if (!isVariableName(left) || left.replace(/\s+/g, "") === right.replace(/\s+/g, "")) {
    return { expression: left, triggered: true };
  }
  if (hasFiniteValue(right)) return { expression: right, triggered: true };
  return { expression: left, triggered: false };
}

const PLOT_SAMPLES = 201;

function plotOf(
  line: string,
): { equation: MathNode; points: { x: number; y: number }[] } | undefined {
  // Only "y = …" and "f(x) = …" plot: a left side without y or f need not be parsed.
  if (!/[yf]/.test(line.slice(0, line.indexOf("=")))) return undefined;
  let whole: MathNode;
  try {
    whole = parseMathExpression(cleanLatex(line.replace(/=\s*$/, "")));
  } catch {
    return undefined;
  }
  if (whole.kind !== "binary" || whole.op !== "=") return undefined;
  const { left } = whole;
  const definition =
    (left.kind === "symbol" && left.name === "y") ||
    (left.kind === "call" &&
      left.name === "f" &&
      left.args.length === 1 &&
      left.args[0]!.kind === "symbol" &&
      left.args[0]!.name === "x");
  if (!definition) return undefined;
  const points: { x: number; y: number }[] = [];
  for (let k = 0; k < PLOT_SAMPLES; k++) {
    const x = (k - 100) / 10;
    const y = evaluateNumeric(whole.right, x);
    if (Number.isFinite(y)) points.push({ x, y });
  }
  if (points.length === 0) throw new MathError();
  return { equation: whole, points };
}

function exactAnswer(
  expression: string,
  value: Rational,
  preferDecimal: boolean,
  format: string,
): MathAnswer {
  const { numerator: n, denominator: d } = value;
  if (d === 1n) {
    const digits = n.toString();
    return makeMathAnswer({
      expression,
      exactText: digits,
      decimalText: digits,
      preferredFormat: format,
    });
  }
  return makeMathAnswer({
    expression,
    exactText: `${n}/${d}`,
    exactLatex: `\\frac{${n}}{${d}}`,
    decimalText: formatDecimal(Number(n) / Number(d)),
    preferDecimalByDefault: preferDecimal,
    preferredFormat: format,
  });
}

function nodeAnswer(
  expression: string,
  node: MathNode,
  format: string,
  plotPoints?: MathAnswer["plotPoints"],
): MathAnswer {
  const exactText = formatMathNode(node, false);
  return makeMathAnswer({
    expression,
    exactText,
    exactLatex: formatMathNode(node, true),
    ...(node.kind === "number" ? { decimalText: exactText } : {}),
    ...(plotPoints ? { plotPoints } : {}),
    preferredFormat: format,
  });
}

function exactOrNothing(node: MathNode): Rational | undefined {
  try {
    return evaluateExact(node);
  } catch (err) {
    // Past the engine's bounds a value has no exact form; it is still computed in floating point.
    if (err instanceof MathLimitError) return undefined;
    throw err;
  }
}

/**
 * The answer of one line, or nothing when it asks for none; throws the
 * engine's errors (a MathLimitError names the bound that stopped it).
 */
export function answerMathLine(text: string, format = "exact"): MathAnswer | undefined {
  const trimmed = text.trim();
  if (!trimmed) return undefined;
  if (trimmed.length > MAX_LINE_LENGTH) throw new MathLimitError("line-length");
  const line = unwrapMathDelimiters(trimmed.replace(/＝/g, "="));
  const leadingEquals = /^\s*=/.test(line);
  const choice = splitEquation(leadingEquals ? line.replace(/^\s*=/, "") : line);
  const triggered = choice.triggered || leadingEquals;
  if (choice.expression === undefined) return undefined;
  const expression = unwrapMathDelimiters(choice.expression);
  const cleaned = cleanLatex(expression);

  const integral = definiteIntegral(cleaned);
  if (integral) {
    return integral.kind === "exact"
      ? exactAnswer(expression, integral.value, false, format)
      : nodeAnswer(expression, num(integral.value), format);
  }
  if (!line.includes("=")) return undefined;

  const node = parseMathExpression(cleaned);
  const plot = plotOf(line);
  if (plot) return nodeAnswer(line.replace(/=\s*$/, "").trim(), plot.equation, format, plot.points);
  if (!triggered) return undefined;

  const symbolic = symbolicCall(node);
  if (symbolic) return nodeAnswer(expression, symbolic, format);
  const exact = exactOrNothing(node);
  if (exact) return exactAnswer(expression, exact, prefersDecimalByDefault(expression), format);
  const value = evaluateNumeric(node);
  if (!Number.isFinite(value)) return undefined;
  return nodeAnswer(expression, num(value), format);
}

/** The answer of one maths line in the given display format; nothing on any failure. */
export function evaluateMathLine(text: string, format = "exact"): MathAnswer | undefined {
  try {
    return answerMathLine(text, format);
  } catch {
    return undefined;
  }
}

// Numbers and trees as text: the short decimal of answers, and plain or LaTeX
// renderings of trees that read back as the same expression.
import { PRECEDENCE, UNARY_PRECEDENCE, type MathNode } from "./mathTree";

const SIGNIFICANT_DIGITS = 6;
const SCIENTIFIC_BELOW = 1e-6;
const SCIENTIFIC_FROM = 1e15;
const NODE_DIGITS = 12;

function dropTrailingZeros(text: string): string {
  const e = text.indexOf("e");
  const mantissa = e < 0 ? text : text.slice(0, e);
  const exponent = e < 0 ? "" : text.slice(e);
  if (!mantissa.includes(".")) return text;
  return mantissa.replace(/0+$/, "").replace(/\.$/, "") + exponent;
}

/** An answer's decimal: integers as they are, else 6 decimals or 6 significant digits, zeros dropped. */
export function formatDecimal(value: number): string {
  if (!Number.isFinite(value) || Number.isInteger(value)) return String(value);
  const magnitude = Math.abs(value);
  const text =
    magnitude < SCIENTIFIC_BELOW || magnitude >= SCIENTIFIC_FROM
      ? value.toExponential(SIGNIFICANT_DIGITS - 1)
      : value.toFixed(SIGNIFICANT_DIGITS);
  return dropTrailingZeros(text);
}

function numberText(value: number, latex: boolean): string {
  const text = String(Number(value.toPrecision(NODE_DIGITS)));
  if (!latex) return text;
  return text.replace(/e\+?(-?\d+)$/, "\\times 10^{$1}");
}

function wrap(text: string, latex: boolean): string {
  return latex ? `\\left(${text}\\right)` : `(${text})`;
}

// Plain products are written without a star where they read back the same:
// a number or a closing bracket before a bracket or a one-letter variable.
function joinsDirectly(left: string, right: MathNode, rightText: string): boolean {
  if (!/[\d)]$/.test(left)) return false;
  if (rightText.startsWith("(")) return true;
  const base = right.kind === "binary" && right.op === "^" ? right.left : right;
  return base.kind === "symbol" && base.name.length === 1;
}

/** The tree as plain text or LaTeX; `parent` is the precedence of the enclosing operator. */
export function formatMathNode(node: MathNode, latex: boolean, parent = 0): string {
  switch (node.kind) {
    case "number": {
      const text = numberText(node.value, latex);
      return node.value < 0 && parent > UNARY_PRECEDENCE ? wrap(text, latex) : text;
    }
    case "symbol":
      if (!latex) return node.name;
      return node.name === "pi" ? "\\pi" : node.name.replace(/_/g, "\\_");
    case "negative": {
      const text = `-${formatMathNode(node.value, latex, UNARY_PRECEDENCE + 1)}`;
      return parent > UNARY_PRECEDENCE ? wrap(text, latex) : text;
    }
    case "list":
      return `[${node.items.map((item) => formatMathNode(item, latex)).join(", ")}]`;
    case "call": {
      const args = node.args.map((arg) => formatMathNode(arg, latex)).join(", ");
      if (!latex) return `${node.name}(${args})`;
      if (node.name === "sqrt") return `\\sqrt{${args}}`;
      if (node.name === "abs") return `\\left|${args}\\right|`;
      const name = node.name.length >= 2 ? `\\operatorname{${node.name}}` : node.name;
      return `${name}\\left(${args}\\right)`;
    }
    case "binary": {
      const precedence = PRECEDENCE[node.op];
      let text: string;
      if (latex && node.op === "/") {
        text = `\\frac{${formatMathNode(node.left, true)}}{${formatMathNode(node.right, true)}}`;
        return text;
      }
      const left = formatMathNode(node.left, latex, node.op === "^" ? precedence + 1 : precedence);
      const rightParent = node.op !== "^" ? precedence + 1 : latex ? 0 : precedence;
      const right = formatMathNode(node.right, latex, rightParent);
      switch (node.op) {
        case "^":
          text = latex ? `${left}^{${right}}` : `${left}^${right}`;
          break;
        case "*":
          if (latex) text = `${left} \\cdot ${right}`;
          else text = joinsDirectly(left, node.right, right) ? left + right : `${left}*${right}`;
          break;
        case "/":
          text = `${left}/${right}`;
          break;
        case "%":
          text = latex ? `${left} \\bmod ${right}` : `${left} % ${right}`;
          break;
        default:
          text = `${left} ${node.op} ${right}`;
      }
      return precedence < parent ? wrap(text, latex) : text;
    }
  }
}

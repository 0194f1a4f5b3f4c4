// Symbolic rules over parse trees: a simplifying constructor, polynomials in
// one variable, derivatives, antiderivatives, linear equations and exact
// definite integrals of polynomials.
import { applyBinary, evaluateNumeric, makeRational, type Rational } from "./mathEvaluate";
import { parseMathExpression, cleanLatex } from "./mathText";
import {
  MAX_DEGREE,
  MathError,
  MathLimitError,
  bin,
  call,
  isNumber,
  num,
  sym,
  type BinaryOp,
  type MathNode,
} from "./mathTree";

export function negate(node: MathNode): MathNode {
  if (node.kind === "number") return num(-node.value);
  if (node.kind === "negative") return node.value;
  return { kind: "negative", value: node };
}

/** A binary node with numbers folded and the neutral elements of + - * / ^ dropped. */
export function simplifyBinary(op: BinaryOp, a: MathNode, b: MathNode): MathNode {
  if (a.kind === "number" && b.kind === "number" && op !== "=") {
    const value = applyBinary(op, a.value, b.value);
    if (!Number.isFinite(value)) throw new MathError();
    return num(value);
  }
  switch (op) {
    case "+":
      if (isNumber(b, 0)) return a;
      if (isNumber(a, 0)) return b;
      break;
    case "-":
      if (isNumber(b, 0)) return a;
      if (isNumber(a, 0)) return negate(b);
      break;
    case "*":
      if (isNumber(a, 0) || isNumber(b, 0)) return num(0);
      if (isNumber(a, 1)) return b;
      if (isNumber(b, 1)) return a;
      if (isNumber(a, -1)) return negate(b);
      if (isNumber(b, -1)) return negate(a);
      break;
    case "/":
      if (isNumber(b, 1)) return a;
      break;
    case "^":
      if (isNumber(b, 1)) return a;
      if (isNumber(b, 0)) return num(1);
      break;
    default:
      break;
  }
  return bin(op, a, b);
}

// ---- polynomials -------------------------------------------------------------------

/** Coefficients from power 0 up, without zero top coefficients. */
export type Polynomial = readonly number[];

/** A polynomial whose coefficient left the floating-point range: the whole expression has no answer. */
class NonFiniteCoefficient extends MathError {}

function trim(coefficients: number[]): number[] {
  let end = coefficients.length;
  while (end > 0 && coefficients[end - 1] === 0) end -= 1;
  coefficients.length = end;
  if (coefficients.some((c) => !Number.isFinite(c))) throw new NonFiniteCoefficient();
  return coefficients;
}

export function degreeOf(p: Polynomial): number {
  return Math.max(0, p.length - 1);
}

function add(a: Polynomial, b: Polynomial, sign: 1 | -1): number[] {
  const out: number[] = [];
  for (let i = 0; i < Math.max(a.length, b.length); i++) out.push((a[i] ?? 0) + sign * (b[i] ?? 0));
  return trim(out);
}

function multiply(a: Polynomial, b: Polynomial): number[] {
  if (a.length === 0 || b.length === 0) return [];
  if (degreeOf(a) + degreeOf(b) > MAX_DEGREE) throw new MathLimitError("degree");
  const out = new Array<number>(a.length + b.length - 1).fill(0);
  for (let i = 0; i < a.length; i++) {
    for (let j = 0; j < b.length; j++) out[i + j] = out[i + j]! + a[i]! * b[j]!;
  }
  return trim(out);
}

/** The tree as a polynomial in `variable`; throws when it is none, MathLimitError past degree 64. */
export function toPolynomial(node: MathNode, variable: string): Polynomial {
  if (node.kind === "symbol" && node.name === variable) return [0, 1];
  const constant = evaluateNumeric(node);
  if (Number.isFinite(constant)) return trim([constant]);
  switch (node.kind) {
    case "negative":
      return toPolynomial(node.value, variable).map((c) => -c);
    case "binary": {
      const { op } = node;
      if (op === "+" || op === "-") {
        return add(
          toPolynomial(node.left, variable),
          toPolynomial(node.right, variable),
          op === "+" ? 1 : -1,
        );
      }
      if (op === "*")
        return multiply(toPolynomial(node.left, variable), toPolynomial(node.right, variable));
      if (op === "/") {
        const divisor = evaluateNumeric(node.right);
        if (!Number.isFinite(divisor) || divisor === 0) break;
        return trim(toPolynomial(node.left, variable).map((c) => c / divisor));
      }
      if (op === "^") {
        const k = evaluateNumeric(node.right);
        if (!Number.isInteger(k) || k < 0) break;
        if (k > MAX_DEGREE) throw new MathLimitError("degree");
        const base = toPolynomial(node.left, variable);
        let out: Polynomial = [1];
        for (let i = 0; i < k; i++) out = multiply(out, base);
        return out;
      }
      break;
    }
    default:
      break;
  }
  throw new MathError();
}

function polynomialOrNothing(node: MathNode, variable: string): Polynomial | undefined {
  try {
    return toPolynomial(node, variable);
  } catch (err) {
    if (err instanceof NonFiniteCoefficient) throw err;
    return undefined;
  }
}

/** The degree-1 coefficient of a polynomial of degree at most 1, else NaN. */
export function linearCoefficient(p: Polynomial): number {
  return p.length > 2 ? NaN : (p[1] ?? 0);
}

function power(variable: string, exponent: number): MathNode {
  return simplifyBinary("^", sym(variable), num(exponent));
}

/** The tree of a polynomial from its top power down; in integration mode the term-by-term integral. */
export function fromPolynomial(p: Polynomial, variable: string, integrate = false): MathNode {
  let out: MathNode | undefined;
  for (let i = p.length - 1; i >= 0; i--) {
    const c = p[i]!;
    if (c === 0) continue;
    const size = Math.abs(c);
    let term: MathNode;
    if (integrate) {
      const n = i + 1;
      term =
        size % n === 0
          ? simplifyBinary("*", num(size / n), power(variable, n))
          : simplifyBinary("/", simplifyBinary("*", num(size), power(variable, n)), num(n));
    } else {
      term = i === 0 ? num(size) : simplifyBinary("*", num(size), power(variable, i));
    }
    if (out === undefined) out = c < 0 ? negate(term) : term;
    else out = simplifyBinary(c < 0 ? "-" : "+", out, term);
  }
  return out ?? num(0);
}

function derivativeOf(p: Polynomial): number[] {
  return trim(p.slice(1).map((c, i) => c * (i + 1)));
}

function isConstant(node: MathNode): boolean {
  return Number.isFinite(evaluateNumeric(node));
}

// ---- derivatives -------------------------------------------------------------------

const mul = (a: MathNode, b: MathNode) => simplifyBinary("*", a, b);
const div = (a: MathNode, b: MathNode) => simplifyBinary("/", a, b);
const plus = (a: MathNode, b: MathNode) => simplifyBinary("+", a, b);
const minus = (a: MathNode, b: MathNode) => simplifyBinary("-", a, b);
const pow = (a: MathNode, b: MathNode) => simplifyBinary("^", a, b);

export function differentiate(node: MathNode, variable: string): MathNode {
  const p = polynomialOrNothing(node, variable);
  if (p) return fromPolynomial(derivativeOf(p), variable);
  const d = (n: MathNode) => differentiate(n, variable);
  switch (node.kind) {
    case "negative":
      return negate(d(node.value));
    case "binary": {
      const u = node.left;
      const w = node.right;
      switch (node.op) {
        case "^":
          if (isConstant(w)) return mul(mul(w, pow(u, minus(w, num(1)))), d(u));
          if (isConstant(u) && evaluateNumeric(u) > 0) {
            return mul(mul(node, call("ln", u)), d(w));
          }
          return mul(node, plus(mul(d(w), call("ln", u)), mul(w, div(d(u), u))));
        case "+":
          return plus(d(u), d(w));
        case "-":
          return minus(d(u), d(w));
        case "*":
          return plus(mul(d(u), w), mul(u, d(w)));
        case "/":
          return div(minus(mul(d(u), w), mul(u, d(w))), pow(w, num(2)));
        default:
          break;
      }
      break;
    }
    case "call": {
      if (node.args.length !== 1) break;
      const u = node.args[0]!;
      switch (node.name) {
        case "sin":
          return mul(call("cos", u), d(u));
        case "cos":
          return mul(negate(call("sin", u)), d(u));
        case "tan":
          return div(d(u), pow(call("cos", u), num(2)));
        case "exp":
          return mul(call("exp", u), d(u));
        case "ln":
          return div(d(u), u);
        case "sqrt":
          return div(d(u), mul(num(2), call("sqrt", u)));
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  throw new MathError();
}

// ---- antiderivatives ---------------------------------------------------------------

/** The linear coefficient of `node` in `variable`, or nothing unless it is linear with a finite non-zero slope. */
function slopeOf(node: MathNode, variable: string): number | undefined {
  const p = polynomialOrNothing(node, variable);
  if (!p) return undefined;
  const k = linearCoefficient(p);
  return Number.isFinite(k) && k !== 0 ? k : undefined;
}

export function antiderivative(node: MathNode, variable: string): MathNode {
  const p = polynomialOrNothing(node, variable);
  if (p) return fromPolynomial(p, variable, true);
  const integral = (n: MathNode) => antiderivative(n, variable);
  switch (node.kind) {
    case "negative":
      return negate(integral(node.value));
    case "binary": {
      const u = node.left;
      const w = node.right;
      switch (node.op) {
        case "+":
          return plus(integral(u), integral(w));
        case "-":
          return minus(integral(u), integral(w));
        case "*":
          if (isConstant(u)) return mul(u, integral(w));
          if (isConstant(w)) return mul(w, integral(u));
          break;
        case "/": {
          if (isConstant(w)) return div(integral(u), w);
          const k = slopeOf(w, variable);
          if (isConstant(u) && k !== undefined) {
            return mul(div(u, num(k)), call("ln", call("abs", w)));
          }
          break;
        }
        case "^": {
          const k = slopeOf(u, variable);
          if (!isConstant(w) || k === undefined) break;
          const n = evaluateNumeric(w);
          if (n === -1) return div(call("ln", call("abs", u)), num(k));
          return div(pow(u, plus(w, num(1))), mul(num(k), plus(w, num(1))));
        }
        default:
          break;
      }
      break;
    }
    case "call": {
      if (node.args.length !== 1) break;
      const u = node.args[0]!;
      const k = slopeOf(u, variable);
      if (k === undefined) break;
      switch (node.name) {
        case "sin":
          return div(negate(call("cos", u)), num(k));
        case "cos":
          return div(call("sin", u), num(k));
        case "exp":
          return div(call("exp", u), num(k));
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  throw new MathError();
}

// ---- equations ----------------------------------------------------------------------

/** The root of a linear equation as the equation `variable = root`. */
export function solveLinear(equation: MathNode, variable: string): MathNode {
  if (equation.kind !== "binary" || equation.op !== "=") throw new MathError();
  const p = toPolynomial(bin("-", equation.left, equation.right), variable);
  const a = linearCoefficient(p);
  if (!Number.isFinite(a) || a === 0) throw new MathError();
  const root = -(p[0] ?? 0) / a;
  if (!Number.isFinite(root)) throw new MathError();
  return bin("=", sym(variable), num(root === 0 ? 0 : root));
}

const SYMBOLIC_CALLS = new Set(["diff", "integrate", "solve"]);

/** A whole-expression call of diff, integrate or solve, replaced by its result; nothing for any other tree. */
export function symbolicCall(node: MathNode): MathNode | undefined {
  if (node.kind !== "call" || !SYMBOLIC_CALLS.has(node.name)) return undefined;
  const [f, v] = node.args;
  if (node.args.length !== 2 || v?.kind !== "symbol" || v.name === "pi" || v.name === "e") {
    throw new MathError();
  }
  switch (node.name) {
    case "diff":
      return differentiate(f!, v.name);
    case "integrate":
      return simplifyBinary("+", antiderivative(f!, v.name), sym("C"));
    default:
      return solveLinear(f!, v.name);
  }
}

// ---- definite integrals -------------------------------------------------------------

const BOUND = String.raw`(\{(?:[^{}]|\{[^{}]*\})*\}|[-+]?(?:\d+(?:\.\d*)?|\.\d+)|[A-Za-z]+)`;
const DEFINITE = new RegExp(
  String.raw`^(?:\\int|∫|int)\s*_\s*${BOUND}\s*\^\s*${BOUND}\s*([\s\S]+?)\s*d\s*([A-Za-z])\s*$`,
  "i",
);

export type DefiniteIntegral =
  | { readonly kind: "exact"; readonly value: Rational }
  | { readonly kind: "numeric"; readonly value: number };

function boundValue(text: string): number {
  const inner = text.startsWith("{") ? text.slice(1, -1) : text;
  const value = evaluateNumeric(parseMathExpression(cleanLatex(inner)));
  if (!Number.isFinite(value)) throw new MathError();
  return value;
}

function safeProduct(a: bigint, b: bigint): bigint {
  const product = a * b;
  if (product > BigInt(Number.MAX_SAFE_INTEGER) || product < -BigInt(Number.MAX_SAFE_INTEGER)) {
    throw new RangeError("unsafe");
  }
  return product;
}

function exactIntegral(p: Polynomial, a: number, b: number): Rational | undefined {
  if (![a, b, ...p].every(Number.isSafeInteger)) return undefined;
  try {
    const lo = BigInt(a);
    const hi = BigInt(b);
    let loPower = lo;
    let hiPower = hi;
    let sum = makeRational(0n, 1n);
    for (let i = 0; i < p.length; i++) {
      if (i > 0) {
        loPower = safeProduct(loPower, lo);
        hiPower = safeProduct(hiPower, hi);
      }
      const term = safeProduct(BigInt(p[i]!), hiPower - loPower);
      sum = makeRational(
        sum.numerator * BigInt(i + 1) + term * sum.denominator,
        sum.denominator * BigInt(i + 1),
      );
    }
    return sum;
  } catch (err) {
    if (err instanceof RangeError) return undefined;
    throw err;
  }
}

/** The value of "\int_a^b p(v) dv" for a polynomial p; nothing for a text of another form. */
export function definiteIntegral(text: string): DefiniteIntegral | undefined {
  const m = DEFINITE.exec(text.trim());
  if (!m) return undefined;
  const [, lower, upper, integrand, letter] = m;
  if (letter!.toLowerCase() === "e") throw new MathError();
  const a = boundValue(lower!);
  const b = boundValue(upper!);
  const p = toPolynomial(parseMathExpression(integrand!, letter), letter!);
  const exact = exactIntegral(p, a, b);
  if (exact) return { kind: "exact", value: exact };
  let sum = 0;
  for (let i = 0; i < p.length; i++) sum += (p[i]! * (b ** (i + 1) - a ** (i + 1))) / (i + 1);
  if (!Number.isFinite(sum)) throw new MathError();
  return { kind: "numeric", value: sum };
}

// Values of a parse tree: floating point for everything, and exact reduced
// fractions of arbitrary-precision integers where the tree is made of integer
// literals and the four operations with small integer powers.
import {
  MAX_EXACT_EXPONENT,
  MathError,
  MathLimitError,
  type BinaryOp,
  type MathNode,
} from "./mathTree";

const FUNCTIONS: Readonly<Record<string, (x: number) => number>> = {
  sin: Math.sin,
  cos: Math.cos,
  tan: Math.tan,
  asin: Math.asin,
  acos: Math.acos,
  atan: Math.atan,
  sinh: Math.sinh,
  cosh: Math.cosh,
  tanh: Math.tanh,
  sqrt: Math.sqrt,
  abs: Math.abs,
  exp: Math.exp,
  ln: Math.log,
  log: Math.log10,
  log10: Math.log10,
};

/** One operator on two numbers; "%" keeps the dividend's sign, "=" has no value. */
export function applyBinary(op: BinaryOp, a: number, b: number): number {
  switch (op) {
    case "+":
      return a + b;
    case "-":
      return a - b;
    case "*":
      return a * b;
    case "/":
      return a / b;
    case "%":
      return a % b;
    case "^":
      return a ** b;
    default:
      return NaN;
  }
}

/** Gaussian elimination with the largest pivot of each column. */
export function determinant(matrix: readonly (readonly number[])[]): number {
  const n = matrix.length;
  if (n === 0 || matrix.some((row) => row.length !== n)) throw new MathError();
  const rows = matrix.map((row) => row.slice());
  let product = 1;
  for (let col = 0; col < n; col++) {
    let pivotRow = col;
    for (let r = col + 1; r < n; r++) {
      if (Math.abs(rows[r]![col]!) > Math.abs(rows[pivotRow]![col]!)) pivotRow = r;
    }
    const pivot = rows[pivotRow]![col]!;
    if (pivot === 0) return 0;
    if (pivotRow !== col) {
      [rows[col], rows[pivotRow]] = [rows[pivotRow]!, rows[col]!];
      product = -product;
    }
    product *= pivot;
    const top = rows[col]!;
    for (let r = col + 1; r < n; r++) {
      const row = rows[r]!;
      const factor = row[col]! / pivot;
      for (let c = col; c < n; c++) row[c] = row[c]! - factor * top[c]!;
    }
  }
  return product;
}

function determinantOf(arg: MathNode): number {
  if (arg.kind !== "list") return NaN;
  const matrix = arg.items.map((row) =>
    row.kind === "list" ? row.items.map((item) => evaluateNumeric(item)) : [],
  );
  if (matrix.some((row) => row.some((v) => !Number.isFinite(v)))) return NaN;
  return determinant(matrix);
}

/** The floating-point value; `x` takes the plotting argument when one is given. */
export function evaluateNumeric(node: MathNode, x?: number): number {
  switch (node.kind) {
    case "number":
      return node.value;
    case "symbol":
      if (node.name === "pi") return Math.PI;
      if (node.name === "e") return Math.E;
      if (node.name === "x" && x !== undefined) return x;
      return NaN;
    case "negative":
      return -evaluateNumeric(node.value, x);
    case "binary": {
      if (node.op === "=") return NaN;
      const a = evaluateNumeric(node.left, x);
      const b = evaluateNumeric(node.right, x);
      return Number.isFinite(a) && Number.isFinite(b) ? applyBinary(node.op, a, b) : NaN;
    }
    case "call": {
      if (node.args.length !== 1) return NaN;
      const arg = node.args[0]!;
      if (node.name === "det") return determinantOf(arg);
      const fn = FUNCTIONS[node.name];
      if (!fn) return NaN;
      const v = evaluateNumeric(arg, x);
      return Number.isFinite(v) ? fn(v) : NaN;
    }
    case "list":
      return NaN;
  }
}

export interface Rational {
  readonly numerator: bigint;
  readonly denominator: bigint;
}

const MAGNITUDE_BOUND = 10n ** 150n;

function gcd(a: bigint, b: bigint): bigint {
  let x = a < 0n ? -a : a;
  let y = b < 0n ? -b : b;
  while (y !== 0n) [x, y] = [y, x % y];
  return x;
}

/** A reduced fraction with a positive denominator, both below 10^150. */
export function makeRational(numerator: bigint, denominator: bigint): Rational {
  if (denominator === 0n) throw new MathError();
  let n = numerator;
  let d = denominator;
  if (d < 0n) {
    n = -n;
    d = -d;
  }
  const g = gcd(n, d);
  if (g > 1n) {
    n /= g;
    d /= g;
  }
  if ((n < 0n ? -n : n) >= MAGNITUDE_BOUND || d >= MAGNITUDE_BOUND) {
    throw new MathLimitError("magnitude");
  }
  return { numerator: n, denominator: d };
}

function power(base: Rational, exponent: Rational): Rational | undefined {
  if (exponent.denominator !== 1n) return undefined;
  const k = exponent.numerator;
  if (k < BigInt(-MAX_EXACT_EXPONENT) || k > BigInt(MAX_EXACT_EXPONENT)) {
    throw new MathLimitError("exponent");
  }
  const n = base.numerator ** (k < 0n ? -k : k);
  const d = base.denominator ** (k < 0n ? -k : k);
  return k < 0n ? makeRational(d, n) : makeRational(n, d);
}

// Nothing where a subtree has no exact value; returned, not thrown, as most trees of decimals have none.
function exact(node: MathNode): Rational | undefined {
  switch (node.kind) {
    case "number":
      return node.integerLiteral === undefined
        ? undefined
        : makeRational(BigInt(node.integerLiteral), 1n);
    case "negative": {
      const v = exact(node.value);
      return v && { numerator: -v.numerator, denominator: v.denominator };
    }
    case "binary": {
      if (node.op === "=" || node.op === "%") return undefined;
      const a = exact(node.left);
      if (!a) return undefined;
      const b = exact(node.right);
      if (!b) return undefined;
      switch (node.op) {
        case "+":
          return makeRational(
            a.numerator * b.denominator + b.numerator * a.denominator,
            a.denominator * b.denominator,
          );
        case "-":
          return makeRational(
            a.numerator * b.denominator - b.numerator * a.denominator,
            a.denominator * b.denominator,
          );
        case "*":
          return makeRational(a.numerator * b.numerator, a.denominator * b.denominator);
        case "/":
          return makeRational(a.numerator * b.denominator, a.denominator * b.numerator);
        default:
          return power(a, b);
      }
    }
    default:
      return undefined;
  }
}

/**
 * The exact value, or nothing where the tree has none (decimal literals,
 * symbols, calls, "%"). Throws MathLimitError past an exponent of ±20 or a
 * value of 10^150, and MathError for a zero denominator.
 */
export function evaluateExact(node: MathNode): Rational | undefined {
  return exact(node);
}

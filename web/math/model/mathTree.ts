// The parse tree of one maths line and the errors of the expression engine.
// Every error stays inside the engine: the line's answer is then nothing.

export type BinaryOp = "=" | "+" | "-" | "*" | "/" | "%" | "^";

export type MathNode =
  | { readonly kind: "number"; readonly value: number; readonly integerLiteral?: string }
  | { readonly kind: "symbol"; readonly name: string }
  | { readonly kind: "negative"; readonly value: MathNode }
  | {
      readonly kind: "binary";
      readonly op: BinaryOp;
      readonly left: MathNode;
      readonly right: MathNode;
    }
  | { readonly kind: "call"; readonly name: string; readonly args: readonly MathNode[] }
  | { readonly kind: "list"; readonly items: readonly MathNode[] };

export const PRECEDENCE: Readonly<Record<BinaryOp, number>> = {
  "=": 1,
  "+": 10,
  "-": 10,
  "*": 20,
  "/": 20,
  "%": 20,
  "^": 40,
};
export const UNARY_PRECEDENCE = 30;

export const UNSUPPORTED = "Unsupported math expression";

/** A line, operator or value the engine does not handle. */
export class MathError extends Error {
  constructor(message: string = UNSUPPORTED) {
    super(message);
    this.name = "MathError";
  }
}

export type MathLimit = "line-length" | "exponent" | "magnitude" | "degree";

const LIMIT_MESSAGES: Readonly<Record<MathLimit, string>> = {
  "line-length": "Math line longer than 512 characters",
  exponent: "Exact power with an exponent outside -20..20",
  magnitude: "Exact value reaching 10^150",
  degree: "Polynomial degree above 64",
};

/** One of the bounds that keep every line's work finite. */
export class MathLimitError extends MathError {
  constructor(readonly limit: MathLimit) {
    super(LIMIT_MESSAGES[limit]);
    this.name = "MathLimitError";
  }
}

export const MAX_LINE_LENGTH = 512;
export const MAX_EXACT_EXPONENT = 20;
export const MAX_DEGREE = 64;

export function num(value: number): MathNode {
  return { kind: "number", value };
}

export function sym(name: string): MathNode {
  return { kind: "symbol", name };
}

export function call(name: string, ...args: MathNode[]): MathNode {
  return { kind: "call", name, args };
}

export function bin(op: BinaryOp, left: MathNode, right: MathNode): MathNode {
  return { kind: "binary", op, left, right };
}

export function isNumber(node: MathNode, value?: number): boolean {
  return node.kind === "number" && (value === undefined || node.value === value);
}

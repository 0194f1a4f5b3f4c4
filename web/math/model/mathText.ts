// From a line of typed or recognised maths (plain text or light LaTeX) to a
// parse tree: delimiters off, LaTeX commands cleaned or rewritten into plain
// notation, then tokens and a precedence-climbing parser.
import { MathError, PRECEDENCE, UNARY_PRECEDENCE, type BinaryOp, type MathNode } from "./mathTree";

const DELIMITED = [
  /^\$\$([\s\S]*)\$\$$/,
  /^\$([^$]*)\$$/,
  /^\\\[([\s\S]*)\\\]$/,
  /^\\\(([\s\S]*)\\\)$/,
];

/** The inside of "$$…$$", "$…$", "\[…\]" or "\(…\)" around the whole text, trimmed. */
export function unwrapMathDelimiters(text: string): string {
  const trimmed = text.trim();
  for (const pattern of DELIMITED) {
    const m = pattern.exec(trimmed);
    if (m) return m[1]!.trim();
  }
  return trimmed;
}

// A command counts only when no letter follows it.
const DROPPED = /\\(?:displaystyle|limits|left|right)(?![A-Za-z])/g;
const SPACES = /\\[,!;:](?![A-Za-z])|\\ |\\q?quad(?![A-Za-z])/g;
const WRAPPERS =
  /\\(?:mathrm|mathbf|mathit|mathfrak|mathcal|mathsf|text|operatorname)(?![A-Za-z])\s*\{([^{}]*)\}/g;

/** Strips layout commands and spells operators plainly; joins digits split by spaces unless told not to. */
export function cleanLatex(text: string, joinDigits = true): string {
  if (!text.includes("\\")) return joinDigits ? text.replace(/(\d)[ \t]+(?=\d)/g, "$1") : text;
  let out = text.replace(DROPPED, "").replace(SPACES, " ");
  if (joinDigits) out = out.replace(/(\d)[ \t]+(?=\d)/g, "$1");
  out = out
    .replace(/\\(?:times|cdot)(?![A-Za-z])/g, "*")
    .replace(/\\div(?![A-Za-z])/g, "/")
    .replace(/\\pi(?![A-Za-z])/g, "pi");
  for (let previous = ""; previous !== out;) {
    previous = out;
    out = out.replace(WRAPPERS, "$1");
  }
  return out;
}

const FRAC = /\\frac\s*\{([^{}]*)\}\s*\{([^{}]*)\}/g;
const NAMED = /\\(sqrt|sin|cos|tan|log|ln)\s*\{([^{}]*)\}/g;
const BRACED_POWER = /\^\s*\{([^{}]*)\}/g;
const BARE_NAMED = /\\(sqrt|sin|cos|tan|log|ln)(?=\s*\()/g;

function rewriteLatex(text: string): string {
  let out = text;
  for (let previous = ""; previous !== out;) {
    previous = out;
    out = out
      .replace(FRAC, "(($1)/($2))")
      .replace(NAMED, "$1($2)")
      .replace(BRACED_POWER, "^($1)")
      .replace(BARE_NAMED, "$1");
  }
  return out
    .replace(/−/g, "-")
    .replace(/×/g, "*")
    .replace(/÷/g, "/")
    .replace(/π/g, " pi ")
    .replace(/²/g, "^2")
    .replace(/³/g, "^3");
}

type Token =
  | { readonly type: "number"; readonly text: string }
  | { readonly type: "ident"; readonly text: string }
  | { readonly type: "char"; readonly text: string };

const TOKEN =
  /\s+|((?:\d+(?:\.\d*)?|\.\d+)(?:e[-+]?\d+)?)|([A-Za-z][A-Za-z0-9_]*)|([-+*/^%(),=[\]])/iy;

function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  TOKEN.lastIndex = 0;
  while (TOKEN.lastIndex < text.length) {
    const m = TOKEN.exec(text);
    if (!m) throw new MathError();
    if (m[1] !== undefined) tokens.push({ type: "number", text: m[1] });
    else if (m[2] !== undefined) tokens.push({ type: "ident", text: m[2] });
    else if (m[3] !== undefined) tokens.push({ type: "char", text: m[3] });
  }
  return tokens;
}

class Parser {
  private at = 0;

  constructor(
    private readonly tokens: readonly Token[],
    private readonly implicit: string | undefined,
  ) {}

  parseAll(): MathNode {
    const node = this.expression(0);
    if (this.at !== this.tokens.length) throw new MathError();
    return node;
  }

  private peek(): Token | undefined {
    return this.tokens[this.at];
  }

  private isChar(text: string): boolean {
    const t = this.peek();
    return t?.type === "char" && t.text === text;
  }

  private expect(text: string): void {
    if (!this.isChar(text)) throw new MathError();
    this.at += 1;
  }

  private expression(min: number): MathNode {
    let left = this.primary();
    for (;;) {
      const t = this.peek();
      if (!t) return left;
      let op: BinaryOp;
      let implicitProduct = false;
      if (
        this.implicit !== undefined &&
        ((t.type === "ident" && t.text === this.implicit) || (t.type === "char" && t.text === "("))
      ) {
        op = "*";
        implicitProduct = true;
      } else if (t.type === "char" && t.text in PRECEDENCE) {
        op = t.text as BinaryOp;
      } else {
        return left;
      }
      const precedence = PRECEDENCE[op];
      if (precedence < min) return left;
      if (!implicitProduct) this.at += 1;
      const right = this.expression(op === "^" ? precedence : precedence + 1);
      left = { kind: "binary", op, left, right };
    }
  }

  private list(close: string): MathNode[] {
    const items: MathNode[] = [];
    if (this.isChar(close)) {
      this.at += 1;
      return items;
    }
    for (;;) {
      items.push(this.expression(0));
      if (this.isChar(",")) {
        this.at += 1;
        continue;
      }
      this.expect(close);
      return items;
    }
  }

  private primary(): MathNode {
    const t = this.peek();
    if (!t) throw new MathError();
    this.at += 1;
    if (t.type === "number") {
      const value = Number(t.text);
      return /^\d+$/.test(t.text)
        ? { kind: "number", value, integerLiteral: t.text }
        : { kind: "number", value };
    }
    if (t.type === "ident") {
      if (t.text !== this.implicit && this.isChar("(")) {
        this.at += 1;
        return { kind: "call", name: t.text, args: this.list(")") };
      }
      return { kind: "symbol", name: t.text };
    }
    switch (t.text) {
      case "(": {
        const inner = this.expression(0);
        this.expect(")");
        return inner;
      }
      case "[":
        return { kind: "list", items: this.list("]") };
      case "-":
        return { kind: "negative", value: this.expression(UNARY_PRECEDENCE) };
      case "+":
        return this.expression(UNARY_PRECEDENCE);
      default:
        throw new MathError();
    }
  }
}

/** The parse tree of `text`; with an implicit variable v, "2v" and "3(v+1)" are products. */
export function parseMathExpression(text: string, implicitVariable?: string): MathNode {
  return new Parser(tokenize(rewriteLatex(text)), implicitVariable).parseAll();
}

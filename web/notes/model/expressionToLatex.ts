// A typed maths expression ("2 * sqrt(x)^2") as LaTeX, in one left-to-right
// pass: commands stay, implicit products lose their star, brackets keep a
// stack of what closes them.

const FUNCTIONS = [
  "arcsin",
  "arccos",
  "arctan",
  "sinh",
  "cosh",
  "tanh",
  "sin",
  "cos",
  "tan",
  "sec",
  "csc",
  "cot",
  "exp",
  "log",
  "ln",
];

const TABLE: Readonly<Record<string, string>> = {
  "*": "\\cdot ",
  "×": "\\times ",
  "÷": "\\div ",
  "−": "-",
  "%": "\\bmod ",
  π: "\\pi ",
  "∫": "\\int ",
  "²": "^2",
  "³": "^3",
  "≤": "\\le ",
  "≥": "\\ge ",
};

const KEPT_WITH_ARGUMENT = /^\\(?:operatorname\*?|text|mathrm)\{[^{}]*\}/;
const COMMAND = /^\\(?:operatorname\*|[a-zA-Z]+|.)/;
const FUNCTION = new RegExp(`^(?:${FUNCTIONS.join("|")})`, "i");
const EXPONENT = /^\^\s*([-−+]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[-−+]?\d+)?)/i;
const FACTOR_BEFORE = /(?:[a-zA-Z0-9π)\]}]|\\[a-zA-Z]+\s*)$/;
const FACTOR_AFTER = /^\s*(?:[a-zA-Z]|π|√|\(|\\left\(|\\[a-zA-Z]+)/;
const ENDS_WITH_COMMAND = /\\[a-zA-Z]+$/;

export function expressionToLatex(expression: string): string {
  let out = "";
  const closers: string[] = [];
  let i = 0;
  const src = expression;
  while (i < src.length) {
    const rest = src.slice(i);
    const kept = KEPT_WITH_ARGUMENT.exec(rest) ?? (rest[0] === "\\" ? COMMAND.exec(rest) : null);
    if (kept) {
      out += kept[0];
      i += kept[0].length;
      continue;
    }
    const ch = rest[0]!;
    if (ch === "*" && FACTOR_BEFORE.test(out.trimEnd()) && FACTOR_AFTER.test(rest.slice(1))) {
      // An implicit product: the star goes, a command before it keeps its separation.
      out = out.trimEnd();
      if (ENDS_WITH_COMMAND.test(out)) out += " ";
      i += 1;
      while (src[i] === " ") i += 1;
      continue;
    }
    const sqrt = /^sqrt\(/i.exec(rest);
    if ((sqrt && !/\w$/.test(src.slice(0, i))) || rest.startsWith("√(")) {
      out += "\\sqrt{";
      closers.push("}");
      i += sqrt ? 5 : 2;
      continue;
    }
    if (rest.startsWith("^(")) {
      out += "^{";
      closers.push("}");
      i += 2;
      continue;
    }
    if (ch === "(") {
      out += "(";
      closers.push(")");
      i += 1;
      continue;
    }
    if (ch === ")") {
      out += closers.pop() ?? ")";
      i += 1;
      continue;
    }
    if (ch === "^") {
      const run: string[] = [];
      let j = i;
      let m: RegExpExecArray | null;
      while ((m = EXPONENT.exec(src.slice(j)))) {
        run.push(m[1]!.replace(/−/g, "-"));
        j += m[0].length;
      }
      if (run.length > 0) {
        if (run.length === 1 && /^\d$/.test(run[0]!)) out += `^${run[0]}`;
        else out += run.map((e) => `^{${e}`).join("") + "}".repeat(run.length);
        i = j;
        continue;
      }
    }
    const fn = FUNCTION.exec(rest);
    if (fn && !/[a-zA-Z]$/.test(src.slice(0, i))) {
      out += `\\${fn[0].toLowerCase()}`;
      i += fn[0].length;
      if (/^[a-zA-Z0-9]/.test(src.slice(i))) out += " ";
      continue;
    }
    const word = /^(pi|int)(?![a-zA-Z])/i.exec(rest);
    if (word && !/[a-zA-Z]$/.test(src.slice(0, i))) {
      const isInt = word[1]!.toLowerCase() === "int";
      if (!isInt || /^\s*_/.test(src.slice(i + 3))) {
        out += isInt ? "\\int " : "\\pi ";
        i += word[0].length;
        continue;
      }
    }
    out += TABLE[ch] ?? ch;
    i += 1;
  }
  return out + closers.reverse().join("");
}

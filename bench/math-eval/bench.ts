// 10,000 seeded maths lines through the expression engine and through
// mathjs's `evaluate` (its default floating-point numbers), side by side in
// one Node run: the time per line as a ratio, and how exact each is on the
// rational lines, with sympy (one Python process) as the oracle of ours.
// Aim: below 1× mathjs, and exact on every rational line where mathjs rounds.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { evaluate } from "mathjs";
import { evaluateMathLine } from "../../web/math/model/mathLine";

const LINES = 10_000;
const ROUNDS = 3;

interface Line {
  readonly text: string;
  readonly sympy: string;
  readonly rational: boolean;
}

function generate(): Line[] {
  let seed = 20_260_101;
  const rnd = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32;
  const int = (lo: number, hi: number) => lo + Math.floor(rnd() * (hi - lo + 1));
  const rational = (depth: number): [string, string] => {
    if (depth === 0 || rnd() < 0.3) {
      const kind = int(0, 2);
      if (kind === 0) {
        const n = int(0, 9999);
        return [`${n}`, `Integer(${n})`];
      }
      if (kind === 1) {
        const a = int(1, 999);
        const b = int(1, 999);
        return [`(${a}/${b})`, `(Integer(${a})/${b})`];
      }
      const base = int(2, 12);
      const k = int(-5, 8);
      return [`${base}^(${k})`, `Integer(${base})**(${k})`];
    }
    const [a, sa] = rational(depth - 1);
    const [b, sb] = rational(depth - 1);
    const op = ["+", "-", "*", "/"][int(0, 3)]!;
    if (op === "/" && b === "0") return [`(${a}+${b})`, `(${sa}+${sb})`];
    return [`(${a}${op}${b})`, `(${sa}${op}${sb})`];
  };
  const real = (): string => {
    const fn = ["sqrt", "sin", "cos", "exp", "log10", "tan"][int(0, 5)]!;
    const arg = (int(1, 400) / 100).toFixed(2);
    return `${fn}(${arg})*${["pi", "e", "1.5"][int(0, 2)]}+${(int(-999, 999) / 10).toFixed(1)}`;
  };
  return Array.from({ length: LINES }, () => {
    if (rnd() < 0.6) {
      const [text, sympy] = rational(3);
      return { text, sympy, rational: true };
    }
    return { text: real(), sympy: "", rational: false };
  });
}

function best(run: () => void): number {
  let fastest = Infinity;
  for (let i = 0; i < ROUNDS; i++) {
    const start = performance.now();
    run();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest;
}

/** Whether a double is exactly n/d. */
function floatIsExactly(value: number, n: bigint, d: bigint): boolean {
  if (!Number.isFinite(value)) return false;
  let mantissa = value;
  let exponent = 0;
  while (!Number.isInteger(mantissa)) {
    mantissa *= 2;
    exponent += 1;
  }
  // value = mantissa / 2^exponent
  return BigInt(mantissa) * d === n * 2n ** BigInt(exponent);
}

async function sympyAgrees(cases: { id: number; sympy: string; answer: string | null }[]) {
  const oracle = spawn("python3", ["web/math/model/testdata/sympy_oracle.py"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: oracle.stdout });
  let agreed = 0;
  let seen = 0;
  const done = new Promise<void>((resolve) => {
    lines.on("line", (line) => {
      if ((JSON.parse(line) as { ok: boolean }).ok) agreed += 1;
      if (++seen === cases.length) resolve();
    });
  });
  for (const c of cases) {
    oracle.stdin.write(
      `${JSON.stringify({ id: String(c.id), kind: "exact", sympy: c.sympy, answer: c.answer })}\n`,
    );
  }
  oracle.stdin.end();
  await done;
  return agreed;
}

const lines = generate();
const ourInputs = lines.map((l) => `${l.text}=`);
let sink = 0;
// Warm both up once.
for (const l of ourInputs) sink += evaluateMathLine(l)?.resultText.length ?? 0;
for (const l of lines) sink += Number(evaluate(l.text)) > 0 ? 1 : 0;

const oursMs = best(() => {
  for (const l of ourInputs) sink += evaluateMathLine(l)?.resultText.length ?? 0;
});
const mathjsMs = best(() => {
  for (const l of lines) sink += Number(evaluate(l.text)) > 0 ? 1 : 0;
});

const rationalCases: { id: number; sympy: string; answer: string | null }[] = [];
let mathjsRounded = 0;
let oursExactWhereRounded = 0;
let oursExact = 0;
lines.forEach((l, id) => {
  if (!l.rational) return;
  const answer = evaluateMathLine(`${l.text}=`);
  rationalCases.push({ id, sympy: l.sympy, answer: answer?.exactText ?? null });
  const m = /^(-?\d+)(?:\/(\d+))?$/.exec(answer?.exactText ?? "");
  if (!m) return;
  oursExact += 1;
  const value = Number(evaluate(l.text));
  if (!floatIsExactly(value, BigInt(m[1]!), BigInt(m[2] ?? "1"))) {
    mathjsRounded += 1;
    oursExactWhereRounded += 1;
  }
});
const agreed = await sympyAgrees(rationalCases);

const perLine = (ms: number) => ((ms * 1000) / LINES).toFixed(2);
console.log(`math-eval: ${LINES} lines (${rationalCases.length} rational), best of ${ROUNDS}`);
console.log(
  `  time per line    ours ${perLine(oursMs)} µs   mathjs ${perLine(mathjsMs)} µs   ratio ${(oursMs / mathjsMs).toFixed(2)}× (aim < 1×)`,
);
console.log(
  `  rational lines   ours exact ${oursExact}/${rationalCases.length}, sympy agrees on ${agreed}`,
);
console.log(
  `  mathjs rounds ${mathjsRounded} of them; ours exact on ${oursExactWhereRounded} of those (aim: all)`,
);
if (sink === 0) console.log("(nothing computed)");

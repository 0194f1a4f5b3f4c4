// The expression engine against sympy, in one Python process: a table of
// cases and a seeded generator over integers, decimals, fractions, powers,
// functions, constants, determinants, derivatives, antiderivatives, linear
// equations and definite integrals. A failing case prints its seed.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { describe, expect, it } from "vitest";
import { seeded } from "../../render/testdata/syntheticBoard";
import { evaluateMathLine } from "./mathLine";

type Kind = "exact" | "numeric" | "symbolic" | "integral" | "solve";

interface Case {
  readonly id: string;
  readonly kind: Kind;
  /** The line the engine answers. */
  readonly line: string;
  /** The same in sympy's syntax, for the oracle. */
  readonly sympy: string;
}

const TABLE: Case[] = [
  { id: "t1", kind: "exact", line: "1/3+1/6=", sympy: "Integer(1)/3+Integer(1)/6" },
  { id: "t2", kind: "exact", line: "2^-2=", sympy: "Integer(2)**-2" },
  { id: "t3", kind: "exact", line: "(2/3)^20 - 1/7=", sympy: "(Integer(2)/3)**20-Integer(1)/7" },
  { id: "t4", kind: "numeric", line: "2^0.5=", sympy: "sympy.sqrt(2)" },
  { id: "t5", kind: "numeric", line: "log(7)=", sympy: "log10(7)" },
  { id: "t6", kind: "numeric", line: "-7 % 3 =", sympy: "rem(-7, 3)" },
  { id: "t7", kind: "numeric", line: "7.5 % -2 =", sympy: "rem(Rational('7.5'), -2)" },
  {
    id: "t8",
    kind: "numeric",
    line: "det([[2,1,0],[1,3,4],[0,5,6]])=",
    sympy: "Matrix([[2,1,0],[1,3,4],[0,5,6]]).det()",
  },
  { id: "t9", kind: "symbolic", line: "diff(x^x,x)=", sympy: "sympy.diff(x**x, x)" },
  {
    id: "t10",
    kind: "integral",
    line: "integrate(1/(3*x-2),x)=",
    sympy: "sympy.integrate(1/(3*x-2), x)",
  },
  { id: "t11", kind: "solve", line: "solve(3*x+1=x-5,x)=", sympy: "sympy.Eq(3*x+1, x-5)" },
  {
    id: "t12",
    kind: "exact",
    line: "\\int_{-2}^{3} x^3 - 2x + 1 dx",
    sympy: "sympy.integrate(x**3-2*x+1, (x, -2, 3))",
  },
  {
    id: "t13",
    kind: "numeric",
    line: "\\int_0^{0.5} 3x^2 dx",
    sympy: "sympy.integrate(3*x**2, (x, 0, Rational('0.5')))",
  },
];

function generate(seed: number): Case {
  const r = seeded(seed);
  const int = (lo: number, hi: number) => lo + Math.floor(r() * (hi - lo + 1));
  const pick = <T>(items: readonly T[]) => items[Math.floor(r() * items.length)]!;
  const nonzero = (lo: number, hi: number) => {
    const v = int(lo, hi);
    return v === 0 ? 1 : v;
  };
  const id = `seed ${seed}`;
  // An exact tree over integers, fractions and small powers; ours and sympy's text side by side.
  const exactTerm = (depth: number): [string, string] => {
    if (depth === 0 || r() < 0.3) {
      const choice = int(0, 2);
      if (choice === 0) {
        const n = int(0, 999);
        return [`${n}`, `Integer(${n})`];
      }
      if (choice === 1) {
        const a = int(1, 99);
        const b = int(1, 99);
        return [`(${a}/${b})`, `(Integer(${a})/${b})`];
      }
      const base = nonzero(-9, 9);
      const k = int(-4, 6);
      return [`(${base})^${k < 0 ? `(${k})` : k}`, `Integer(${base})**${k}`];
    }
    const [a, sa] = exactTerm(depth - 1);
    const [b, sb] = exactTerm(depth - 1);
    const op = pick(["+", "-", "*", "/"]);
    if (op === "/" && (sb === "Integer(0)" || b === "0")) return [`(${a}+${b})`, `(${sa}+${sb})`];
    return [`(${a}${op}${b})`, `(${sa}${op}${sb})`];
  };
  const poly = (): [string, string] => {
    const degree = int(1, 4);
    const terms: [string, string][] = [];
    for (let i = degree; i >= 0; i--) {
      const c = int(-9, 9);
      if (c === 0) continue;
      terms.push([`${c}*x^${i}`, `(${c})*x**${i}`]);
    }
    if (terms.length === 0) terms.push(["1", "1"]);
    return [
      terms
        .map((t) => t[0])
        .join("+")
        .replace(/\+-/g, "-"),
      terms.map((t) => t[1]).join("+"),
    ];
  };
  const linear = (): [string, string] => {
    const a = nonzero(-5, 5);
    const b = int(-5, 5);
    return [`(${a}*x+${b})`.replace("+-", "-"), `(${a}*x+${b})`];
  };
  switch (seed % 9) {
    case 0:
    case 1: {
      const [t, s] = exactTerm(3);
      return { id, kind: "exact", line: `${t}=`, sympy: s };
    }
    case 2: {
      const a = (int(1, 9999) / 100).toFixed(2);
      const b = (int(1, 9999) / 1000).toFixed(3);
      const op = pick(["+", "-", "*", "/", "%"]);
      const sympy =
        op === "%"
          ? `rem(Rational('${a}'), Rational('${b}'))`
          : `Rational('${a}')${op}Rational('${b}')`;
      return { id, kind: "numeric", line: `${a}${op}${b}=`, sympy };
    }
    case 3: {
      const fn = pick(["sin", "cos", "tan", "sqrt", "exp", "ln", "log", "atan", "sinh"]);
      const arg = (int(1, 300) / 100).toFixed(2);
      const [constant, sconst] = pick([
        ["pi", "sympy.pi"],
        ["e", "sympy.E"],
      ] as const);
      const shift = int(-9, 9);
      const sfn = { ln: "sympy.log", log: "log10" }[fn] ?? `sympy.${fn}`;
      return {
        id,
        kind: "numeric",
        line: `${fn}(${arg})*${constant}+${shift}=`,
        sympy: `${sfn}(Rational('${arg}'))*${sconst}+(${shift})`,
      };
    }
    case 4: {
      const n = int(2, 4);
      const rows = Array.from({ length: n }, () => Array.from({ length: n }, () => int(-9, 9)));
      const text = JSON.stringify(rows);
      return { id, kind: "numeric", line: `det(${text})=`, sympy: `Matrix(${text}).det()` };
    }
    case 5: {
      const [p, sp] = poly();
      const [l, sl] = linear();
      const shape = int(0, 2);
      if (shape === 0)
        return { id, kind: "symbolic", line: `diff(${p},x)=`, sympy: `sympy.diff(${sp}, x)` };
      if (shape === 1) {
        return {
          id,
          kind: "symbolic",
          line: `diff(sin(${l})*(${p}),x)=`,
          sympy: `sympy.diff(sympy.sin(${sl})*(${sp}), x)`,
        };
      }
      return {
        id,
        kind: "symbolic",
        line: `diff(exp(${l})/(${p}),x)=`,
        sympy: `sympy.diff(sympy.exp(${sl})/(${sp}), x)`,
      };
    }
    case 6: {
      const [p, sp] = poly();
      const [l, sl] = linear();
      const shapes: [string, string][] = [
        [p, sp],
        [`sin(${l})`, `sympy.sin(${sl})`],
        [`cos(${l})`, `sympy.cos(${sl})`],
        [`exp(${l})`, `sympy.exp(${sl})`],
        [`3/${l}`, `3/${sl}`],
        ["", ""],
      ];
      const pickIndex = int(0, shapes.length - 1);
      let [f, sf] = shapes[pickIndex]!;
      if (pickIndex === 5) {
        const k = int(-3, 4);
        f = `${l}^${k < 0 ? `(${k})` : k}`;
        sf = `${sl}**(${k})`;
      }
      return {
        id,
        kind: "integral",
        line: `integrate(${f},x)=`,
        sympy: `sympy.integrate(${sf}, x)`,
      };
    }
    case 7: {
      const a = nonzero(-9, 9);
      let c = int(-9, 9);
      if (c === a) c = a + 1;
      const b = int(-20, 20);
      const d = int(-20, 20);
      return {
        id,
        kind: "solve",
        line: `solve(${a}*x+${b}=${c}*x+${d},x)=`.replace(/\+-/g, "-"),
        sympy: `sympy.Eq(${a}*x+${b}, ${c}*x+${d})`,
      };
    }
    default: {
      const [p, sp] = poly();
      const lo = int(-5, 5);
      const hi = int(-5, 5);
      return {
        id,
        kind: "exact",
        line: `\\int_{${lo}}^{${hi}} ${p} dx`,
        sympy: `sympy.integrate(${sp}, (x, ${lo}, ${hi}))`,
      };
    }
  }
}

const SEEDS = 360;

async function judge(cases: readonly Case[]) {
  const oracle = spawn("python3", ["web/math/model/testdata/sympy_oracle.py"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const answers = new Map<string, { ok: boolean; detail: string }>();
  const lines = createInterface({ input: oracle.stdout });
  const done = new Promise<void>((resolve) => {
    lines.on("line", (line) => {
      const reply = JSON.parse(line) as { id: string; ok: boolean; detail: string };
      answers.set(reply.id, reply);
      if (answers.size === cases.length) resolve();
    });
  });
  for (const c of cases) {
    const answer = evaluateMathLine(c.line);
    oracle.stdin.write(
      `${JSON.stringify({ id: c.id, kind: c.kind, sympy: c.sympy, answer: answer?.exactText ?? null })}\n`,
    );
  }
  oracle.stdin.end();
  await done;
  oracle.kill();
  return answers;
}

describe("the expression engine against sympy", () => {
  it("agrees on the table and on every seeded case", async () => {
    const generated = Array.from({ length: SEEDS }, (_, seed) => generate(seed));
    const cases = [...TABLE, ...generated];
    const answers = await judge(cases);
    const failures = cases
      .filter((c) => !answers.get(c.id)?.ok)
      .map((c) => `${c.id} (${c.kind}) ${c.line}: ${answers.get(c.id)?.detail}`);
    expect(failures, failures.join("\n")).toEqual([]);
    expect(answers.size).toBe(cases.length);
  }, 120_000);
});

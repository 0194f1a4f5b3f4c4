// @vitest-environment jsdom
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import katex from "katex";
import { afterEach, describe, expect, it } from "vitest";
import { expressionToLatex } from "./expressionToLatex";
import { mathPlotSvg } from "./mathPlot";
import {
  configureMathLineEvaluator,
  noteMarkdownToUnsafeHtml,
  renderNoteMarkdown,
} from "./noteMarkdown";
import { fitToLines, lineGap } from "./paperFit";
import { sanitizeNoteHtml } from "./sanitizeNoteHtml";
import { FORMULA, HOSTILE_NOTES } from "./testdata/hostileNotes";

const here = path.dirname(fileURLToPath(import.meta.url));
// Debian's interpreter, where python3-html5lib installs.
const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

/** What html5lib finds unsafe in each fragment. */
export function html5libProblems(fragments: readonly string[]): string[][] {
  const run = spawnSync(PYTHON, [path.join(here, "testdata/check_note_html.py")], {
    input: JSON.stringify(fragments),
    encoding: "utf8",
  });
  if (run.status !== 0) throw new Error(`html5lib check failed: ${run.stderr}`);
  return JSON.parse(run.stdout) as string[][];
}

const stand_in = (line: string) =>
  /^=\s*2 \+ 3 \* 4$/.test(line)
    ? { expression: "2 + 3 * 4", resultText: "14", resultLatex: "14" }
    : undefined;

afterEach(() => configureMathLineEvaluator(null));

function parse(html: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

describe("renderNoteMarkdown", () => {
  it("has a checker that sees what it looks for", () => {
    const [img, link] = html5libProblems([
      '<img src="x" onerror="1">',
      '<a href="javascript:x">a</a>',
    ]);
    expect(new Set(img)).toEqual(new Set(["attribute onerror", "src x"]));
    expect(link).toEqual(["href javascript:x"]);
  });

  it("leaves nothing runnable in a hostile note, and still typesets its formula", () => {
    const outputs = HOSTILE_NOTES.map(([, text]) => renderNoteMarkdown(`${text}\n\n${FORMULA}`));
    const problems = html5libProblems(outputs);
    HOSTILE_NOTES.forEach(([name], i) => {
      expect({ name, problems: problems[i] }).toEqual({ name, problems: [] });
      expect(parse(outputs[i]!).querySelector(".katex"), name).not.toBeNull();
    });
  });

  it("gives what sanitising the whole note in one piece gives", () => {
    configureMathLineEvaluator(stand_in);
    const notes = [
      ...HOSTILE_NOTES.map(([, text]) => `${text}\n\n${FORMULA}`),
      "**粗** $a$ 与 $b$，$a$ 再来\n\n$$\\int_0^1 t\\,dt$$",
      "- $x_1$\n  - [链接 $y$](https://example.com)\n\n> 引用 $\\sqrt{2}$",
      "| $a$ | b |\n|---|---|\n| $c$ | $d$ |",
      "# 标题 $e^{i\\pi}$\n\n![图 $z$](https://example.com/a.png)",
      "= 2 + 3 * 4\n\n$x^2$ 在数学行之后",
      "`$code$` 与 ```\n$$ 不是公式 $$\n```",
      '<span class="vel-formula-slot-0"></span> $q$',
      "$\\text{<b>x</b>}$ $\\color{red}{r}$ $\\frac{",
    ];
    for (const text of notes) {
      const whole = sanitizeNoteHtml(noteMarkdownToUnsafeHtml(text));
      expect(renderNoteMarkdown(text), text).toBe(whole);
      // Twice: the second takes every formula from what the first sanitised.
      expect(renderNoteMarkdown(`${text} `), text).toBe(
        sanitizeNoteHtml(noteMarkdownToUnsafeHtml(`${text} `)),
      );
    }
  });

  it.each([
    [
      "HTML bold stays literal",
      "<b>bold</b>",
      (el: HTMLElement) => {
        expect(el.querySelector("b")).toBeNull();
        expect(el.textContent).toContain("<b>bold</b>");
      },
    ],
    [
      "an https link opens apart without referrer",
      "[site](https://example.com/a)",
      (el: HTMLElement) => {
        const a = el.querySelector("a")!;
        expect(a.getAttribute("href")).toBe("https://example.com/a");
        expect(a.getAttribute("target")).toBe("_blank");
        expect(a.getAttribute("rel")).toBe("noopener noreferrer");
      },
    ],
    [
      "another scheme gives the text alone",
      "[here](ftp://example.com)",
      (el: HTMLElement) => {
        expect(el.querySelector("a")).toBeNull();
        expect(el.textContent?.trim()).toBe("here");
      },
    ],
    [
      "an svg data image gives its alt text",
      "![the alt](data:image/svg+xml;base64,AAAA)",
      (el: HTMLElement) => {
        expect(el.querySelector("img")).toBeNull();
        expect(el.textContent?.trim()).toBe("the alt");
      },
    ],
    [
      "a png data image stays, lazy and without referrer",
      "![p](data:image/png;base64,iVBORw0KGgo=)",
      (el: HTMLElement) => {
        const img = el.querySelector("img")!;
        expect(img.getAttribute("loading")).toBe("lazy");
        expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
      },
    ],
    [
      "two dollar prices stay text",
      "costs $5 and $6 today",
      (el: HTMLElement) => {
        expect(el.querySelector(".katex")).toBeNull();
        expect(el.textContent?.trim()).toBe("costs $5 and $6 today");
      },
    ],
    [
      "x squared between dollars is typeset",
      "area $x^2$ here",
      (el: HTMLElement) => {
        expect(el.querySelector(".katex annotation")?.textContent).toBe("x^2");
      },
    ],
    [
      "display maths spans lines",
      "$$\n\\frac{a}{b}\n$$",
      (el: HTMLElement) => {
        expect(el.querySelector(".katex-display")).not.toBeNull();
      },
    ],
    [
      "an indented maths line is code",
      "    = 2 + 3 * 4",
      (el: HTMLElement) => {
        expect(el.querySelector("pre code")?.textContent).toBe("= 2 + 3 * 4\n");
        expect(el.querySelector(".vel-math-result")).toBeNull();
      },
    ],
  ])("%s", (_name, text, check) => {
    configureMathLineEvaluator(stand_in);
    check(parse(renderNoteMarkdown(text)));
  });

  it("answers a maths line in place with the product as a centred dot", () => {
    configureMathLineEvaluator(stand_in);
    const el = parse(renderNoteMarkdown("= 2 + 3 * 4"));
    const result = el.querySelector(".vel-math-result")!;
    expect(result.querySelector(".vel-math-katex annotation")?.textContent).toMatch(
      /^2 \+ 3 \\cdot\s+4 = 14$/,
    );
    expect(result.querySelector(".vel-math-handwriting")?.textContent).toBe("2 + 3 * 4 = 14");
  });

  it("keeps maths lines as paragraphs when maths notes are off", () => {
    configureMathLineEvaluator(stand_in);
    const el = parse(renderNoteMarkdown("= 2 + 3 * 4", false));
    expect(el.querySelector(".vel-math-result")).toBeNull();
    expect(el.querySelector("p")?.textContent).toBe("= 2 + 3 * 4");
  });

  it("keeps a line the evaluator declines as text", () => {
    expect(parse(renderNoteMarkdown("= 2 + 3 * 4")).querySelector("p")?.textContent).toBe(
      "= 2 + 3 * 4",
    );
  });

  it("shows a plot with a break where the curve jumps", () => {
    const points = [-2, -1, -0.01, 0.01, 1, 2].map((x) => ({ x, y: 1 / x }));
    configureMathLineEvaluator(() => ({
      expression: "plot(1/x)",
      resultText: "1/x",
      resultLatex: "\\frac{1}{x}",
      plotPoints: points,
    }));
    const svg = parse(renderNoteMarkdown("y = 1/x")).querySelector("svg.vel-math-plot")!;
    expect(svg.getAttribute("viewBox")).toBe("0 0 240 96");
    const d = svg.querySelector("path:not(.vel-math-axes)")!.getAttribute("d")!;
    expect(d.match(/M/g)!.length).toBeGreaterThan(1);
  });
});

describe("expressionToLatex", () => {
  it.each([
    ["2 + 3 * 4", "2 + 3 \\cdot  4"],
    ["2*x", "2x"],
    ["sqrt(x+1)", "\\sqrt{x+1}"],
    ["√(2)*π", "\\sqrt{2}\\pi "],
    ["x^(n+1)", "x^{n+1}"],
    ["x^2", "x^2"],
    ["2^3^2", "^{3^{2}}".replace(/^/, "2")],
    ["x^-2", "x^{-2}"],
    ["x^−1.5", "x^{-1.5}"],
    ["sin(x)*cos(x)", "\\sin(x)\\cos(x)"],
    ["sinx", "\\sin x"],
    ["arctan(1)", "\\arctan(1)"],
    ["ln(e)", "\\ln(e)"],
    ["6 ÷ 3 × 2 − 1", "6 \\div  3 \\times  2 - 1"],
    ["7 % 3", "7 \\bmod  3"],
    ["2pi", "2\\pi "],
    ["int_0^1 x", "\\int _0^1 x"],
    ["∫ x", "\\int  x"],
    ["x² + y³", "x^2 + y^3"],
    ["a ≤ b ≥ c", "a \\le  b \\ge  c"],
    ["\\operatorname{sgn}(x)", "\\operatorname{sgn}(x)"],
    ["\\text{if} x", "\\text{if} x"],
    ["\\alpha*x", "\\alpha x"],
    ["2*\\left(x\\right)", "2\\left(x\\right)"],
    ["(1+2", "(1+2)"],
    ["sqrt(2", "\\sqrt{2}"],
    ["exp(2)^2", "\\exp(2)^2"],
  ])("%s → %s, which KaTeX parses", (input, expected) => {
    const latex = expressionToLatex(input);
    expect(latex).toBe(expected);
    expect(() => katex.renderToString(latex, { throwOnError: true })).not.toThrow();
  });
});

describe("paper fit", () => {
  it.each([
    [50, 6],
    [40, -12],
    [28.3, 0],
    [28, 0],
    [10, 18],
  ])("lineGap of %d on spacing 28 is %d", (h, gap) => {
    expect(lineGap(h, 28)).toBeCloseTo(gap, 6);
  });

  it.each([
    [20, "h1", { top: 8, bottom: 0, height: 28 }],
    [30, "heading", { top: 26, bottom: 0, height: 56 }],
    [27, "tall", { top: 14, bottom: 15, height: 56 }],
    [20, "tall", { top: 4, bottom: 4, height: 28 }],
  ] as const)("fitToLines %d as %s", (h, kind, fit) => {
    expect(fitToLines(h, 28, kind)).toEqual(fit);
  });

  it("draws no plot for fewer than two points", () => {
    expect(mathPlotSvg([{ x: 1, y: 1 }])).toBe("");
  });
});

import { describe, expect, it } from "vitest";
import { prefersDecimalByDefault } from "./mathAnswer";
import { evaluateExact, evaluateNumeric } from "./mathEvaluate";
import { formatDecimal, formatMathNode } from "./mathFormat";
import { answerMathLine, evaluateMathLine, splitEquation } from "./mathLine";
import { toPolynomial } from "./mathSymbolic";
import { parseMathExpression } from "./mathText";
import { MathLimitError } from "./mathTree";

describe("evaluateMathLine", () => {
  // [line, format, shown result, exact text, exact LaTeX, decimal]
  it.each([
    ["1/3+1/6=", "exact", "1/2", "1/2", "\\frac{1}{2}", "0.5"],
    ["1/3+1/6=", "decimal", "0.5", "1/2", "\\frac{1}{2}", "0.5"],
    ["3/4=", "exact", "0.75", "3/4", "\\frac{3}{4}", "0.75"],
    ["6/8=", "exact", "3/4", "3/4", "\\frac{3}{4}", "0.75"],
    ["2^-2=", "exact", "1/4", "1/4", "\\frac{1}{4}", "0.25"],
    ["2^21=", "exact", "2097152", "2097152", "2097152", "2097152"],
    ["2^0.5=", "exact", "1.41421356237", "1.41421356237", "1.41421356237", "1.41421356237"],
    ["0.1+0.2=", "exact", "0.3", "0.3", "0.3", "0.3"],
    ["-2^2=", "exact", "-4", "-4", "-4", "-4"],
    ["2^3^2=", "exact", "512", "512", "512", "512"],
    ["sin(pi/2)=", "exact", "1", "1", "1", "1"],
    ["ln(e)=", "exact", "1", "1", "1", "1"],
    ["log(100)=", "exact", "2", "2", "2", "2"],
    ["7 % -3 =", "exact", "1", "1", "1", "1"],
    ["-7 % 3 =", "exact", "-1", "-1", "-1", "-1"],
    ["det([[1,2],[3,4]])=", "exact", "-2", "-2", "-2", "-2"],
    ["diff(x^3,x)=", "exact", "3x^2", "3x^2", "3 \\cdot x^{2}", undefined],
    ["integrate(2*x,x)=", "exact", "x^2 + C", "x^2 + C", "x^{2} + C", undefined],
    ["solve(2*x+4=0,x)=", "exact", "x = -2", "x = -2", "x = -2", undefined],
    ["\\int_0^5 x^2 dx", "exact", "125/3", "125/3", "\\frac{125}{3}", "41.666667"],
    ["∫_{-1}^{2} 3x^2+1 dx", "exact", "12", "12", "12", "12"],
    ["\\int_0^{0.5} 2x dx", "exact", "0.25", "0.25", "0.25", "0.25"],
    ["x = 3+4", "exact", "7", "7", "7", "7"],
    ["3+4 = 7", "exact", "7", "7", "7", "7"],
    ["$\\frac{1}{3}+\\frac{1}{6}$=", "exact", "1/2", "1/2", "\\frac{1}{2}", "0.5"],
    ["= 2 + 3 \\times 4", "exact", "14", "14", "14", "14"],
    ["1/3 + 1/6 ＝", "exact", "1/2", "1/2", "\\frac{1}{2}", "0.5"],
    // The mends: zero polynomials are 0, zero top coefficients are trimmed.
    ["diff(5,x)=", "exact", "0", "0", "0", "0"],
    ["integrate(0,x)=", "exact", "C", "C", "C", undefined],
    ["solve(x^2-x^2+2*x=4,x)=", "exact", "x = 2", "x = 2", "x = 2", undefined],
    ["diff(x^2-x^2,x)=", "exact", "0", "0", "0", "0"],
  ])("%s (%s) shows %s", (line, format, shown, exactText, exactLatex, decimal) => {
    const answer = evaluateMathLine(line, format)!;
    expect(answer).toBeDefined();
    expect(answer.resultText).toBe(shown);
    expect(answer.exactText).toBe(exactText);
    expect(answer.exactLatex).toBe(exactLatex);
    expect(answer.decimalText).toBe(decimal);
    expect(answer.hasAlternateFormat).toBe(decimal !== undefined && decimal !== exactText);
  });

  it.each([
    ["1/0="],
    ["0^-1="],
    ["det([[1,2],[3]])="],
    ["integrate(2x,x)="],
    ["solve(x^2=4,x)="],
    ["x = y+1"],
    ["3 + 4"],
    ["   "],
    ["9^9^9="],
    ["5!="],
    ["\\int_0^1 \\int_0^1 x dx dx"],
    ["\\int_0^1 e^2 de"],
    // A coefficient past the floating-point range is no answer, never "Infinity·x".
    ["diff(1e308*10*x,x)="],
    ["solve(1e308*10*x=1,x)="],
    ["diff(y,x)="],
  ])("%s gives nothing", (line) => {
    expect(evaluateMathLine(line)).toBeUndefined();
  });

  it("plots a function definition on 201 points from -10 to 10, leaving out the undefined ones", () => {
    const square = evaluateMathLine("y = x^2")!;
    expect(square.plotPoints).toHaveLength(201);
    expect(square.plotPoints![0]).toEqual({ x: -10, y: 100 });
    expect(square.plotPoints![200]).toEqual({ x: 10, y: 100 });
    expect(square.resultLatex).toBe("y = x^{2}");
    const reciprocal = evaluateMathLine("f(x) = 1/x")!;
    expect(reciprocal.plotPoints).toHaveLength(200);
    expect(reciprocal.plotPoints!.some((p) => p.x === 0)).toBe(false);
  });

  it("names each limit that stops a line, and answers nothing past it", () => {
    const limitOf = (run: () => unknown) => {
      try {
        run();
      } catch (err) {
        return err instanceof MathLimitError ? err.limit : String(err);
      }
      return "no error";
    };
    const tenTo = (k: number) => `(10^10)^${k / 10}`;
    expect(limitOf(() => answerMathLine(`${"1+".repeat(256)}=`))).toBe("line-length");
    expect(evaluateMathLine(`${"1+".repeat(256)}=`)).toBeUndefined();
    expect(answerMathLine(`${"1+".repeat(255)}1=`)?.resultText).toBe("256");
    expect(limitOf(() => evaluateExact(parseMathExpression("2^21")))).toBe("exponent");
    expect(limitOf(() => evaluateExact(parseMathExpression("2^-21")))).toBe("exponent");
    expect(evaluateExact(parseMathExpression("2^20"))).toEqual({
      numerator: 1048576n,
      denominator: 1n,
    });
    expect(limitOf(() => evaluateExact(parseMathExpression(tenTo(150))))).toBe("magnitude");
    expect(limitOf(() => evaluateExact(parseMathExpression(`1/${tenTo(150)}`)))).toBe("magnitude");
    expect(evaluateExact(parseMathExpression(`${tenTo(140)}*999999999`))?.numerator).toBe(
      999999999n * 10n ** 140n,
    );
    // Past 10^150 the value is still computed, in floating point.
    expect(evaluateMathLine(`${tenTo(150)}=`)?.resultText).toBe("1e+150");
    expect(limitOf(() => toPolynomial(parseMathExpression("x^65"), "x"))).toBe("degree");
    expect(limitOf(() => toPolynomial(parseMathExpression("x^33*x^32"), "x"))).toBe("degree");
    expect(toPolynomial(parseMathExpression("x^64"), "x")).toHaveLength(65);
    expect(evaluateMathLine("\\int_0^1 x^65 dx")).toBeUndefined();
  });
});

describe("splitEquation", () => {
  it.each([
    ["1+2=", "1+2", true],
    ["a = b = 3 =", "3", true],
    ["3+4 = 7", "3+4", true],
    ["x = 3+4", "3+4", true],
    ["x = y+1", "x", false],
    ["x = x", "x", true],
    ["2*3 = 6 = 6", "6", true],
    ["x = 2*3 = 6", "2*3", true],
    ["a_1 = 2 = 6", "6", true],
    ["\\alpha = 2*3", "2*3", true],
    ["f(x) = 2*3", "2*3", true],
    ["a <= b", "a <= b", false],
    ["a != b =", "a != b", true],
    ["f(a=1) =", "f(a=1)", true],
    ["=", undefined, true],
  ])("%s evaluates %s", (line, expression, triggered) => {
    expect(splitEquation(line)).toEqual({ expression, triggered });
  });
});

describe("formatDecimal", () => {
  it.each([
    [0.5, "0.5"],
    [1 / 3, "0.333333"],
    [1.5e-7, "1.5e-7"],
    [1e15 + 0.5, "1e+15"],
    [2.5e15, "2500000000000000"],
    [-2 / 3, "-0.666667"],
    [0.1 + 0.2, "0.3"],
    [12.000001, "12.000001"],
    [Infinity, "Infinity"],
    [42, "42"],
  ])("%s is written %s", (value, text) => {
    expect(formatDecimal(value)).toBe(text);
  });
});

describe("prefersDecimalByDefault", () => {
  it.each([
    ["3/4", true],
    ["6/8", false],
    ["-3 / 4", true],
    ["(3/4)", true],
    ["-(3/4)=", true],
    ["\\frac{3}{4}", true],
    ["\\frac{-3}{4}", true],
    ["$3/4$", true],
    ["3/1", false],
    ["0/5", false],
    ["1/3+1/6", false],
    ["(1)/(3)", false],
    ["3.0/4", false],
    [`${"(".repeat(300)}3/4${")".repeat(300)}`, false],
  ])("%s: %s", (text, expected) => {
    expect(prefersDecimalByDefault(text)).toBe(expected);
  });
});

describe("formatMathNode", () => {
  it.each([
    "3*x^2 + 2*x - 1",
    "-(x+1)^2",
    "(-2)^x",
    "2^3^2",
    "(2^3)^2",
    "x - (x - 1)",
    "x/(x*2)",
    "(x+1)*(x-1)",
    "sin(x)*cos(2*x)",
    "2*pi*x",
    "2*-x",
    "x % 3 + 1",
    "sqrt(abs(x)) / ln(x + 1)",
    "1.5e-7 * x",
    "exp(-x^2)",
  ])("%s renders as text that parses to the same value", (text) => {
    const node = parseMathExpression(text);
    const rendered = formatMathNode(node, false);
    const again = parseMathExpression(rendered, "x");
    for (const x of [-1.5, 0.5, 2, 3.25]) {
      const expected = evaluateNumeric(node, x);
      if (Number.isNaN(expected)) expect(evaluateNumeric(again, x)).toBeNaN();
      else expect(evaluateNumeric(again, x)).toBeCloseTo(expected, 9);
    }
  });

  it.each([
    ["3*x^2", "3 \\cdot x^{2}"],
    ["1/(x+1)", "\\frac{1}{x + 1}"],
    ["sqrt(x)", "\\sqrt{x}"],
    ["abs(x)", "\\left|x\\right|"],
    ["sin(x)", "\\operatorname{sin}\\left(x\\right)"],
    ["a_b + pi", "a\\_b + \\pi"],
    ["x % 2", "x \\bmod 2"],
    ["(x+1)*2", "\\left(x + 1\\right) \\cdot 2"],
    ["1.5e-7", "1.5\\times 10^{-7}"],
    ["1e150", "1\\times 10^{150}"],
  ])("%s in LaTeX is %s", (text, latex) => {
    expect(formatMathNode(parseMathExpression(text), true)).toBe(latex);
  });
});

import { describe, expect, it } from "vitest";
import { pointsBounds } from "../../ink/strokeBounds";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import { synthesizeAnswerStrokes, toWritableText, replaceMultiplication } from "./answerSynthesis";
import { detectEqualsSign, gatherExpressionStrokes } from "./equalsSign";
import {
  classifyGlyph,
  groupGlyphs,
  recognitionTemplates,
  recognizeExpression,
  unionBox,
} from "./glyphRecognizer";
import { glyphShapes, glyphVariants, parseGlyphShape } from "./glyphShapes";
import { strokesOfShape, writeText } from "./testdata/handwriting";
import { heldOutAccuracy, lineAccuracy, templateAccuracy } from "./testdata/perturb";

const NARROW = new Set([".", "·", "i", "l", ",", "j", "1", "I", "[", "]", "(", ")"]);
const WIDE = new Set(["m", "w", "M", "∞", "√"]);
const DIGITS_ETC = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZbdfhklt[]/()";
const X_HEIGHT = "acemnorsuvwxz";

function extent(c: string): [number, number] {
  if (DIGITS_ETC.includes(c)) return c === "4" ? [0.03, 1] : [0, 1];
  if (X_HEIGHT.includes(c)) return [0.42, 1];
  const table: Record<string, [number, number]> = {
    g: [0.42, 1.25],
    p: [0.42, 1.25],
    q: [0.42, 1.25],
    y: [0.42, 1.25],
    j: [0.21, 1.25],
    i: [0.22, 1],
    "+": [0.18, 0.82],
    "*": [0.22, 0.78],
    "-": [0.5, 0.5],
    "·": [0.5, 0.5],
    "=": [0.38, 0.62],
    "^": [0.1, 0.43],
    "√": [0.04, 0.97],
    π: [0.35, 0.98],
    "∞": [0.319, 0.689],
    ",": [0.925, 1.13],
    ".": [0.99, 0.99],
  };
  return table[c]!;
}

describe("glyph tables", () => {
  const chars = Object.keys(glyphShapes);
  it("hold 78 shapes and 72 templates", () => {
    expect(chars).toHaveLength(78);
    expect(recognitionTemplates).toHaveLength(72);
  });
  it.each(chars)("%s lies within its extents and width class", (c) => {
    const pts = glyphShapes[c]!.flat();
    const xs = pts.map(([x]) => x);
    const ys = pts.map(([, y]) => y);
    const [top, bottom] = extent(c);
    const round = (v: number) => (v >= 0.4 && v <= 0.43 && X_HEIGHT.includes(c) ? 0.42 : v);
    // The hand-drawn base shapes sit within a few hundredths of their lines.
    expect(Math.abs(round(Math.min(...ys)) - top)).toBeLessThanOrEqual(0.035);
    expect(Math.abs(Math.max(...ys) - bottom)).toBeLessThanOrEqual(0.035);
    expect(Math.min(...xs)).toBeGreaterThanOrEqual(0);
    expect(Math.min(...xs)).toBeLessThanOrEqual(0.035);
    const w = Math.max(...xs);
    if (c === "W") expect(w).toBe(1);
    else if (WIDE.has(c)) expect(w).toBeGreaterThanOrEqual(0.85);
    else if (NARROW.has(c)) expect(w).toBeLessThanOrEqual(0.34);
    else if (!"-".includes(c)) {
      expect(w).toBeGreaterThanOrEqual(0.38);
      expect(w).toBeLessThanOrEqual(0.88);
    }
  });
});

let serial = 0;

const line = (pts: [number, number][], id: string) =>
  makeStroke({
    id,
    points: pts.map(([x, y]) => point(x, y)),
    bbox: pointsBounds(pts.map(([x, y]) => point(x, y))),
  });

describe("the on-device recognizer", () => {
  it.each([
    [
      "two crossing bars",
      [
        [
          [0, 20],
          [40, 20],
        ],
        [
          [20, 0],
          [20, 40],
        ],
      ],
      "+",
      1,
    ],
    [
      "a tall upright stroke",
      [
        [
          [10, 0],
          [12, 40],
        ],
      ],
      "1",
      0.94,
    ],
    [
      "a stroke leaning -0.8",
      [
        [
          [32, 0],
          [0, 40],
        ],
      ],
      "/",
      0.94,
    ],
    [
      "a stroke leaning -0.36",
      [
        [
          [14.4, 0],
          [0, 40],
        ],
      ],
      "/",
      0.94,
    ],
    [
      "a stroke leaning -0.33",
      [
        [
          [13.2, 0],
          [0, 40],
        ],
      ],
      "/",
      0.94,
    ],
    [
      "a stroke leaning -0.3",
      [
        [
          [12, 0],
          [0, 40],
        ],
      ],
      "1",
      0.94,
    ],
  ] as const)("reads %s by geometry", (_, paths, char, confidence) => {
    const strokes = paths.map((p, i) => line(p as unknown as [number, number][], `g${i}`));
    const seg = groupGlyphs(strokes);
    expect(classifyGlyph(seg.groups[0]!, 40)).toEqual({ char, confidence });
  });

  // Shapes a raster alone confuses once slanted: the stem and bar of a "4"
  // against a "9"'s loop and stem, the top bar of a "7" against a "/".
  it.each([
    ["an open-top 4", "0.06,0.03 0,0.6 0.62,0.6 / 0.48,0.03 0.48,1", 0.13, 0.85, "4"],
    ["a closed 4", "0.39,0.03 0.01,0.62 0.66,0.62 / 0.48,0.06 0.47,1", 0.26, 0.85, "4"],
    ["a 4 whose stem starts low", "0.36,0.03 0,0.66 0.66,0.66 / 0.5,0.36 0.5,1", -0.26, 1, "4"],
    ["a 9 with its own stem", glyphVariants["9"]![0]!, 0.13, 1, "9"],
    ["a plus with a short bar", "0,0.5 0.63,0.5 / 0.31,0.18 0.31,0.82", 0.26, 1, "+"],
    ["a 7", "0,0.02 0.66,0.01 0.44,0.36 0.29,0.72 0.2,1", 0.26, 0.85, "7"],
    ["a crossed 7", "0,0.02 0.62,0.02 0.34,1 / 0.18,0.52 0.58,0.5", -0.26, 1, "7"],
    ["a 3 with a flat top", glyphVariants["3"]![0]!, 0.26, 0.85, "3"],
    ["a 1 with a long flag", "0,0.3 0.24,0 0.24,1", 0.13, 1.15, "1"],
    ["a slash", "0.58,0.02 0,1", 0.13, 1, "/"],
    // A flagged "1" against ")" and "2", brackets against "2", "3" and "/".
    ["a flagged 1 leaning back", "0,0.22 0.26,0 0.26,1", -0.26, 1, "1"],
    ["a flagged 1 leaning forward", "0,0.22 0.26,0 0.26,1", 0.26, 1.15, "1"],
    ["a 1 with flag and foot", "0.02,0.18 0.2,0 0.2,1 / 0.06,1 0.34,1", 0.26, 1, "1"],
    ["a shallow (", "0.34,0 0.14,0.22 0.04,0.48 0,0.74 0.06,1", 0.26, 1.15, "("],
    ["a slanted )", "0,0 0.17,0.19 0.25,0.4 0.27,0.61 0.18,0.83 0.025,1", 0.26, 1, ")"],
    [") leaning back", "0.02,0 0.16,0.12 0.26,0.34 0.3,0.6 0.24,0.84 0.1,1", -0.26, 1.15, ")"],
    [
      "a slanted 2",
      "0,0.2 0.09,0.07 0.26,0 0.45,0.03 0.57,0.15 0.57,0.29 0.48,0.44 0.31,0.62 0.04,0.91 0,1 0.63,0.98",
      0.26,
      1.15,
      "2",
    ],
    ["a 7 with a hooked top", glyphVariants["7"]![1]!, -0.26, 1, "7"],
    ["a bent slash", "0.64,0 0.34,0.48 0.02,1", -0.26, 1, "/"],
    ["a minus drifting down", "0,0.5 0.3,0.52 0.58,0.53", 0, 1, "-"],
  ] as const)("tells %s by its strokes", (_, shape, slant, aspect, char) => {
    const upright = typeof shape === "string" ? parseGlyphShape(shape) : shape;
    const paths = upright.map((path) =>
      path.map(([x, y]) => [(x + (0.5 - y) * slant) * aspect, y] as const),
    );
    const strokes = strokesOfShape(paths, { x: 0, y: 0 }, 40, () => `k${serial++}`);
    const box = strokes.map((st) => pointsBounds(st.points)).reduce((a, b) => unionBox(a, b));
    const group = { box, paths: strokes.map((st) => st.points), strokes };
    expect(classifyGlyph(group, 40)?.char).toBe(char);
  });

  it.each(["12+30", "3.14", "42", "7*8-9", "(1+2)/3", "1234567890"])(
    "reads the written %s",
    (text) => {
      expect(recognizeExpression(writeText(text)).expression).toBe(text);
    },
  );

  it("joins the dots of i and j to their stems", () => {
    for (const c of ["i", "j"]) expect(groupGlyphs(writeText(c)).groups).toHaveLength(1);
  });

  it.each([
    [
      "a fraction",
      () => [
        ...writeText("12", { x: 0, y: -45 }),
        line(
          [
            [-5, 0],
            [90, 0],
          ],
          "bar",
        ),
        ...writeText("34", { x: 0, y: 10 }),
      ],
    ],
    [
      "an integral with limits",
      () => [
        ...strokesOfShape(
          [
            [
              [40, 0],
              [30, 0.05],
              [25, 0.5],
              [20, 0.95],
              [10, 1],
            ].map(([x, y]) => [x! / 100, y!]),
          ] as never,
          { x: 0, y: 0 },
          100,
          () => "int",
        ),
        ...writeText("1", { x: 42, y: -5, cap: 20 }),
        ...writeText("0", { x: 42, y: 90, cap: 20 }),
        ...writeText("2", { x: 60, y: 30, cap: 40 }),
      ],
    ],
    ["two rows", () => [...writeText("12", { y: 0 }), ...writeText("34", { y: 50 })]],
    ["65 groups", () => writeText("1".repeat(65))],
  ])("finds %s complex", (_, make) => {
    const r = recognizeExpression(make());
    expect(r.expression).toBeNull();
    expect(r.isComplex).toBe(true);
  });

  it("reads nothing where no template comes within 1.7 (two far dabs)", () => {
    const dabs = [line([[0, 0]], "d1"), line([[40, 40]], "d2")];
    const group = {
      box: { minX: 0, minY: 0, maxX: 40, maxY: 40 },
      paths: dabs.map((d) => d.points),
      strokes: dabs,
    };
    expect(classifyGlyph(group, 40)).toBeNull();
  });
});

describe("equals signs", () => {
  const bar = (id: string, x: number, y: number, w = 30) =>
    line(
      [
        [x, y],
        [x + w / 2, y],
        [x + w, y],
      ],
      id,
    );
  const formula = () => writeText("12+3", { x: 0, y: 0, idPrefix: "f" });
  const cases: [string, () => ReturnType<typeof bar>[], boolean][] = [
    ["a plain pair", () => [bar("a", 200, 15), bar("b", 200, 25)], true],
    [
      "a division sign (dots)",
      () => [
        bar("a", 200, 15),
        line(
          [
            [214, 6],
            [215, 6],
          ],
          "dot",
        ),
        bar("b", 200, 25),
      ],
      false,
    ],
    ["a third bar", () => [bar("a", 200, 15), bar("c", 200, 20), bar("b", 200, 25)], false],
    [
      "crossing bars",
      () => [
        line(
          [
            [200, 12],
            [230, 28],
          ],
          "a",
        ),
        line(
          [
            [200, 28],
            [230, 12],
          ],
          "b",
        ),
      ],
      false,
    ],
    ["lengths 3.3× apart", () => [bar("a", 200, 15, 33), bar("b", 200, 25, 9.5)], false],
    [
      "a touching stroke",
      () => [
        bar("a", 200, 15),
        line(
          [
            [231, 10],
            [240, 30],
          ],
          "t",
        ),
        bar("b", 200, 25),
      ],
      false,
    ],
    [
      "four strokes between",
      () => [
        bar("a", 200, 15),
        ...[0, 1, 2, 3].map((i) =>
          line(
            [
              [300 + i * 20, 0],
              [305 + i * 20, 40],
            ],
            `m${i}`,
          ),
        ),
        bar("b", 200, 25),
      ],
      true,
    ],
    [
      "five strokes between",
      () => [
        bar("a", 200, 15),
        ...[0, 1, 2, 3, 4].map((i) =>
          line(
            [
              [300 + i * 20, 0],
              [305 + i * 20, 40],
            ],
            `m${i}`,
          ),
        ),
        bar("b", 200, 25),
      ],
      false,
    ],
  ];
  it.each(cases)("%s", (_, make, found) => {
    const strokes = [...formula(), ...make()];
    expect(detectEqualsSign(strokes, "b") !== null).toBe(found);
  });

  it("gathers the formula and leaves out far strokes", () => {
    const f = formula();
    const far = [
      ...writeText("9", { x: 0, y: 300, idPrefix: "below" }),
      ...writeText("8", { x: -700, y: 0, idPrefix: "left" }),
    ];
    const strokes = [...far, ...f, bar("a", 200, 15), bar("b", 200, 25)];
    const box = detectEqualsSign(strokes, "b")!;
    expect(gatherExpressionStrokes(strokes, box).map((s) => s.id)).toEqual(f.map((s) => s.id));
  });
});

describe("answers written by hand", () => {
  const equals = { minX: 200, minY: 15, maxX: 230, maxY: 25 };
  const brush = makeStroke().brush;
  const write = (text: string, seed = "s") =>
    synthesizeAnswerStrokes(text, equals, brush, "board:t" as never, "tool:gel", {
      expressionStrokes: writeText("12+30"),
      seed,
      now: 5,
    });

  it("writes the same points for one seed", () => {
    const points = (s: ReturnType<typeof write>) => s.map((st) => st.points);
    expect(points(write("42"))).toEqual(points(write("42")));
  });

  it.each([
    ["2*x", "2x"],
    ["2*sin(x)", "2 sin(x)"],
    ["3*4", "3·4"],
  ])("writes %s as %s", (text, shown) => {
    expect(replaceMultiplication(toWritableText(text))).toBe(shown);
  });

  it("raises a small exponent", () => {
    const strokes = write("x^2");
    const x = strokes.slice(0, 2).map((s) => s.bbox);
    const two = strokes[2]!.bbox;
    const xHeight = Math.max(...x.map((b) => b.maxY)) - Math.min(...x.map((b) => b.minY));
    expect(two.maxY).toBeLessThan(Math.max(...x.map((b) => b.maxY)) - 0.2 * xHeight);
  });

  it("stacks -1/2 over a bar after the minus", () => {
    const strokes = write("-1/2");
    expect(strokes).toHaveLength(4);
    const [minus, one, bar, two] = strokes.map((s) => s.bbox);
    expect(minus!.maxX).toBeLessThan(bar!.minX);
    expect(one!.maxY).toBeLessThan(bar!.minY);
    expect(two!.minY).toBeGreaterThan(bar!.maxY);
  });

  it("writes nothing for a character without a shape", () => {
    expect(write("42中")).toEqual([]);
  });

  it.each(["42", "3.14"])("writes %s legibly for the recognizer", (text) => {
    expect(recognizeExpression(write(text)).expression).toBe(text);
  });
});

describe("recognition accuracy floor (fixed seeds; the benchmark reports the figures)", () => {
  it("keeps every class, the held-out hand and whole lines above the floor", () => {
    const reports = templateAccuracy(7, 24);
    for (const r of reports) expect(r.correct / r.count, r.char).toBeGreaterThanOrEqual(0.92);
    const held = heldOutAccuracy(9, 24);
    const share = (rs: typeof held) =>
      rs.reduce((n, r) => n + r.correct, 0) / rs.reduce((n, r) => n + r.count, 0);
    expect(share(held)).toBeGreaterThanOrEqual(0.87);
    expect(lineAccuracy(8, 120)).toBeGreaterThanOrEqual(0.85);
  });
});

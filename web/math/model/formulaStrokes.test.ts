import { describe, expect, it } from "vitest";
import type { Stroke } from "../../core/stroke";
import { pointsBounds } from "../../ink/strokeBounds";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import { detectEqualsSign, gatherExpressionStrokes } from "./equalsSign";
import { FormulaStrokeIndex, formulaStrokesOf, type FormulaStrokes } from "./formulaStrokes";
import { writeText } from "./testdata/handwriting";
import { seeded } from "./testdata/perturb";

const line = (pts: [number, number][], id: string) =>
  makeStroke({
    id,
    points: pts.map(([x, y]) => point(x, y)),
    bbox: pointsBounds(pts.map(([x, y]) => point(x, y))),
  });

const bar = (id: string, x: number, y: number) =>
  line(
    [
      [x, y],
      [x + 15, y],
      [x + 30, y],
    ],
    id,
  );

/** "12+3" with a tall stroke 125 units left of it, then "=": the tall one belongs. */
function formulaWithTallStart(): { strokes: Stroke[]; left: number } {
  const digits = writeText("12+3", { x: 0, y: 0, idPrefix: "f" });
  const left = Math.min(...digits.map((s) => pointsBounds(s.points).minX));
  const tall = line(
    [
      [left - 125, -50],
      [left - 126, 20],
      [left - 125, 90],
    ],
    "tall",
  );
  return { strokes: [tall, ...digits], left };
}

type Reader = (strokes: readonly Stroke[]) => FormulaStrokes | readonly Stroke[];
const readers: [string, Reader][] = [
  ["an array", (strokes) => strokes],
  [
    "a surface index",
    (strokes) => {
      const index = new FormulaStrokeIndex();
      index.follow(strokes);
      return index.view(() => true);
    },
  ],
];

function answer(read: Reader, strokes: readonly Stroke[]) {
  const source = read(strokes);
  const equals = detectEqualsSign(source, "b");
  return {
    equals,
    formula: equals ? gatherExpressionStrokes(read(strokes), equals).map((s) => s.id) : [],
  };
}

describe("strokes far from the written line", () => {
  const { strokes: formula, left } = formulaWithTallStart();
  const bars = [bar("a", 200, 15), bar("b", 200, 25)];
  const far: [string, () => Stroke[]][] = [
    // Rightmost end between the tall stroke and the digits: it used to end the walk.
    [
      "a dot far below, between the formula's first strokes",
      () => [
        line(
          [
            [left - 118, 2000],
            [left - 117, 2001],
          ],
          "dot",
        ),
      ],
    ],
    ["a line of writing far above", () => writeText("7+8", { x: -100, y: -2000, idPrefix: "up" })],
    ["writing far to the left", () => writeText("99", { x: -5000, y: 0, idPrefix: "left" })],
    [
      "another equals sign far right",
      () => [...writeText("4+4", { x: 4000, y: 0, idPrefix: "r" }), bar("r1", 4200, 15)],
    ],
  ];

  it.each(readers)("reads the formula with its tall first stroke from %s", (_, read) => {
    const alone = answer(read, [...formula, ...bars]);
    expect(alone.equals).not.toBeNull();
    expect(alone.formula).toEqual(formula.map((s) => s.id));
  });

  for (const [reader, read] of readers) {
    it.each(far)(`${reader}: %s changes nothing`, (_, make) => {
      const alone = answer(read, [...formula, ...bars]);
      const beside = answer(read, [...make(), ...formula, ...bars]);
      expect(beside).toEqual(alone);
    });
  }
});

describe("the surface index following edits", () => {
  it.each([3, 11, 29])("answers as a fresh read after each edit (seed %i)", (seed) => {
    const random = seeded(seed);
    const cell = (i: number) =>
      writeText(random() < 0.5 ? "3+4" : "12", {
        x: (i % 8) * 260,
        y: Math.floor(i / 8) * 110,
        idPrefix: `c${seed}-${i}-`,
      });
    let strokes: Stroke[] = Array.from({ length: 24 }, (_, i) => cell(i)).flat();
    const index = new FormulaStrokeIndex();
    index.follow(strokes);
    let next = 24;
    const edits: ((s: Stroke[]) => Stroke[])[] = [
      (s) => [...s, ...cell(next++)],
      (s) => {
        const at = Math.floor(random() * s.length);
        const moved = { ...s[at]!, points: s[at]!.points.map((p) => point(p.x + 40, p.y - 30)) };
        return s.map((x, i) => (i === at ? moved : x));
      },
      (s) => s.filter(() => random() > 0.1),
      (s) => {
        const at = Math.floor(random() * s.length);
        return [...s.slice(0, at), ...cell(next++), ...s.slice(at)];
      },
      (s) => {
        const at = Math.floor(random() * (s.length - 1));
        return [...s.slice(0, at), s[at + 1]!, s[at]!, ...s.slice(at + 2)];
      },
    ];
    for (let step = 0; step < 40; step += 1) {
      strokes = edits[Math.floor(random() * edits.length)]!(strokes);
      index.follow(strokes);
      const followed = index.view(() => true);
      const fresh = formulaStrokesOf(strokes);
      const x = random() * 2000 - 100;
      const y = random() * 400 - 50;
      const box = { minX: x, minY: y, maxX: x + 300, maxY: y + 120 };
      const ids = (f: FormulaStrokes) =>
        f
          .near(box)
          .map((p) => `${p.stroke.id}@${p.at}`)
          .sort();
      expect(ids(followed)).toEqual(ids(fresh));
      const id = strokes[Math.floor(random() * strokes.length)]!.id;
      expect(followed.writtenBefore(id, 5)).toEqual(fresh.writtenBefore(id, 5));
      expect(followed.get(id)).toBe(fresh.get(id));
    }
  });
});

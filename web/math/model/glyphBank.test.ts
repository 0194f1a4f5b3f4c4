import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { currentDatabase } from "../../db/database";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import { pointsBounds } from "../../ink/strokeBounds";
import {
  addGlyphSamples,
  buildGlyphSample,
  captureGlyphSample,
  clearGlyphBank,
  getGlyphBank,
  GLYPH_BANK_KEY,
  loadGlyphBank,
  samplesFromExpression,
} from "./glyphBank";
import { writeText } from "./testdata/handwriting";

const line = (pts: [number, number][], id = "l") => {
  const points = pts.map(([x, y]) => point(x, y));
  return makeStroke({ id, points, bbox: pointsBounds(points) });
};

beforeEach(async () => {
  await clearGlyphBank();
});

describe("the glyph bank", () => {
  it("keeps six samples per character, dropping the oldest", async () => {
    const ids: string[] = [];
    for (let i = 0; i < 7; i += 1)
      ids.push((await captureGlyphSample("4", writeText("4"), "manual"))!.id);
    expect(getGlyphBank()["4"]!.map((s) => s.id)).toEqual(ids.slice(1));
  });

  it("drops a 37-point path, a bad source and a foreign character on load", async () => {
    const good = buildGlyphSample("2", writeText("2"))!;
    const long = {
      ...good,
      id: "long",
      paths: [Array.from({ length: 37 }, () => ({ x: 0.1, y: 0.5, p: 1 }))],
    };
    await currentDatabase().kv.put({
      key: GLYPH_BANK_KEY,
      value: { "2": [good, long, { ...good, id: "bad", source: "cloud" }], 中: [good] },
    });
    await loadGlyphBank();
    expect(getGlyphBank()).toEqual({ "2": [good] });
  });

  it.each([
    [
      "a tall -",
      "-",
      [
        line([
          [0, 0],
          [10, 8],
        ]),
      ],
    ],
    ["a two-stroke .", ".", [line([[0, 0]], "a"), line([[1, 1]], "b")]],
    // Wider than the stored range allows once scaled to the descender's height.
    [
      "a very wide j",
      "j",
      [
        line([
          [0, 0],
          [310, 100],
        ]),
      ],
    ],
  ])("refuses %s", (_, char, strokes) => {
    expect(buildGlyphSample(char, strokes)).toBeNull();
  });

  it.each([
    ["3+4=", "3+4", ["3", "+", "4"]],
    ["12/4 with a steep /", "12/4", []],
    ["sin(x) in six groups", "sin(x)", ["s", "i", "n", "(", "x", ")"]],
  ])("learns from %s", (_, expression, chars) => {
    const strokes =
      expression === "12/4"
        ? [
            ...writeText("12"),
            line(
              [
                [101, 0],
                [99, 40],
              ],
              "slash",
            ),
            ...writeText("4", { x: 120 }),
          ]
        : writeText(expression);
    expect(samplesFromExpression(expression, strokes).map((e) => e.char)).toEqual(chars);
  });

  it("learns nothing from sin(x) in five groups", () => {
    // The closing parenthesis is missing: five groups for six characters.
    const five = writeText("sin(x)").slice(0, -1);
    expect(samplesFromExpression("sin(x)", five)).toEqual([]);
  });

  it("keeps a pad save and an accept made at the same time", async () => {
    const pad = buildGlyphSample("7", writeText("7"))!;
    const auto = buildGlyphSample("3", writeText("3"), "auto")!;
    await Promise.all([
      addGlyphSamples([{ char: "7", sample: pad }]),
      addGlyphSamples([{ char: "3", sample: auto }]),
    ]);
    const stored = (await currentDatabase().kv.get(GLYPH_BANK_KEY))!.value as Record<
      string,
      unknown[]
    >;
    expect(Object.keys(stored).sort()).toEqual(["3", "7"]);
  });
});

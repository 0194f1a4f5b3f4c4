import { describe, expect, it } from "vitest";
import { paperLineStep } from "./paintPaper";
import { hatchSegments, shapePaintStyle } from "./paintShape";
import { dimmedColor, neonCoreColor, strokePaintStyle } from "./paintStroke";
import { brush } from "./testdata/syntheticBoard";
import { makeStroke, point } from "../ink/testdata/strokeFixture";
import type { StrokeShape } from "../core/stroke";

describe("colours", () => {
  it.each([
    ["#000000", false, "#525760"],
    ["#FFFFFF", true, "#B8BFCC"],
    ["#fff8", false, "#9A9FA888"],
    ["red", true, "#949BA8"],
  ])("dims %s (dark %s) to %s", (color, dark, want) => {
    expect(dimmedColor(color, dark)).toBe(want);
  });

  it.each([
    ["#000000", "#ADADAD"],
    ["#f00", "#FFADAD"],
    ["rgb(1,2,3)", "#FFFFFF"],
  ])("neon core of %s is %s", (color, want) => {
    expect(neonCoreColor(color)).toBe(want);
  });
});

describe("stroke paint style", () => {
  it.each([
    ["gel", undefined, true, undefined],
    ["neon", undefined, false, undefined],
    ["engineering", "dashed", false, [9, 6]],
    ["engineering", "dotted", false, [0.01, 6.300000000000001]],
    ["engineering", "arrow", false, undefined],
  ] as const)("%s %s", (kind, sub, fill, dash) => {
    const s = makeStroke({ brush: brush(kind, { engineeringSubMode: sub }) });
    expect(strokePaintStyle(s)).toMatchObject({ fill, dash });
  });

  it("snapped strokes are stroked, not filled", () => {
    const s = makeStroke({ snappedShape: { kind: "line", points: [point(0, 0), point(5, 5)] } });
    expect(strokePaintStyle(s).fill).toBe(false);
  });

  it("pencil opacity follows mean pressure and side-shading tilt", () => {
    const b = brush("pencil", { opacity: 0.8 });
    const pts = [point(0, 0, { pressure: 1 }), point(5, 0, { pressure: 0.2 })];
    const upright = strokePaintStyle(makeStroke({ brush: b, points: pts, pointerType: "pen" }));
    expect(upright.opacity).toBeCloseTo(0.8 * (0.35 + 0.65 * 0.6));
    const mouse = strokePaintStyle(makeStroke({ brush: b, points: pts, pointerType: "mouse" }));
    expect(mouse.opacity).toBeCloseTo(0.8 * (0.35 + 0.65 * 0.5));
    const tilted = pts.map((p) => ({ ...p, tiltX: 90 }));
    const side = strokePaintStyle(makeStroke({ brush: b, points: tilted, pointerType: "pen" }));
    expect(side.opacity).toBeCloseTo(upright.opacity * 0.55);
  });
});

describe("mask tape", () => {
  const rect: StrokeShape = {
    kind: "rect",
    x1: 0,
    y1: 0,
    x2: 100,
    y2: 60,
    fillMode: "both",
    strokeColor: "#A34239",
    fillColor: "",
    strokeWidth: 2,
    opacity: 1,
    maskReveal: true,
  };

  it("covers in the stroke colour when the fill colour is empty, with no border", () => {
    expect(shapePaintStyle(rect, false, 1, false)).toEqual({
      closed: true,
      masked: true,
      covered: true,
      fill: { color: "#A34239", opacity: 1 },
    });
  });

  it("once revealed shows a dashed border at 0.64 and a 0.14 tint", () => {
    const style = shapePaintStyle({ ...rect, revealed: true }, false, 1, false);
    expect(style.fill).toEqual({ color: "#A34239", opacity: 0.14 });
    expect(style.border).toEqual({ color: "#55524B", opacity: 0.64, width: 2, dash: [5, 4] });
  });

  it("hatches diagonals inside the outline, each shortened at both ends", () => {
    const square = [point(0, 0), point(100, 0), point(100, 100), point(0, 100)];
    const lines = hatchSegments(square);
    // extent 200 → spacing 8 → lines at c = 8, 16, … 192
    expect(lines.length).toBe(24);
    for (const [a, b] of lines) {
      expect(a.x + a.y).toBeCloseTo(b.x + b.y);
      for (const p of [a, b]) {
        expect(Math.min(p.x, p.y, 100 - p.x, 100 - p.y)).toBeGreaterThan(0.3);
      }
    }
    const first = lines[0]!;
    expect(Math.hypot(first[1].x - first[0].x, first[1].y - first[0].y)).toBeCloseTo(
      8 * Math.SQRT2 - 1,
    );
  });
});

describe("paper line step", () => {
  it.each([
    [28, 1, 1, 1, 28],
    [28, 0.2, 1, 2, 11.200000000000001],
    [28, 0.1, 2, 4, 22.400000000000002],
  ])("spacing %d zoom %d ratio %d → density %d step %d", (spacing, zoom, ratio, density, step) => {
    expect(paperLineStep(spacing, zoom, ratio)).toEqual({ density, step });
  });

  it.each([0, -3, NaN, Infinity])("has no lines for spacing %d", (spacing) => {
    expect(paperLineStep(spacing, 1, 1)).toBeUndefined();
  });
});

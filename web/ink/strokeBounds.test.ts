import { describe, expect, it } from "vitest";
import type { BrushKind } from "../core/brushPreset";
import { maxOutlineRadius } from "./brushRadius";
import { effectiveRulerSnap, pairsBounds, pointsBounds, strokeBounds } from "./strokeBounds";
import { GEL, makeStroke, point } from "./testdata/strokeFixture";
import type { StrokeShape } from "../core/stroke";

const box = (minX: number, minY: number, maxX: number, maxY: number) => ({
  minX,
  minY,
  maxX,
  maxY,
});
const withKind = (kind: BrushKind, size = 2) => ({ ...GEL, kind, size });

describe("pointsBounds", () => {
  it.each([
    { pad: undefined, expected: box(0, 0, 10, 5) },
    { pad: 2, expected: box(-2, -2, 12, 7) },
    { pad: -3, expected: box(0, 0, 10, 5) },
    { pad: Number.NaN, expected: box(0, 0, 10, 5) },
  ])("pad $pad", ({ pad, expected }) => {
    expect(pointsBounds([point(0, 0), point(10, 5)], pad)).toEqual(expected);
  });

  it("is all zeros without points", () => {
    expect(pointsBounds([], 5)).toEqual(box(0, 0, 0, 0));
  });
});

describe("pairsBounds", () => {
  it.each([
    [[], box(0, 0, 0, 0)],
    [[[3, -1]], box(3, -1, 3, -1)],
    [
      [
        [4, 2],
        [-6, 9],
        [1, -3],
      ],
      box(-6, -3, 4, 9),
    ],
  ] as const)("bounds outline pairs %j as pointsBounds bounds their points", (pairs, expected) => {
    expect(pairsBounds(pairs)).toEqual(expected);
    expect(pairsBounds(pairs)).toEqual(pointsBounds(pairs.map(([x, y]) => point(x, y))));
  });
});

describe("strokeBounds per brush kind", () => {
  it.each([
    { kind: "engineering", pad: 8 },
    { kind: "neon", pad: 14 },
    { kind: "pencil", pad: 2.8 },
    { kind: "fountain", pad: 1.5 },
    { kind: "gel", pad: 1 },
    { kind: "ballpoint", pad: 1 },
    { kind: "highlighter", pad: 1 },
  ] as const)("$kind of size 2 pads by $pad", ({ kind, pad }) => {
    const b = strokeBounds(makeStroke({ brush: withKind(kind) }));
    expect(b.minX).toBeCloseTo(-pad, 10);
    expect(b.maxY).toBeCloseTo(5 + pad, 10);
  });

  it.each([
    // size × width factor × full-tilt width × (0.5 + thinning / 2)
    { kind: "gel", radius: 2 * 1 * 1 * 0.675 },
    { kind: "fountain", radius: 2 * 1.45 * 1.5 * 0.89 },
    { kind: "pencil", radius: 2 * 2.8 * 0.81 },
    { kind: "highlighter", radius: 1 },
  ] as const)("a drawn $kind stroke pads by its outline radius", ({ kind, radius }) => {
    const b = strokeBounds(makeStroke({ brush: withKind(kind), pointerType: "pen" }));
    expect(maxOutlineRadius(withKind(kind))).toBeCloseTo(radius, 10);
    expect(b.minX).toBeCloseTo(-radius, 10);
  });

  it("a thin tapered pen keeps at least half the minimum dot", () => {
    // ballpoint 0.5: 0.5 × 0.56 = 0.28 < max(0.325, 1.35) × 1.04 / 2 = 0.702
    expect(maxOutlineRadius(withKind("ballpoint", 0.5))).toBeCloseTo(0.702, 10);
    expect(maxOutlineRadius(withKind("highlighter", 0.5))).toBeCloseTo(0.25, 10);
  });

  it("a snapped ellipse uses its exact rotated extent", () => {
    const stroke = makeStroke({
      pointerType: "pen",
      snappedShape: {
        kind: "ellipse",
        points: [point(-1000, -1000)],
        center: { x: 100, y: 50 },
        rx: 40,
        ry: 10,
        angle: Math.PI / 2,
      },
    });
    // A snapped stroke pads by half its size even when drawn with a pen.
    const b = strokeBounds(stroke);
    expect(b.minX).toBeCloseTo(100 - 10 - 1.75, 10);
    expect(b.maxY).toBeCloseTo(50 + 40 + 1.75, 10);
  });

  it("a ruler snap counts only with smoothing at 0.999 or more", () => {
    const rulerSnap = { start: { x: 0, y: 0 }, end: { x: 100, y: 0 } };
    const straight = makeStroke({ rulerSnap, brush: { ...GEL, smoothing: 0.999 } });
    const loose = makeStroke({ rulerSnap, brush: { ...GEL, smoothing: 0.99 } });
    expect(effectiveRulerSnap(straight)).toBe(rulerSnap);
    expect(effectiveRulerSnap(loose)).toBeUndefined();
    expect(strokeBounds(straight).maxX).toBeCloseTo(101.75, 10);
    expect(strokeBounds(loose).maxX).toBeCloseTo(11.75, 10);
  });
});

describe("strokeBounds of shape strokes", () => {
  const shape = (extra: Partial<StrokeShape>): StrokeShape => ({
    kind: "rect",
    x1: 0,
    y1: 0,
    x2: 100,
    y2: 40,
    fillMode: "stroke",
    strokeColor: "#202124",
    fillColor: "#202124",
    strokeWidth: 4,
    opacity: 1,
    ...extra,
  });
  const bounds = (s: StrokeShape) => strokeBounds(makeStroke({ shape: s, points: [] }));

  it.each([
    { name: "rect", s: shape({}), expected: box(-2, -2, 102, 42) },
    { name: "line", s: shape({ kind: "line" }), expected: box(-2, -2, 102, 42) },
    { name: "ellipse", s: shape({ kind: "ellipse" }), expected: box(-2, -2, 102, 42) },
    {
      name: "rect rotated 90°",
      s: shape({ rotation: Math.PI / 2 }),
      expected: box(50 - 20 - 2, 20 - 50 - 2, 50 + 20 + 2, 20 + 50 + 2),
    },
  ])("$name", ({ s, expected }) => {
    const b = bounds(s);
    for (const key of ["minX", "minY", "maxX", "maxY"] as const) {
      expect(b[key]).toBeCloseTo(expected[key], 9);
    }
  });

  it("a rotated ellipse reaches exactly its analytic extent", () => {
    const a = Math.PI / 6;
    const b = bounds(shape({ kind: "ellipse", rotation: a, strokeWidth: 0 }));
    const half = Math.hypot(50 * Math.cos(a), 20 * Math.sin(a));
    expect(b.maxX).toBeCloseTo(50 + half, 9);
  });

  it("a rotated rounded rectangle uses the exact formula, tighter than its box", () => {
    const a = Math.PI / 4;
    const b = bounds(shape({ kind: "rounded-rect", rotation: a, cornerRadius: 10 }));
    const c = Math.cos(a);
    const half = (50 - 10) * c + (20 - 10) * c + 10 + 2;
    expect(b.maxX).toBeCloseTo(50 + half, 9);
    expect(b.maxX).toBeLessThan(50 + (50 + 20) * c + 2);
  });
});

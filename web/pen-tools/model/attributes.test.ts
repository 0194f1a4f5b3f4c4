import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  attributeRange,
  formatAttribute,
  formatSize,
  sizeToWheelFraction,
  snapAttribute,
  wheelFractionToSize,
  type Attribute,
  type RangeKind,
} from "./attributes";
import { oracle, PROPERTY_SEED } from "./testdata/oracle";

describe("attributeRange", () => {
  it.each([
    ["size", "eraser", 4, 64, 1],
    ["size", "highlighter", 6, 48, 1],
    ["size", undefined, 0.5, 48, 0.5],
    ["size", "gel", 0.5, 20, 0.1],
    ["size", "neon", 0.5, 20, 0.1],
    ["opacity", "highlighter", 0, 1, 0.01],
    ["smoothing", undefined, 0, 1, 0.01],
  ] as const)("%s of %s is %s..%s by %s", (attribute, kind, min, max, step) => {
    expect(attributeRange(attribute, kind)).toEqual({ min, max, step });
  });
});

describe("snapAttribute", () => {
  it.each([
    ["size", "gel", 2.349, 2.3],
    ["size", "eraser", 70, 64],
    ["size", "pencil", 0.04, 0.5],
    ["size", "pencil", 19.96, 20],
    ["size", "highlighter", 7.25, 7],
    ["size", undefined, 3.26, 3.5],
    ["opacity", "gel", -0.2, 0],
    ["opacity", "gel", 0.456, 0.46],
    ["smoothing", "gel", 1.7, 1],
  ] as const)("%s of a %s at %s is %s", (attribute, kind, raw, snapped) => {
    expect(snapAttribute(attribute, kind, raw)).toBe(snapped);
  });
});

describe("readouts", () => {
  it.each([
    [9.96, "gel", "10.0"],
    [10, "gel", "10"],
    [3.26, "gel", "3.3"],
    [17.6, "highlighter", "18"],
    [16, "eraser", "16"],
    [2, undefined, "2.0"],
  ] as const)("formatSize(%s, %s) is %s", (size, kind, text) => {
    expect(formatSize(size, kind)).toBe(text);
  });

  it.each([
    ["size", 16, "eraser", "16 px"],
    ["size", 3.5, "gel", "3.5 pt"],
    ["opacity", 0.354, "gel", "35%"],
    ["smoothing", 0.286, "gel", "29%"],
  ] as const)("formatAttribute(%s, %s, %s) is %s", (attribute, value, kind, text) => {
    expect(formatAttribute(attribute, value, kind)).toBe(text);
  });

  it("leaves the unit out when asked", () => {
    expect(formatAttribute("size", 16, "eraser", false)).toBe("16");
  });
});

describe("the wheel's size scale", () => {
  it.each([
    ["gel", 1, 0.12],
    ["gel", 2, 0.36],
    ["gel", 3, 0.6],
    ["gel", 20, 1],
    ["eraser", 16, 0.5],
  ] as const)("a %s of %s sits at %s", (kind, size, fraction) => {
    expect(sizeToWheelFraction(kind, size)).toBeCloseTo(fraction, 12);
  });

  it.each([
    ["gel", 5, 0.708],
    ["gel", 10, 0.854],
    ["highlighter", 18, 0.528],
  ] as const)("a %s of %s sits at about %s", (kind, size, fraction) => {
    expect(sizeToWheelFraction(kind, size)).toBeCloseTo(fraction, 3);
  });

  const scales: [RangeKind, number, number, number | null][] = [
    ["gel", 0.5, 20, 3],
    ["highlighter", 6, 48, null],
    ["eraser", 4, 64, null],
    [undefined, 0.5, 48, null],
  ];
  it("agrees with math's logarithms across every range", () => {
    const cases = scales.flatMap(([kind, min, max, knee]) =>
      Array.from({ length: 25 }, (_, i) => ({
        kind,
        op: "fraction",
        min,
        max,
        knee,
        size: min + ((max - min) * i) / 24,
      })),
    );
    const want = oracle<number>(cases);
    cases.forEach((c, i) => expect(sizeToWheelFraction(c.kind, c.size)).toBeCloseTo(want[i]!, 9));
  });

  it("clamps the fraction before mapping it back", () => {
    expect(wheelFractionToSize("gel", -1)).toBe(0.5);
    expect(wheelFractionToSize("gel", 2)).toBeCloseTo(20, 9);
    // A size outside its range maps outside 0..1; the value itself is not changed.
    expect(sizeToWheelFraction("highlighter", 60)).toBeGreaterThan(1);
  });

  it("round-trips every size of every range", () => {
    const kinds: RangeKind[] = ["gel", "pencil", "highlighter", "eraser", undefined];
    fc.assert(
      fc.property(fc.constantFrom(...kinds), fc.double({ min: 0, max: 1, noNaN: true }), (k, t) => {
        const { min, max } = attributeRange("size", k);
        const size = min + t * (max - min);
        const back = wheelFractionToSize(k, sizeToWheelFraction(k, size));
        expect(back).toBeCloseTo(size, 9);
        const fraction = sizeToWheelFraction(k, size);
        expect(fraction).toBeGreaterThanOrEqual(-1e-12);
        expect(fraction).toBeLessThanOrEqual(1 + 1e-12);
      }),
      { seed: PROPERTY_SEED, numRuns: 400 },
    );
  });

  it("snaps every value into its range on the step", () => {
    const attrs: Attribute[] = ["size", "opacity", "smoothing"];
    fc.assert(
      fc.property(
        fc.constantFrom(...attrs),
        fc.constantFrom<RangeKind>("gel", "highlighter", "eraser", undefined),
        fc.double({ min: -100, max: 100, noNaN: true }),
        (a, k, v) => {
          const { min, max, step } = attributeRange(a, k);
          const s = snapAttribute(a, k, v);
          expect(s).toBeGreaterThanOrEqual(min);
          expect(s).toBeLessThanOrEqual(max);
          const steps = s / step;
          expect(Math.abs(steps - Math.round(steps))).toBeLessThan(1e-6);
          expect(snapAttribute(a, k, s)).toBe(s);
        },
      ),
      { seed: PROPERTY_SEED, numRuns: 400 },
    );
  });
});

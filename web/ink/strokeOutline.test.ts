import { describe, expect, it } from "vitest";
import {
  freehandSmoothing,
  pressureIsSimulated,
  simulatedPressureWeight,
  tiltShading,
} from "./brushDynamics";
import { maxOutlineRadius, minimumDotSize } from "./brushRadius";
import type { BrushKind, BrushPreset } from "../core/brushPreset";
import type { StrokePoint } from "../core/stroke";
import { buildStrokeOutline, planStrokeOutline, type OutlinePoint } from "./strokeOutline";
import { outlineDigest } from "./testdata/outlineDigest";

const brush = (kind: BrushKind, size: number, smoothing = 0.28): BrushPreset => ({
  id: kind,
  name: kind,
  kind,
  color: "#202124",
  size,
  opacity: 1,
  smoothing,
});

const line = (length: number, n: number, extra: Partial<StrokePoint> = {}): StrokePoint[] =>
  Array.from({ length: n }, (_, i) => ({
    x: (length * i) / (n - 1),
    y: 0,
    pressure: 0.6,
    tiltX: 0,
    tiltY: 0,
    timestamp: i * 8,
    ...extra,
  }));

const extent = (outline: OutlinePoint[], axis: 0 | 1) =>
  Math.max(...outline.map((p) => p[axis])) - Math.min(...outline.map((p) => p[axis]));

describe("widths and ends", () => {
  it.each([
    [10, 1],
    [13.9, 1],
    [16, 0],
    [30, 0],
  ])("a finished gel 3.5 stroke %d units long has dot blend %d", (length, blend) => {
    const plan = planStrokeOutline(line(length, 12), brush("gel", 3.5), 1, { pointerType: "pen" })!;
    expect(plan.dotBlend).toBeCloseTo(blend, 9);
    if (blend === 1) {
      expect(new Set(plan.pressures)).toEqual(new Set([plan.dotPressure]));
      expect(plan.freehand.start!.taper).toBe(0);
    } else {
      expect(plan.freehand.start!.taper).toBeGreaterThan(0);
      expect(plan.freehand.end!.taper).toBeGreaterThan(0);
    }
  });

  it("blends between 14 and 16 units", () => {
    const plan = planStrokeOutline(line(15, 12), brush("gel", 3.5), 1, { pointerType: "pen" })!;
    expect(plan.dotBlend).toBeGreaterThan(0);
    expect(plan.dotBlend).toBeLessThan(1);
  });

  it("draws a live tap at 0.08 of the base width and a finished one at least the minimum dot", () => {
    const tap: StrokePoint[] = [{ x: 5, y: 5, pressure: 0.05, tiltX: 0, tiltY: 0, timestamp: 0 }];
    const gel = brush("gel", 3.5);
    const live = planStrokeOutline(tap, gel, 1, { pointerType: "pen", isFinal: false })!;
    expect(live.freehand.size).toBeCloseTo(3.5 * 0.08, 12);
    const finished = buildStrokeOutline(tap, gel, 1, { pointerType: "pen" });
    const across = Math.min(extent(finished, 0), extent(finished, 1));
    expect(across).toBeGreaterThanOrEqual(minimumDotSize(3.5) - 1e-6);
  });

  it("makes a fountain pen 1.5× wider at 90° tilt than upright", () => {
    const fountain = brush("fountain", 5, 0);
    const upright = planStrokeOutline(line(80, 20), fountain, 1, { pointerType: "pen" })!;
    const tilted = planStrokeOutline(line(80, 20, { tiltX: 90 }), fountain, 1, {
      pointerType: "pen",
    })!;
    expect(tilted.freehand.size! / upright.freehand.size!).toBeCloseTo(1.5, 12);
    expect(tiltShading("pencil", 45, 0)).toEqual({
      widthScale: 1,
      opacityScale: 1,
      isSideShading: false,
    });
  });

  it.each([0, -2, NaN])("a size of %d gives no outline", (size) => {
    expect(buildStrokeOutline(line(40, 10), brush("gel", size), 1)).toEqual([]);
  });

  it("gives highlighters flat ends and tapered pens round caps", () => {
    expect(planStrokeOutline(line(40, 10), brush("highlighter", 18), 1)!.freehand.start!.cap).toBe(
      false,
    );
    expect(planStrokeOutline(line(40, 10), brush("gel", 3), 1)!.freehand.end!.cap).toBe(true);
  });

  it("outlines a long stroke within its largest radius", () => {
    for (const kind of ["gel", "fountain", "ballpoint", "pencil", "highlighter"] as const) {
      const b = brush(kind, 4);
      const points = line(200, 60, { tiltX: 60, tiltY: 60, pressure: 1 });
      const outline = buildStrokeOutline(points, b, 1, { pointerType: "pen" });
      expect(outline.length).toBeGreaterThan(10);
      const halfHeight = extent(outline, 1) / 2;
      // flat ends of the library poke out by 2 % of the half-width
      expect(halfHeight).toBeLessThanOrEqual(maxOutlineRadius(b) * 1.02 + 1e-9);
    }
  });

  it("takes the precision path for very short tapered strokes", () => {
    const plan = planStrokeOutline(line(2, 4), brush("gel", 3.5), 1, {
      pointerType: "pen",
      isFinal: false,
    })!;
    expect(plan.precision).toBe(true);
    const outline = buildStrokeOutline(line(2, 4), brush("gel", 3.5), 1, {
      pointerType: "pen",
      isFinal: false,
    });
    expect(outline.length).toBeGreaterThan(4);
    expect(outline.every(([x, y]) => Number.isFinite(x) && Number.isFinite(y))).toBe(true);
  });
});

describe("pressure", () => {
  it.each([
    ["mouse", "mouse" as const, [0.7, 0.7], true],
    ["pen with 5 flat samples", "pen" as const, [0.5, 0.5, 0.5, 0.5, 0.5], false],
    ["pen with 6 flat samples", "pen" as const, [0.5, 0, 0.5, 0.5, 0.5, 0.5], true],
    ["pen with real pressure", "pen" as const, [0.5, 0.5, 0.5, 0.5, 0.5, 0.61], false],
    ["touch at 0.5", "touch" as const, [0.5, 0.5], true],
  ])("%s: simulated %s", (_name, pointer, pressures, expected) => {
    expect(
      pressureIsSimulated(
        pressures.map((pressure) => ({ pressure })),
        pointer,
      ),
    ).toBe(expected);
  });

  it.each([
    [4, 0],
    [5, 0],
    [8, 0.5],
    [11, 1],
    [20, 1],
  ])("at sample %d a pen's simulated pressure has weight %d", (index, weight) => {
    expect(simulatedPressureWeight(index, "pen")).toBeCloseTo(weight, 12);
    expect(simulatedPressureWeight(index, "touch")).toBe(1);
  });

  it("fades simulated pressure in on a pen that reports flat pressure", () => {
    const points = line(120, 24, { pressure: 0.5 }).map((p, i) => ({
      ...p,
      timestamp: i * (i % 2 ? 4 : 12),
    }));
    // smoothing 1 skips densification, so pressures stay one per sample
    const simulated = planStrokeOutline(points, brush("ballpoint", 2.4, 1), 1, {
      pointerType: "pen",
    })!;
    const realSamples = points.map((p, i) => (i === 0 ? { ...p, pressure: 0.51 } : p));
    const real = planStrokeOutline(points, brush("ballpoint", 2.4, 1), 1, {
      pointerType: "pen",
      pressureSamples: realSamples,
    })!;
    // the first samples follow the real path; later ones differ once the fade-in completes
    expect(simulated.pressures).toHaveLength(24);
    for (const i of [1, 3, 5]) expect(simulated.pressures[i]).toBeCloseTo(real.pressures[i]!, 12);
    for (const i of [11, 15]) {
      expect(Math.abs(simulated.pressures[i]! - real.pressures[i]!)).toBeGreaterThan(1e-3);
    }
  });
});

describe("options handed to the outline builder", () => {
  it.each([
    [false, 0, 0.08, 0],
    [false, 0.25, 0.28, 0.24],
    [false, 0.75, 0.62, 0.52],
    [false, 1, 0.08, 0],
    [true, 0, 0.32, 0],
    [true, 0.75, 0.68, 0.38],
    [true, 0.999, 0.08, 0],
  ])("tapered %s, s %d → smoothing %d, streamline %d", (tapered, s, smoothing, streamline) => {
    const got = freehandSmoothing(tapered, s);
    expect(got.smoothing).toBeCloseTo(smoothing, 9);
    expect(got.streamline).toBeCloseTo(streamline, 9);
  });

  it.each([
    ["neon", 4, 28],
    ["pencil", 3, 3 * 2.8 * (0.5 + 0.31)],
    ["fountain", 5, 5 * 1.45 * 1.5 * (0.5 + 0.39)],
    ["ballpoint", 0.5, minimumDotSize(0.5) / 2],
  ] as const)("the largest radius of %s %d is %d", (kind, size, radius) => {
    expect(maxOutlineRadius(brush(kind, size))).toBeCloseTo(radius, 9);
  });
});

describe("outlines stay bit for bit what they were", () => {
  // Fingerprints taken before the passes were reworked for speed.
  it.each([
    ["gel", "d771b011"],
    ["fountain", "bdb65ccb"],
    ["ballpoint", "646212cc"],
    ["pencil", "6a310691"],
    ["highlighter", "f97ee155"],
    ["engineering", "5cd33c55"],
    ["neon", "5cd33c55"],
  ] as const)("%s", (kind, digest) => {
    expect(outlineDigest(kind)).toBe(digest);
  });
});

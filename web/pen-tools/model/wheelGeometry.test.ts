import { describe, expect, it } from "vitest";
import {
  arcPath,
  badgeMetrics,
  bandPath,
  chooseOrientation,
  fitOrigin,
  fitScale,
  ORIENTATION_SPECS,
  ORIENTATIONS,
  pointerToRingAngle,
  prismGradient,
  ringPoint,
  slotAngle,
  stageExtent,
  stageHitRects,
  STAGES,
} from "./wheelGeometry";
import { oracle } from "./testdata/oracle";

describe("ringPoint", () => {
  it.each([
    ["up-left", -24.6, -233.7],
    ["up-right", 24.6, -233.7],
    ["down-right", 24.6, 233.7],
    ["down-left", -24.6, 233.7],
  ] as const)("slot angle 84 at radius 235 in %s is about (%s, %s)", (o, x, y) => {
    const p = ringPoint(235, 84, o);
    expect(p.x).toBeCloseTo(x, 1);
    expect(p.y).toBeCloseTo(y, 1);
  });

  it("agrees with math's cosine and sine in all eight orientations", () => {
    const cases = ORIENTATIONS.flatMap((o) =>
      [0, 5, 45, 72.86, 90].map((angle) => ({
        o,
        op: "ring",
        radius: 235,
        angle,
        base: ORIENTATION_SPECS[o].baseDeg,
        dir: ORIENTATION_SPECS[o].dir,
      })),
    );
    const want = oracle<[number, number]>(cases);
    cases.forEach((c, i) => {
      const p = ringPoint(c.radius, c.angle, c.o);
      expect(p.x).toBeCloseTo(want[i]![0], 9);
      expect(p.y).toBeCloseTo(want[i]![1], 9);
    });
  });

  it("points left at 0 and up at 90 in up-left", () => {
    const left = ringPoint(100, 0, "up-left");
    const up = ringPoint(100, 90, "up-left");
    expect([left.x, left.y].map((v) => Math.round(v) + 0)).toEqual([-100, 0]);
    expect([up.x, up.y].map((v) => Math.round(v) + 0)).toEqual([0, -100]);
  });
});

describe("slots", () => {
  it("sit at 84 down to 6 for eight, and at 45 for one", () => {
    const angles = Array.from({ length: 8 }, (_, i) => slotAngle(i, 8));
    [84, 72.857, 61.714, 50.571, 39.428, 28.285, 17.142, 6].forEach((a, i) =>
      expect(angles[i]).toBeCloseTo(a, 2),
    );
    expect(slotAngle(0, 1)).toBe(45);
  });

  it("sizes the selection badge by its digits", () => {
    expect(badgeMetrics(7)).toEqual({ width: 57, fontSize: 11 });
    expect(badgeMetrics(120).fontSize).toBeCloseTo(50 / 5.45, 9);
    expect(badgeMetrics(12345).width).toBe(64);
  });
});

describe("paths", () => {
  it("sweeps towards growing angles when dir is 1", () => {
    expect(arcPath(100, 10, 80, "up-left")).toMatch(/ 0 0 1 /);
    expect(arcPath(100, 80, 10, "up-left")).toMatch(/ 0 0 0 /);
    expect(arcPath(100, 10, 80, "up-right")).toMatch(/ 0 0 0 /);
    const p = ringPoint(100, 10, "up-left");
    expect(arcPath(100, 10, 80, "up-left", { x: 368, y: 368 })).toMatch(
      new RegExp(`^M ${(p.x + 368).toFixed(4)} ${(p.y + 368).toFixed(4)} A 100.0000 100.0000`),
    );
  });

  it("closes a band with two caps", () => {
    const band = bandPath(235, 58, 5, 85, "up-left");
    expect(band.match(/A /g)).toHaveLength(4);
    expect(band.endsWith("Z")).toBe(true);
    expect(band).toContain("A 29.0000 29.0000");
  });

  it("paints the prism from the origin in each orientation", () => {
    expect(prismGradient("up-left")).toContain("#E11D48 275deg");
    expect(prismGradient("up-left")).toContain("at 368px 368px");
    const right = prismGradient("up-right");
    expect(right.indexOf("#7C3AED")).toBeLessThan(right.indexOf("#E11D48"));
    expect(prismGradient("left")).toContain("from 90deg");
    expect(prismGradient("left")).toContain("#E11D48 140deg");
  });
});

describe("pointerToRingAngle", () => {
  it.each(ORIENTATIONS)("inverts ringPoint in %s", (o) => {
    const spec = ORIENTATION_SPECS[o];
    const stage = { left: 100, top: 50 };
    const scale = 0.8;
    for (const a of [10, 30, 45, 61, 84]) {
      const p = ringPoint(184 * scale, a, o);
      const pointer = {
        x: stage.left + spec.originX * scale + p.x,
        y: stage.top + spec.originY * scale + p.y,
      };
      expect(pointerToRingAngle(pointer, stage, scale, o, 0, 90)).toBeCloseTo(a, 9);
    }
    const far = ringPoint(184, 170, o);
    const pointer = {
      x: stage.left + spec.originX * scale + far.x,
      y: stage.top + spec.originY * scale + far.y,
    };
    expect(pointerToRingAngle(pointer, stage, scale, o, 14, 88)).toBe(88);
  });
});

describe("hit rectangles", () => {
  it("give the daily up-left stage the extent -263.1..32 on both axes", () => {
    const e = stageExtent("up-left", "daily");
    expect(e.left).toBeCloseTo(-263.1, 1);
    expect(e.top).toBeCloseTo(-263.1, 1);
    expect(e.right).toBe(32);
    expect(e.bottom).toBe(32);
  });

  it.each([
    ["expanded", 402.5, 382.7],
    ["detail", 418, 418],
  ] as const)("give the %s stage about %s x %s", (stage, w, h) => {
    const e = stageExtent("up-left", stage);
    expect(e.right - e.left).toBeCloseTo(w, 0);
    expect(e.bottom - e.top).toBeCloseTo(h, 0);
  });

  it("are mirrored between left- and right-handed corners", () => {
    for (const stage of STAGES) {
      const a = stageExtent("up-left", stage);
      const b = stageExtent("up-right", stage);
      expect(b.left).toBeCloseTo(-a.right, 9);
      expect(b.right).toBeCloseTo(-a.left, 9);
    }
  });

  it("are computed once for the plain cases, scaled on request and grown by a badge", () => {
    expect(stageHitRects("left", "daily")).toBe(stageHitRects("left", "daily"));
    const half = stageExtent("up-left", "daily", 0.5);
    expect(half.left).toBeCloseTo(-263.1 / 2, 1);
    expect(stageHitRects("up-left", "compact", 1, { selectionCount: 3 })).toHaveLength(2);
    const kinds = stageExtent("up-left", "expanded", 1, { selectionKinds: true });
    expect(kinds.left).toBeLessThan(stageExtent("up-left", "expanded").left);
  });
});

describe("fitting", () => {
  it.each([
    ["daily", 0.962],
    ["expanded", 0.706],
  ] as const)("fitScale of the %s stage in 300 x 300 under 1.1 is about %s", (stage, scale) => {
    expect(fitScale("up-left", stage, { width: 300, height: 300 }, 1.1)).toBeCloseTo(scale, 3);
  });

  it("keeps the scale under the ceiling and above 0.01", () => {
    expect(fitScale("up-left", "daily", { width: 5000, height: 5000 }, 1.1)).toBe(1.1);
    expect(fitScale("up-left", "daily", { width: 10, height: 10 }, 1.1)).toBe(0.01);
    // A half ring counts its long side as at least 600 units.
    expect(fitScale("left", "daily", { width: 2000, height: 616 }, 5)).toBeCloseTo(1, 9);
  });

  it("moves an origin that would leave the bounds and reports it", () => {
    const extent = stageExtent("up-left", "daily");
    const bounds = { left: 0, top: 0, right: 1000, bottom: 800 };
    const inside = fitOrigin({ x: 900, y: 700 }, extent, bounds);
    expect(inside).toEqual({ x: 900, y: 700, moved: false });
    const fitted = fitOrigin({ x: 100, y: 990 }, extent, bounds);
    expect(fitted.moved).toBe(true);
    expect(fitted.x).toBeCloseTo(8 + 263.1, 1);
    expect(fitted.y).toBe(800 - 8 - 32);
    const tiny = fitOrigin({ x: 5, y: 5 }, extent, { left: 0, top: 0, right: 100, bottom: 100 });
    expect(tiny.x).toBeCloseTo((8 - extent.left + 100 - 8 - 32) / 2, 9);
  });
});

describe("chooseOrientation", () => {
  it("opens a half ring away from a near edge with room along it", () => {
    expect(
      chooseOrientation(
        { x: 980, y: 400 },
        { left: 0, top: 0, right: 1000, bottom: 800 },
        1,
        "right",
      ),
    ).toBe("left");
  });

  it("opens a corner towards the larger sides in a large area", () => {
    expect(
      chooseOrientation(
        { x: 1200, y: 900 },
        { left: 0, top: 0, right: 2000, bottom: 1500 },
        1,
        "right",
      ),
    ).toBe("up-left");
  });

  it.each([
    [{ x: 20, y: 400 }, "right"],
    [{ x: 500, y: 780 }, "up"],
    [{ x: 500, y: 20 }, "down"],
    [{ x: 300, y: 600 }, "up-right"],
    [{ x: 700, y: 200 }, "down-left"],
  ] as const)("at %j in 1000 x 800 gives %s", (origin, o) => {
    expect(
      chooseOrientation(origin, { left: 0, top: 0, right: 1000, bottom: 800 }, 1, "right"),
    ).toBe(o);
  });

  it("follows the preferred side at the exact middle", () => {
    const bounds = { left: 0, top: 0, right: 2000, bottom: 1500 };
    expect(chooseOrientation({ x: 1000, y: 900 }, bounds, 1, "right")).toBe("up-left");
    expect(chooseOrientation({ x: 1000, y: 900 }, bounds, 1, "left")).toBe("up-right");
  });

  it("takes a half ring in a wide, low area where the corner does not fit", () => {
    // 800 x 400 at scale 1: the origin is away from every edge, and an up-left
    // corner would need 263 px above it where there are 200.
    const bounds = { left: 0, top: 0, right: 800, bottom: 400 };
    expect(chooseOrientation({ x: 400, y: 200 }, bounds, 1, "right")).toBe("left");
    // The same place in a roomier area keeps the corner.
    const tall = { left: 0, top: 0, right: 800, bottom: 700 };
    expect(chooseOrientation({ x: 400, y: 350 }, tall, 1, "right")).toBe("up-left");
  });
});

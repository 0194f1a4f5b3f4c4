import { describe, expect, it } from "vitest";
import { changeBox } from "./liveStroke";
import { prepareStrokeGeometry } from "../ink/strokeGeometry";
import { strokeBounds } from "../ink/strokeBounds";
import { longestIncreasing, mergeRegions, tilePlacement, tileRange } from "./tileGrid";
import { brush, finishStroke, scribble, seeded } from "./testdata/syntheticBoard";

describe("tile grid", () => {
  it("places tiles on whole pixels and keeps the dropped fraction as the phase", () => {
    const p = tilePlacement(512, 0, 1.25, 10.3, -0.6, 0);
    expect(p).toMatchObject({ left: 650, top: -1, width: 640, height: 640, gutter: 32 });
    expect(p.phaseX).toBeCloseTo(0.3);
    expect(p.phaseY).toBeCloseTo(0.4);
    expect(tilePlacement(0, 0, 2, 0, 0, 40).gutter).toBe(80);
  });

  it("finds the tiles a box may reach, margin included", () => {
    expect(tileRange({ minX: 10, minY: 600, maxX: 520, maxY: 700 }, 1)).toEqual({
      c0: 0,
      c1: 1,
      r0: 1,
      r1: 1,
    });
  });

  it.each([
    [
      [0, 1, 2, 3],
      [0, 1, 2, 3],
    ],
    [
      [1, 2, 3, 0],
      [0, 1, 2],
    ],
    [
      [3, 0, 1, 2],
      [1, 2, 3],
    ],
    [
      [2, 0, 3, 1],
      [1, 3],
    ],
  ])("keeps a longest increasing run of %j", (seq, kept) => {
    const keep = longestIncreasing(seq);
    expect(keep.size).toBe(kept.length);
    const values = [...keep].sort((a, b) => a - b).map((i) => seq[i]!);
    expect(values).toEqual([...values].sort((a, b) => a - b));
  });

  it("merges overlapping regions until none overlap", () => {
    const merged = mergeRegions([
      { x0: 0, y0: 0, x1: 10, y1: 10 },
      { x0: 20, y0: 0, x1: 30, y1: 10 },
      { x0: 5, y0: 5, x1: 25, y1: 8 },
      { x0: 100, y0: 100, x1: 110, y1: 110 },
    ]);
    expect(merged).toEqual([
      { x0: 0, y0: 0, x1: 30, y1: 10 },
      { x0: 100, y0: 100, x1: 110, y1: 110 },
    ]);
    const many = Array.from({ length: 200 }, (_, i) => ({
      x0: i * 3,
      y0: 0,
      x1: i * 3 + 1,
      y1: 1,
    }));
    expect(mergeRegions(many)).toEqual([{ x0: 0, y0: 0, x1: 598, y1: 1 }]);
  });
});

describe("change box", () => {
  const pts = scribble(seeded(2), 0, 0, 80);
  const painted = (n: number, kind: "gel" | "neon" | "pencil") => {
    const stroke = finishStroke("a", pts.slice(0, n), brush(kind));
    return {
      stroke,
      geometry: prepareStrokeGeometry(stroke, 1, { isFinal: false }),
      bounds: strokeBounds(stroke),
    };
  };

  it.each(["gel", "neon"] as const)(
    "is nothing for the same %s paint and small for one more point",
    (kind) => {
      expect(changeBox(painted(60, kind), painted(60, kind))).toBeUndefined();
      const box = changeBox(painted(60, kind), painted(61, kind))!;
      const whole = painted(61, kind).bounds;
      expect((box.maxX - box.minX) * (box.maxY - box.minY)).toBeLessThan(
        0.5 * (whole.maxX - whole.minX) * (whole.maxY - whole.minY),
      );
      const last = pts[60]!;
      expect(last.x).toBeGreaterThanOrEqual(box.minX);
      expect(last.x).toBeLessThanOrEqual(box.maxX);
    },
  );

  it("is the union of both bounds for pencil", () => {
    const a = painted(60, "pencil");
    const b = painted(61, "pencil");
    expect(changeBox(a, b)).toEqual({
      minX: Math.min(a.bounds.minX, b.bounds.minX),
      minY: Math.min(a.bounds.minY, b.bounds.minY),
      maxX: Math.max(a.bounds.maxX, b.bounds.maxX),
      maxY: Math.max(a.bounds.maxY, b.bounds.maxY),
    });
  });
});

import { describe, expect, it } from "vitest";
import { mergeOverlappingBoxes } from "./dirtyBoxes";
import type { BBox } from "../core/stroke";

const box = (minX: number, minY: number, maxX: number, maxY: number): BBox => ({
  minX,
  minY,
  maxX,
  maxY,
});

describe("mergeOverlappingBoxes", () => {
  it.each([
    { why: "apart boxes stay apart", in: [box(0, 0, 1, 1), box(5, 5, 6, 6)], out: 2 },
    { why: "overlapping boxes become one", in: [box(0, 0, 4, 4), box(3, 3, 6, 6)], out: 1 },
    {
      // The union of the last two reaches the first, which neither reached alone.
      why: "a grown box absorbs what it reaches only after growing",
      in: [box(0, 0, 2, 2), box(3, 0, 5, 2), box(4, 1, 6, 6), box(1, 5, 4, 6)],
      out: 1,
    },
  ])("$why", ({ in: boxes, out }) => {
    const merged = mergeOverlappingBoxes(boxes);
    expect(merged).toHaveLength(out);
    // Every input lies inside one output, and no two outputs overlap.
    for (const b of boxes)
      expect(
        merged.some(
          (m) => m.minX <= b.minX && m.minY <= b.minY && m.maxX >= b.maxX && m.maxY >= b.maxY,
        ),
      ).toBe(true);
    for (const [i, a] of merged.entries())
      for (const b of merged.slice(i + 1))
        expect(a.maxX < b.minX || b.maxX < a.minX || a.maxY < b.minY || b.maxY < a.minY).toBe(true);
  });
});

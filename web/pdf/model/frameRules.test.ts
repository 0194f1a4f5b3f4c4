import { describe, expect, it } from "vitest";
import {
  bothWays,
  clipNeedsUpgrade,
  clipPlacement,
  linkRegionBox,
  marginAfterDrag,
  marginAfterWheel,
  pngDataUrlWidth,
} from "./frameRules";

describe("a margin handle", () => {
  it.each<[number, number, boolean, number]>([
    [100, 1, false, 120],
    [100, -1, false, 0],
    [100, 1, true, 112],
    [100, -1, true, 88],
    [220, 1, false, 220],
    [0, -1, false, 0],
    [315, 1, true, 320],
  ])("at %s turned %s (Shift %s) goes to %s", (margin, delta, shift, next) => {
    expect(marginAfterWheel(margin, delta, 0, shift)).toBe(next);
  });

  it("takes a sideways turn when there is no vertical one, and follows a drag by zoom", () => {
    expect(marginAfterWheel(0, 0, 3, false)).toBe(120);
    expect(marginAfterDrag(100, 500, 560, 2, "right")).toBe(130);
    expect(marginAfterDrag(100, 500, 560, 2, "left")).toBe(70);
  });
});

describe("drags on a page", () => {
  const page = { width: 300, height: 400 };
  it.each<[string, [number, number, number, number], number, [number, number, number, number]]>([
    ["a 4 × 40 drag is linked as drawn", [10, 10, 14, 50], 2, [5, 5, 7, 25]],
    ["a tap links 140 × 60 about the point", [100, 100, 101, 101], 1, [31, 71, 171, 131]],
    ["a tap near the corner stays inside the page", [2, 2, 2, 2], 1, [0, 0, 140, 60]],
  ])("%s", (_, [x0, y0, x1, y1], zoom, box) => {
    const b = linkRegionBox({ x0, y0, x1, y1 }, zoom, page);
    expect([b.minX, b.minY, b.maxX, b.maxY]).toEqual(box);
  });

  it("needs 5 px both ways for a clip", () => {
    expect(bothWays({ x0: 0, y0: 0, x1: 4, y1: 40 })).toBe(false);
    expect(bothWays({ x0: 0, y0: 0, x1: 5, y1: 5 })).toBe(true);
  });
});

describe("clip cards", () => {
  it.each([0, 1, 2, 3, 4, 5].map((n) => [n, (n % 5) * 18]))(
    "clip %s on a target is offset by %s",
    (count, offset) => {
      const rect = { minX: 0, minY: 0, maxX: 100, maxY: 50 };
      expect(clipPlacement(rect, count, null)).toEqual({
        x: 24 + offset,
        y: 24 + offset,
        width: 100,
        height: 50,
      });
    },
  );

  it("scales a large rectangle into 480 × 420 about the canvas centre", () => {
    const place = clipPlacement({ minX: 0, minY: 0, maxX: 960, maxY: 100 }, 0, { x: 500, y: 300 });
    expect(place).toEqual({ x: 260, y: 275, width: 480, height: 50 });
  });

  it.each<[number, boolean]>([
    [300, true],
    [600, false],
    [0, false],
  ])("a %s px image of a 200-point rectangle is upgraded: %s", (width, upgrade) => {
    expect(clipNeedsUpgrade(width, { minX: 0, minY: 0, maxX: 200, maxY: 100 }, 1)).toBe(upgrade);
  });

  it("reads a PNG's width from its header", () => {
    const header = new Uint8Array([
      137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 1, 44, 0, 0, 0, 9,
    ]);
    const url = `data:image/png;base64,${btoa(String.fromCharCode(...header))}`;
    expect(pngDataUrlWidth(url)).toBe(300);
    expect(pngDataUrlWidth("data:image/webp;base64,AAAA")).toBe(0);
  });
});

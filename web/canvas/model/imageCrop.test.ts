import { describe, expect, it } from "vitest";
import { itemCorners, type CanvasImage } from "../../core/boardContent";
import { applyCrop, cropRegion, imageFraction, regionCorners } from "./imageCrop";

const image = (over: Partial<CanvasImage> = {}): CanvasImage => ({
  id: "i",
  targetId: "board:t",
  x: 100,
  y: 50,
  width: 200,
  height: 100,
  createdAt: 1,
  ...over,
});

describe("cropping an image", () => {
  it.each([
    ["a plain image", image()],
    ["a turned image", image({ rotation: 0.6 })],
    ["a turned, skewed image", image({ rotation: -1.1, skew: 0.3 })],
  ])("maps its corners to the fractions 0 and 1 of %s", (_name, img) => {
    const want = [
      { x: 0, y: 0 },
      { x: 1, y: 0 },
      { x: 1, y: 1 },
      { x: 0, y: 1 },
    ];
    itemCorners(img).forEach((p, i) => {
      const f = imageFraction(img, p);
      expect(f.x).toBeCloseTo(want[i]!.x, 9);
      expect(f.y).toBeCloseTo(want[i]!.y, 9);
    });
  });

  it("clamps points outside the picture and ignores a region of 0.01 or less", () => {
    const img = image();
    expect(imageFraction(img, { x: 0, y: 400 })).toEqual({ x: 0, y: 1 });
    expect(cropRegion(img, { x: 150, y: 60 }, { x: 151, y: 90 })).toBeUndefined();
    expect(cropRegion(img, { x: 300, y: 100 }, { x: 200, y: 75 })).toEqual({
      x: 0.5,
      y: 0.25,
      width: 0.5,
      height: 0.25,
    });
  });

  it("applies a region within the earlier crop, keeping what was shown where it was", () => {
    const img = image({ rotation: 0.4, crop: { x: 0.2, y: 0, width: 0.5, height: 1 } });
    const region = { x: 0.5, y: 0.5, width: 0.5, height: 0.5 };
    const shown = regionCorners(img, region);
    const cropped = { ...img, ...applyCrop(img, region) };
    expect(cropped.crop).toEqual({ x: 0.45, y: 0.5, width: 0.25, height: 0.5 });
    expect([cropped.width, cropped.height]).toEqual([100, 50]);
    itemCorners(cropped).forEach((p, i) => {
      expect(p.x).toBeCloseTo(shown[i]!.x, 9);
      expect(p.y).toBeCloseTo(shown[i]!.y, 9);
    });
  });
});

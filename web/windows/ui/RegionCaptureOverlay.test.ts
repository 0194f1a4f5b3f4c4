import { describe, expect, it } from "vitest";
import { cropGeometry } from "./RegionCaptureOverlay";

describe("cropGeometry", () => {
  it.each([
    [
      "the whole picture",
      [800, 600],
      { x: 0, y: 0, w: 1, h: 1 },
      { width: 800, height: 600, dx: 0, dy: 0 },
    ],
    [
      "a quarter at a scale of 2",
      [1200, 800],
      { x: 0.5, y: 0.25, w: 0.25, h: 0.5 },
      { width: 300, height: 400, dx: -600, dy: -200 },
    ],
    [
      "fractions rounded to whole pixels",
      [333, 101],
      { x: 0.1, y: 0.5, w: 1 / 3, h: 0.499 },
      { width: 111, height: 50, dx: -33, dy: -51 },
    ],
    [
      "a sliver under half a pixel is empty",
      [100, 100],
      { x: 0.2, y: 0.2, w: 0.004, h: 0.5 },
      { width: 0, height: 50, dx: -20, dy: -20 },
    ],
  ])("%s", (_, [w, h], region, expected) => {
    expect(cropGeometry(w!, h!, region)).toEqual(expected);
  });
});

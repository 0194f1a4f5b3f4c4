import { describe, expect, it } from "vitest";
import { CameraMemory, splitAfterKey, splitFromPointer, splitPercent } from "./companionLayout";

describe("the companion split", () => {
  it.each<[number, number]>([
    [0.9, 68],
    [0.1, 24],
    [0.34, 34],
    [Number.NaN, 34],
  ])("ratio %s shows %s percent", (ratio, percent) => {
    expect(splitPercent(ratio)).toBe(percent);
  });

  it.each<[string, number | null]>([
    ["ArrowLeft", 0.38],
    ["ArrowUp", 0.38],
    ["ArrowRight", 0.3],
    ["ArrowDown", 0.3],
    ["Enter", null],
  ])("%s moves the divider to %s", (key, ratio) => {
    const next = splitAfterKey(0.34, key);
    if (ratio === null) expect(next).toBeNull();
    else expect(next).toBeCloseTo(ratio);
  });

  it("follows the pointer along the split axis", () => {
    const rect = { left: 0, top: 100, width: 1000, height: 500 };
    expect(splitFromPointer(rect, { x: 600, y: 0 }, false)).toBeCloseTo(0.4);
    expect(splitFromPointer(rect, { x: 0, y: 450 }, true)).toBeCloseTo(0.3);
  });

  it("opens a page without a camera at the last zoom, at the origin", () => {
    const memory = new CameraMemory();
    expect(memory.cameraFor(undefined)).toEqual({ x: 0, y: 0, zoom: 1 });
    memory.view({ x: 40, y: 12, zoom: 1.6 });
    expect(memory.cameraFor(undefined)).toEqual({ x: 0, y: 0, zoom: 1.6 });
    expect(memory.cameraFor({ x: 5, y: 6, zoom: 2 })).toEqual({ x: 5, y: 6, zoom: 2 });
  });
});

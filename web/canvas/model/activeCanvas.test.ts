import { describe, expect, it } from "vitest";
import {
  GUIDE_OVERHANG_PX,
  GUIDE_SHOW_MS,
  guideFade,
  guideSegment,
  pillOpacity,
  pillPlacement,
  type GuideLine,
} from "./activeCanvas";

const camera = { x: 10.3, y: -4.6, zoom: 2 };
const line = (x1: number, y1: number, x2: number, y2: number, paperAligned = false): GuideLine => ({
  start: { x: x1, y: y1 },
  end: { x: x2, y: y2 },
  paperAligned,
});
/** Device pixels of a world coordinate under `camera` at pixel ratio 1.5. */
const device = (world: number, offset: number) => (world * camera.zoom + offset) * 1.5;

describe("guideSegment", () => {
  it("reaches 14 screen pixels past both ends along the guide", () => {
    const [a, b] = guideSegment(line(0, 0, 30, 40), camera, 1.5);
    const reach = GUIDE_OVERHANG_PX / camera.zoom;
    expect(a.x).toBeCloseTo(-0.6 * reach, 12);
    expect(a.y).toBeCloseTo(-0.8 * reach, 12);
    expect(b.x).toBeCloseTo(30 + 0.6 * reach, 12);
    expect(b.y).toBeCloseTo(40 + 0.8 * reach, 12);
  });

  it.each([
    { name: "horizontal", guide: line(0, 20.1, 50, 20.1), axis: "y" as const },
    { name: "vertical", guide: line(7.77, 0, 7.77, 50), axis: "x" as const },
  ])("moves a $name guide off the paper lines onto the nearest pixel centre", ({ guide, axis }) => {
    const [a, b] = guideSegment(guide, camera, 1.5);
    const offset = axis === "x" ? camera.x : camera.y;
    const px = device(a[axis], offset);
    expect(px - Math.floor(px)).toBeCloseTo(0.5, 9);
    expect(b[axis]).toBe(a[axis]);
    expect(Math.abs(px - device(guide.start[axis], offset))).toBeLessThanOrEqual(0.5 + 1e-9);
  });

  it("keeps paper-aligned and diagonal guides where they are", () => {
    expect(guideSegment(line(0, 20.1, 50, 20.1, true), camera, 1.5)[0].y).toBe(20.1);
    const [a] = guideSegment(line(0, 0, 10, 10), camera, 1.5);
    expect(a.x).toBeCloseTo(-GUIDE_OVERHANG_PX / camera.zoom / Math.SQRT2, 12);
  });
});

describe("fading and the pill", () => {
  const guide = { label: "45°", at: { x: 0, y: 0 }, expiresAt: 1000 };

  it("fades the line over the whole showing and the pill over its last 150 ms", () => {
    expect(guideFade(guide, 1000 - GUIDE_SHOW_MS)).toBe(1);
    expect(guideFade(guide, 1000 - GUIDE_SHOW_MS / 2)).toBeCloseTo(0.5, 12);
    expect(pillOpacity(guide, 700)).toBe(1);
    expect(pillOpacity(guide, 925)).toBeCloseTo(0.5, 12);
    expect([guideFade(guide, 1200), pillOpacity(guide, 1200)]).toEqual([0, 0]);
  });

  it.each([
    { at: { x: 100, y: 100 }, expected: { x: 112, y: 66 } },
    { at: { x: 560, y: 100 }, expected: { x: 468, y: 66 } },
    { at: { x: 100, y: 20 }, expected: { x: 112, y: 30 } },
  ])("places the pill beside $at, flipped where there is no room", ({ at, expected }) => {
    expect(pillPlacement(at, { width: 80, height: 24 }, 600)).toEqual(expected);
  });
});

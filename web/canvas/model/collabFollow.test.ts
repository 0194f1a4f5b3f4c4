import { describe, expect, it } from "vitest";
import { CameraController } from "./cameraController";
import { followMinZoom, followStep, followedCamera } from "./collabFollow";

const WINDOW = { width: 800, height: 600 };
const centred = (
  centerX: number,
  centerY: number,
  visibleWidth: number,
  visibleHeight: number,
) => ({
  x: 0,
  y: 0,
  zoom: 1,
  centerX,
  centerY,
  visibleWidth,
  visibleHeight,
});

describe("the camera that shows a followed viewport", () => {
  it.each([
    ["the same window", centred(400, 300, 800, 600), { x: 0, y: 0, zoom: 1 }],
    ["a view twice as wide", centred(0, 0, 1600, 600), { x: 400, y: 300, zoom: 0.5 }],
    [
      "a view wider than the floor allows",
      centred(0, 0, 20_000, 10_000),
      { x: 400, y: 300, zoom: 0.04 },
    ],
    ["a tiny view, held at the top zoom", centred(10, 10, 1, 1), { x: 350, y: 250, zoom: 5 }],
    ["a report without centre and size", { x: 5, y: 6, zoom: 0.01 }, { x: 5, y: 6, zoom: 0.1 }],
  ])("%s", (_name, viewport, camera) => {
    const got = followedCamera(viewport, WINDOW)!;
    expect(got.x).toBeCloseTo(camera.x);
    expect(got.y).toBeCloseTo(camera.y);
    expect(got.zoom).toBeCloseTo(camera.zoom);
  });

  it.each([
    ["a non-finite centre", centred(Number.NaN, 0, 800, 600)],
    ["an infinite size", centred(0, 0, Number.POSITIVE_INFINITY, 600)],
    ["a zero size", centred(0, 0, 0, 600)],
    ["a negative size", centred(0, 0, 800, -600)],
    ["only part of the centre and size", { x: 0, y: 0, zoom: 1, centerX: 3 }],
    ["a zero zoom without centre", { x: 0, y: 0, zoom: 0 }],
    ["a non-finite position", { x: Number.NaN, y: 0, zoom: 1 }],
  ])("refuses %s", (_name, viewport) => {
    expect(followedCamera(viewport, WINDOW)).toBeUndefined();
  });

  it("shows nothing in a canvas without a size", () => {
    expect(followedCamera(centred(0, 0, 800, 600), { width: 0, height: 600 })).toBeUndefined();
  });

  it("lets the camera go below the usual floor only as far as the followed view needs", () => {
    const wanted = followedCamera(centred(0, 0, 20_000, 10_000), WINDOW)!;
    const camera = new CameraController({ x: 0, y: 0, zoom: 1 }, false);
    camera.setCamera(wanted, false, followMinZoom(wanted));
    expect(camera.camera.zoom).toBeCloseTo(0.04);
    // The zoom the host hands back is the one already shown: it stays.
    camera.setInputs(camera.camera.zoom);
    expect(camera.camera.zoom).toBeCloseTo(0.04);
    // A new zoom from the host is held at the usual floor again.
    camera.setInputs(0.05);
    expect(camera.camera.zoom).toBe(0.1);
    expect(followMinZoom({ x: 0, y: 0, zoom: 2 })).toBe(0.1);
  });
});

describe("a step towards the followed camera", () => {
  const from = { x: 0, y: 0, zoom: 1 };
  const to = { x: 100, y: -50, zoom: 2 };

  it("moves a share of the way that grows with the time and stops at 64 ms", () => {
    const short = followStep(from, to, 16, false);
    const long = followStep(from, to, 64, false);
    expect(short.x).toBeGreaterThan(0);
    expect(short.x).toBeLessThan(long.x);
    expect(followStep(from, to, 1000, false)).toEqual(long);
    expect(long.x).toBeCloseTo(100 * (1 - Math.exp(-24 * 0.064)));
  });

  it("snaps within the last tenth of a pixel and jumps with reduced motion", () => {
    expect(followStep({ x: 99.95, y: -49.95, zoom: 1.99995 }, to, 1, false)).toEqual(to);
    expect(followStep(from, to, 16, true)).toEqual(to);
  });
});

import { describe, expect, it } from "vitest";
import { boxOf, fitTransform, toFraction, wheelFactor, zoomAbout } from "./imageView";

describe("the image view", () => {
  it("fits the whole image at 96 % and a region at 76 %, centred", () => {
    const pane = { width: 800, height: 600 };
    const natural = { width: 4000, height: 3000 };
    expect(fitTransform(pane, natural)).toEqual({ scale: 0.192, x: 16, y: 12 });
    const region = fitTransform(pane, natural, { x: 0.5, y: 0.5, width: 0.25, height: 0.25 });
    expect(region.scale).toBeCloseTo(0.608);
    // The region's centre (2,500, 1,875) lands on the pane's centre.
    expect(2500 * region.scale + region.x).toBeCloseTo(400);
    expect(1875 * region.scale + region.y).toBeCloseTo(300);
  });

  it("zooms about the pointer within its limits", () => {
    const view = { scale: 1, x: 0, y: 0 };
    const zoomed = zoomAbout(view, 2, { x: 100, y: 50 }, 0.5);
    expect(zoomed).toEqual({ scale: 2, x: -100, y: -50 });
    expect(zoomAbout(view, 99, { x: 0, y: 0 }, 0.5).scale).toBe(32);
    expect(zoomAbout(view, 0.0001, { x: 0, y: 0 }, 0.5).scale).toBe(0.01);
    expect(zoomAbout(view, 0.0001, { x: 0, y: 0 }, 0.005).scale).toBe(0.005);
  });

  it.each([
    [100, 0, Math.exp(-0.2)],
    [5, 1, Math.exp(-0.16)],
    [-1, 2, Math.exp(0.48)],
  ])("turns a wheel delta of %s in mode %s into its factor", (delta, mode, factor) => {
    expect(wheelFactor(delta, mode)).toBeCloseTo(factor);
  });

  it("clamps pointer fractions and drops boxes without width or height", () => {
    const view = { scale: 0.5, x: 10, y: 10 };
    expect(toFraction(view, { width: 200, height: 100 }, { x: 60, y: 500 })).toEqual({
      x: 0.5,
      y: 1,
    });
    expect(boxOf({ x: 0.2, y: 0.3 }, { x: 0.6, y: 0.3 })).toBeNull();
    expect(boxOf({ x: 0.6, y: 0.7 }, { x: 0.2, y: 0.3 })).toEqual({
      x: 0.2,
      y: 0.3,
      width: 0.39999999999999997,
      height: 0.39999999999999997,
    });
  });
});

import { describe, expect, it } from "vitest";
import { applyTransform, rotateAbout } from "../../core/transform";
import { screenFrame, toolbarLayout } from "./selectionFrame";

const camera = { x: 10, y: 20, zoom: 2 };
const toScreen = (p: { x: number; y: number }) => ({
  x: p.x * camera.zoom + camera.x,
  y: p.y * camera.zoom + camera.y,
});

describe("the frame on screen", () => {
  it("pushes the handles of a small box 36 px apart and puts the rotate handle 24 px above", () => {
    const frame = screenFrame({ minX: 0, minY: 0, maxX: 5, maxY: 40 }, toScreen, camera.zoom);
    expect(frame.handles.ne.x - frame.handles.nw.x).toBeCloseTo(36, 9);
    expect(frame.handles.s.y - frame.handles.n.y).toBeCloseTo(80, 9);
    expect(frame.corners[1].x - frame.corners[0].x).toBeCloseTo(10, 9);
    expect(frame.rotate).toEqual({ x: frame.handles.n.x, y: frame.handles.n.y - 24 });
    expect(frame.centre).toEqual(toScreen({ x: 2.5, y: 20 }));
  });

  it("turns its handles with a previewed rotation", () => {
    const box = { minX: 0, minY: 0, maxX: 100, maxY: 50 };
    const turn = rotateAbout({ x: 50, y: 25 }, Math.PI / 2);
    const frame = screenFrame(box, (p) => toScreen(applyTransform(turn, p)), camera.zoom);
    const nw = toScreen(applyTransform(turn, { x: 0, y: 0 }));
    expect(frame.handles.nw.x).toBeCloseTo(nw.x, 9);
    expect(frame.handles.nw.y).toBeCloseTo(nw.y, 9);
    // The top edge now faces right: the rotate handle lies right of it.
    expect(frame.rotate.x - frame.handles.n.x).toBeCloseTo(24, 9);
  });
});

describe("the toolbar's place", () => {
  const frame = screenFrame({ minX: 100, minY: 10, maxX: 200, maxY: 60 }, (p) => p, 1);
  const input = {
    canvasWidth: 800,
    canvasHeight: 500,
    frame,
    keepInkShown: false,
    embedShown: false,
    linkShown: false,
    cutShown: true,
    strokes: true,
    plainStrokes: true,
    singleObject: false,
    favourites: 30,
    workspaceCanvas: false,
  };

  it("goes under the box when above it would pass the top limit", () => {
    const layout = toolbarLayout(input);
    expect(layout.below).toBe(true);
    expect(layout.y).toBe(frame.pushed.bottom + 52);
  });

  it.each([
    [320, false, 0],
    [800, true, 16],
  ])("on a %d px canvas is wide: %s, with %d favourites", (canvasWidth, wide, shown) => {
    const layout = toolbarLayout({ ...input, canvasWidth });
    expect(layout.wide).toBe(wide);
    expect(layout.favouritesShown).toBe(shown);
    expect(layout.x - layout.halfWidth).toBeGreaterThanOrEqual(0);
    expect(layout.x + layout.halfWidth).toBeLessThanOrEqual(canvasWidth);
  });
});

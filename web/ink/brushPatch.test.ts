import { describe, expect, it } from "vitest";
import { applyBrushPatch, effectiveBrushPatch } from "./brushPatch";
import type { Stroke, StrokeShape } from "../core/stroke";

const point = (x: number, y: number) => ({ x, y, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 });

function stroke(extra: Partial<Stroke> = {}): Stroke {
  return {
    id: "s",
    targetId: "board:d" as Stroke["targetId"],
    layerId: "tool:gel",
    points: [point(0, 0), point(50, 1), point(100, 2)],
    brush: {
      id: "gel",
      name: "签字笔",
      kind: "gel",
      color: "#202124",
      size: 2,
      opacity: 1,
      smoothing: 0.3,
    },
    bbox: { minX: 0, minY: 0, maxX: 100, maxY: 2 },
    cluster_id: null,
    dirty: false,
    createdAt: 1,
    updatedAt: 1,
    ...extra,
  };
}

const shape = (fields: Partial<StrokeShape>): Stroke =>
  stroke({
    shape: {
      kind: "rect",
      x1: 0,
      y1: 0,
      x2: 10,
      y2: 10,
      fillMode: "stroke",
      strokeColor: "#111111",
      fillColor: "#111111",
      strokeWidth: 2,
      opacity: 1,
      ...fields,
    },
  });

describe("applyBrushPatch", () => {
  it.each([
    ["a stroked shape", { fillMode: "stroke" }, "#FF0000", "#111111"],
    ["a filled shape", { fillMode: "fill" }, "#111111", "#FF0000"],
    ["a mask tape", { fillMode: "stroke", maskReveal: true }, "#111111", "#FF0000"],
    ["both, fill matching the stroke", { fillMode: "both" }, "#FF0000", "#FF0000"],
    ["both, fill of its own", { fillMode: "both", fillColor: "#00AA00" }, "#FF0000", "#00AA00"],
    ["both, without fill", { fillMode: "both", fillColor: "" }, "#FF0000", "#FF0000"],
  ] as const)("recolours %s", (_case, fields, strokeColor, fillColor) => {
    const next = applyBrushPatch(shape(fields), { color: "#FF0000" }, false);
    expect(next.shape).toMatchObject({ strokeColor, fillColor });
    expect(next.brush.color).toBe("#FF0000");
  });

  it("sets a shape's width and both opacities, and ignores other fields", () => {
    const s = shape({});
    const next = applyBrushPatch(s, { size: 6, opacity: 0.4, smoothing: 1 }, true);
    expect(next.shape).toMatchObject({ strokeWidth: 6, opacity: 0.4 });
    expect(next.brush).toMatchObject({ size: 6, opacity: 0.4, smoothing: 0.3 });
    expect(applyBrushPatch(s, { smoothing: 1 }, true)).toBe(s);
  });

  it("straightens a nearly level stroke into a ruler line when magnetic snapping is on", () => {
    const next = applyBrushPatch(stroke(), { smoothing: 1 }, true);
    expect(next.brush.smoothing).toBe(1);
    expect(next.rulerSnap?.start).toEqual({ x: 0, y: 0 });
    expect(next.rulerSnap?.end.y).toBe(0);
    expect(applyBrushPatch(stroke(), { smoothing: 1 }, false).rulerSnap).toBeUndefined();
    expect(applyBrushPatch(stroke(), { smoothing: 0.9 }, true).rulerSnap).toBeUndefined();
    const steep = stroke({ points: [point(0, 0), point(100, 40)] });
    expect(applyBrushPatch(steep, { smoothing: 1 }, true).rulerSnap).toBeUndefined();
  });

  it.each([
    [{ kind: "eraser" as const }, {}],
    [{ kind: "" as "gel", size: 3 }, { size: 3 }],
    [{ kind: "pencil" as const }, { kind: "pencil" }],
  ])("keeps only a kind that can restyle a stroke: %o", (patch, expected) => {
    expect(effectiveBrushPatch(patch)).toEqual(expected);
  });
});

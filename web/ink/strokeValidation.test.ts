import { describe, expect, it } from "vitest";
import { isValidStroke } from "./strokeValidation";
import { makeStroke } from "./testdata/strokeFixture";

const good = makeStroke();
const shape = {
  kind: "rect",
  x1: 0,
  y1: 0,
  x2: 1,
  y2: 1,
  fillMode: "stroke",
  strokeColor: "#000000",
  fillColor: "#000000",
  strokeWidth: 1,
  opacity: 1,
};

describe("isValidStroke", () => {
  it("accepts a complete stroke and shapes that follow the rules", () => {
    expect(isValidStroke(good)).toBe(true);
    expect(isValidStroke({ ...good, shape, snappedShape: { kind: "line", points: [] } })).toBe(
      true,
    );
    expect(isValidStroke({ ...good, unknownField: { any: 1 } })).toBe(true);
  });

  it.each([
    ["id not a string", { id: 1 }],
    ["createdAt not finite", { createdAt: Number.POSITIVE_INFINITY }],
    ["layerId missing", { layerId: undefined }],
    ["bbox with NaN", { bbox: { minX: 0, minY: 0, maxX: Number.NaN, maxY: 0 } }],
    ["brush of an unknown kind", { brush: { ...good.brush, kind: "crayon" } }],
    ["brush without size", { brush: { ...good.brush, size: "3" } }],
    ["a point without tilt", { points: [{ x: 0, y: 0, pressure: 0.5, tiltY: 0, timestamp: 0 }] }],
    ["points not an array", { points: {} }],
    ["snapped shape of an unknown kind", { snappedShape: { kind: "star", points: [] } }],
    [
      "snapped shape with a bad centre",
      { snappedShape: { kind: "circle", points: [], center: {} } },
    ],
    ["shape with opacity 2", { shape: { ...shape, opacity: 2 } }],
    ["shape with negative width", { shape: { ...shape, strokeWidth: -1 } }],
    ["shape with a string maskReveal", { shape: { ...shape, maskReveal: "yes" } }],
    ["ruler snap without end", { rulerSnap: { start: { x: 0, y: 0 } } }],
  ])("rejects %s", (_name, change) => {
    expect(isValidStroke({ ...good, ...change })).toBe(false);
  });
});

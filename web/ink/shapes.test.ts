import { describe, expect, it } from "vitest";
import type { TargetId } from "../core/targetId";
import { MAGNETIC_OFF } from "./rulerSnap";
import { fitShape, recognizeShape } from "./shapeRecognition";
import {
  alignMovedBoxes,
  dragSnappedShape,
  ellipseRing,
  equalSizes,
  rightAngleIndex,
  snappedShapePolylines,
  straightenShape,
} from "./shapeSnapping";
import {
  buildShapeFromDrag,
  pointInShape,
  revealBadge,
  shapeOutlinePoints,
  type ShapeConfig,
} from "./shapeTool";
import { StrokeIndex } from "./strokeIndex";
import { shapeCornerRadius } from "./shapeGeometry";
import type { Point, SnappedShape, Stroke, StrokeShape } from "../core/stroke";

const ON = { enabled: true };

/** Samples along a polyline, about every `step` units. */
function trace(corners: Point[], step = 2): Point[] {
  const out: Point[] = [corners[0]!];
  for (let i = 1; i < corners.length; i++) {
    const a = corners[i - 1]!;
    const b = corners[i]!;
    const n = Math.max(1, Math.ceil(Math.hypot(b.x - a.x, b.y - a.y) / step));
    for (let k = 1; k <= n; k++)
      out.push({ x: a.x + ((b.x - a.x) * k) / n, y: a.y + ((b.y - a.y) * k) / n });
  }
  return out;
}

const arc = (r: number, fromDeg: number, toDeg: number, n = 72): Point[] =>
  Array.from({ length: n + 1 }, (_, i) => {
    const a = ((fromDeg + ((toDeg - fromDeg) * i) / n) * Math.PI) / 180;
    return { x: 200 + r * Math.cos(a), y: 100 + r * Math.sin(a) };
  });

describe("recognition", () => {
  it("recognises a one-stroke arrow and rejects wings beyond 0.45 of the shaft", () => {
    const tip = { x: 100, y: 0 };
    const arrow = recognizeShape(
      trace([{ x: 0, y: 0 }, tip, { x: 80, y: 15 }, tip, { x: 80, y: -15 }]),
    );
    expect(arrow?.kind).toBe("arrow");
    expect(arrow!.points.slice(0, 2)).toEqual([{ x: 0, y: 0 }, tip]);
    expect(
      arrow!.points
        .slice(2)
        .map((p) => p.y)
        .sort(),
    ).toEqual([-15, 15]);
    expect(
      recognizeShape(trace([{ x: 0, y: 0 }, tip, { x: 50, y: 15 }, tip, { x: 50, y: -15 }])),
    ).toBeUndefined();
  });

  it.each([
    [
      "a straight line",
      trace([
        { x: 0, y: 0 },
        { x: 100, y: 30 },
      ]),
      "line",
    ],
    [
      "a triangle",
      trace([
        { x: 0, y: 0 },
        { x: 100, y: 0 },
        { x: 50, y: 80 },
        { x: 0, y: 0 },
      ]),
      "triangle",
    ],
    [
      "a rectangle",
      trace([
        { x: 0, y: 0 },
        { x: 120, y: 0 },
        { x: 120, y: 70 },
        { x: 0, y: 70 },
        { x: 0, y: 0 },
      ]),
      "rectangle",
    ],
  ])("recognises %s", (_name, samples, kind) => {
    expect(recognizeShape(samples)?.kind).toBe(kind);
  });

  it("turns a loop that overshoots by 10° into a circle with 1:1", () => {
    const fit = fitShape(arc(50, 0, 370), ON, false)!;
    expect(["ellipse", "circle"]).toContain(fit.fitted.kind);
    expect(Math.abs(fit.fitted.rx! - fit.fitted.ry!)).toBeLessThan(1);
    expect(fit.shape.kind).toBe("circle");
    expect(fit.shape.rx).toBeCloseTo(50, 0);
    expect(fit.guide?.label).toBe("1:1");
  });

  it("leaves a loop a quarter turn short unsnapped", () => {
    expect(recognizeShape(arc(50, 0, 270))).toBeUndefined();
  });
});

describe("straightening", () => {
  const ellipse = (rx: number, ry: number, angle: number): SnappedShape => ({
    kind: "ellipse",
    points: ellipseRing({ x: 0, y: 0 }, rx, ry, angle),
    center: { x: 0, y: 0 },
    rx,
    ry,
    angle,
  });

  it("makes diameters 40 and 43 a circle of 41.5", () => {
    const got = straightenShape(ellipse(21.5, 20, 0.3), ON, false);
    expect(got.shape).toMatchObject({ kind: "circle", rx: 20.75, ry: 20.75, angle: 0 });
    expect(got.guide).toEqual({
      label: "1:1",
      start: { x: -20.75, y: -20.75 },
      end: { x: 20.75, y: 20.75 },
    });
  });

  it.each([
    ["near a right angle", Math.PI / 2 + 0.05, "已拉正"],
    ["far from a right angle", 0.5, undefined],
  ])("keeps 40 by 44 an ellipse %s", (_name, angle, label) => {
    const shape = ellipse(22, 20, angle);
    const got = straightenShape(shape, ON, false);
    expect(got.guide?.label).toBe(label);
    if (!label) return expect(got.shape).toBe(shape);
    // the index is odd, so the radii swap as the angle goes to 0
    expect(got.shape).toMatchObject({ kind: "ellipse", rx: 20, ry: 22, angle: 0 });
  });

  it("keeps a tilted ellipse with magnetic snapping off, but snaps a line on Shift", () => {
    const shape = ellipse(22, 20, 0.05);
    expect(straightenShape(shape, MAGNETIC_OFF, false).shape).toBe(shape);
    const line: SnappedShape = {
      kind: "line",
      points: [
        { x: 0, y: 0 },
        { x: 100, y: 9 },
      ],
    };
    expect(straightenShape(line, MAGNETIC_OFF, false).shape).toBe(line);
    const forced = straightenShape(line, MAGNETIC_OFF, true).shape;
    expect(forced.points[1]!.y).toBeCloseTo(0, 12);
  });

  it.each([
    [100, 90, "rectangle"],
    [100, 94, "square"],
  ])("a %d × %d rectangle becomes a %s", (a, b, kind) => {
    const shape: SnappedShape = {
      kind: "rectangle",
      points: [
        { x: 0, y: 0 },
        { x: a, y: 0 },
        { x: a, y: b },
        { x: 0, y: b },
      ],
    };
    const got = straightenShape(shape, ON, false).shape;
    expect(got.kind).toBe(kind);
    const side = (i: number, j: number) =>
      Math.hypot(got.points[j]!.x - got.points[i]!.x, got.points[j]!.y - got.points[i]!.y);
    if (kind === "square") expect(side(0, 1)).toBeCloseTo((a + b) / 2, 9);
    else expect(side(1, 2) / side(0, 1)).toBeCloseTo(b / a, 9);
  });

  it.each([
    [10, 10.5, 10.25],
    [9.9, 9.9, undefined],
    [40, 44, undefined],
  ])("equal sizes of %d and %d → %s", (a, b, mean) => {
    expect(equalSizes(a, b)).toBe(mean);
  });

  it.each([
    [0.1, 0],
    [Math.PI / 2 + 0.1, 1],
    [-Math.PI / 2, 3],
    [0.2, undefined],
  ])("right angle index of %d is %s", (angle, k) => {
    expect(rightAngleIndex(angle)).toBe(k);
  });
});

describe("dragging and boxes", () => {
  it("rotates and scales a line about its anchor so the handle lands on the target", () => {
    const line: SnappedShape = {
      kind: "line",
      points: [
        { x: 0, y: 0 },
        { x: 10, y: 0 },
      ],
    };
    const got = dragSnappedShape(line, { x: 0, y: 0 }, { x: 0, y: 20 });
    expect(got.points[1]!.x).toBeCloseTo(0, 12);
    expect(got.points[1]!.y).toBeCloseTo(20, 12);
  });

  it("grows a circle dragged by its rim", () => {
    const circle: SnappedShape = {
      kind: "circle",
      points: ellipseRing({ x: 5, y: 5 }, 10, 10, 0),
      center: { x: 5, y: 5 },
      rx: 10,
      ry: 10,
      angle: 0,
    };
    const got = dragSnappedShape(circle, { x: 5, y: 5 }, { x: 5, y: 25 });
    expect(got.rx).toBeCloseTo(20, 12);
    expect(got.angle).toBeCloseTo(Math.PI / 2, 12);
    expect(got.center).toEqual({ x: 5, y: 5 });
  });

  it("closes ring polylines for circles", () => {
    const lines = snappedShapePolylines({
      kind: "circle",
      points: [],
      center: { x: 0, y: 0 },
      rx: 100,
      ry: 100,
    });
    expect(lines[0]).toHaveLength(81);
    expect(lines[0]![0]).toEqual(lines[0]![80]);
  });

  it.each([
    [1, 3],
    [2, 0],
    [0.5, 3],
  ])("aligns a moved box's edge with a neighbour within 4 screen px at zoom %d", (zoom, dx) => {
    const moved = [{ minX: 0, minY: 0, maxX: 10, maxY: 10 }];
    const others = [{ minX: 13, minY: 100, maxX: 20, maxY: 120 }];
    expect(alignMovedBoxes(moved, others, { x: 0, y: 0 }, zoom)).toEqual({ x: dx, y: 0 });
  });
});

describe("shape tool", () => {
  const config = (shapeKind: ShapeConfig["shapeKind"]): ShapeConfig => ({
    shapeKind,
    fillMode: "stroke",
    color: "#202124",
    strokeWidth: 2,
    opacity: 1,
  });
  const rect = (x2: number, y2: number, extra: Partial<StrokeShape> = {}): StrokeShape => ({
    ...buildShapeFromDrag(config("rect"), { x: 0, y: 0 }, { x: x2, y: y2 }, false, MAGNETIC_OFF)
      .shape,
    ...extra,
  });

  it("makes a Shift triangle 10 × 8.66", () => {
    const { shape } = buildShapeFromDrag(
      config("triangle"),
      { x: 0, y: 0 },
      { x: 10, y: 2 },
      true,
      ON,
    );
    expect(shape.x2).toBe(10);
    expect(shape.y2).toBeCloseTo(8.660254, 6);
  });

  it.each([
    [ON, 30.75, 30.75, "1:1"],
    [MAGNETIC_OFF, 30, 31.5, undefined],
  ])("drags an ellipse to (30, 31.5)", (magnetic, w, h, label) => {
    const got = buildShapeFromDrag(
      config("ellipse"),
      { x: 0, y: 0 },
      { x: 30, y: 31.5 },
      false,
      magnetic,
    );
    expect([got.shape.x2, got.shape.y2]).toEqual([w, h]);
    expect(got.guide?.label).toBe(label);
  });

  it("limits the corner radius and hides the badge of narrow masked shapes", () => {
    expect(shapeCornerRadius(rect(10, 40, { kind: "rounded-rect", cornerRadius: 20 }))).toBe(5);
    expect(revealBadge(rect(12, 100, { maskReveal: true }))).toBeUndefined();
    expect(revealBadge(rect(100, 100, { maskReveal: true }))).toEqual({
      center: { x: 89.5, y: 10.5 },
      radius: 7,
    });
  });

  it.each([
    ["ellipse", { x: 50, y: 50 }, true],
    ["ellipse", { x: 5, y: 5 }, false],
    ["triangle", { x: 50, y: 10 }, true],
    ["triangle", { x: 10, y: 10 }, false],
    ["rounded-rect", { x: 0.5, y: 0.5 }, false],
    ["rect", { x: 0.5, y: 0.5 }, true],
    ["line", { x: 50, y: 50 }, false],
  ] as const)("a point inside a %s: %s → %s", (kind, p, inside) => {
    expect(pointInShape(rect(100, 100, { kind }), p)).toBe(inside);
  });

  it("stores the outline points of a shape stroke", () => {
    const points = shapeOutlinePoints(rect(10, 10), 42);
    expect(points).toHaveLength(5);
    expect(points[0]).toEqual({ x: 0, y: 0, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 42 });
  });
});

describe("stroke index", () => {
  const stroke = (id: string, points: Point[], shape?: StrokeShape): Stroke => ({
    id,
    targetId: "board:d" as TargetId,
    layerId: "tool:gel",
    points: points.map((p) => ({ ...p, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 })),
    brush: {
      id: "gel",
      name: "签字笔",
      kind: "gel",
      color: "#202124",
      size: 20,
      opacity: 1,
      smoothing: 0.28,
    },
    bbox: { minX: 0, minY: 0, maxX: 100, maxY: 100 },
    cluster_id: null,
    dirty: false,
    createdAt: 0,
    updatedAt: 0,
    ...(shape ? { shape } : {}),
  });

  it.each([
    [6, ["a"]],
    [4, []],
  ])("a tap 5 units off a centre line hits at tolerance %d: %j", (tolerance, hits) => {
    const index = new StrokeIndex();
    index.load([
      stroke("a", [
        { x: 0, y: 50 },
        { x: 100, y: 50 },
      ]),
    ]);
    expect(index.hitTestPoint(50, 55, tolerance).map((s) => s.id)).toEqual(hits);
  });

  it("adds half the stroke width of shapes, and hits filled shapes inside", () => {
    const outline: StrokeShape = {
      kind: "rect",
      x1: 0,
      y1: 0,
      x2: 100,
      y2: 100,
      fillMode: "stroke",
      strokeColor: "#000000",
      fillColor: "#000000",
      strokeWidth: 4,
      opacity: 1,
    };
    const index = new StrokeIndex();
    index.load([
      stroke("outline", [], outline),
      stroke("filled", [], { ...outline, fillMode: "fill" }),
    ]);
    expect(
      index
        .hitTestPoint(50, 6, 4)
        .map((s) => s.id)
        .sort(),
    ).toEqual(["filled", "outline"]);
    expect(index.hitTestPoint(50, 50, 4).map((s) => s.id)).toEqual(["filled"]);
    expect(index.hitTestPoint(50, 50, -1)).toEqual([]);
  });

  it("replaces entries by id and answers viewport queries", () => {
    const index = new StrokeIndex();
    index.load([stroke("a", [{ x: 0, y: 0 }]), stroke("a", [{ x: 1, y: 1 }])]);
    expect(index.size).toBe(1);
    expect(index.get("a")!.points[0]!.x).toBe(1);
    index.insert({
      ...stroke("b", [{ x: 500, y: 500 }]),
      bbox: { minX: 500, minY: 500, maxX: 510, maxY: 510 },
    });
    expect(
      index.queryViewport({ minX: 400, minY: 400, maxX: 600, maxY: 600 }).map((s) => s.id),
    ).toEqual(["b"]);
    index.remove("b");
    expect(index.queryViewport({ minX: 400, minY: 400, maxX: 600, maxY: 600 })).toEqual([]);
  });
});

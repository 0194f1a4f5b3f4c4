import { describe, expect, it } from "vitest";
import { DEFAULT_PAPER, type Paper } from "../core/paper";
import type { StrokePoint } from "../core/stroke";
import {
  appendSample,
  dedupeCoalescedEvents,
  isPlausiblePointerEvent,
  PointerEventCollector,
  predictStrokeTail,
  sampleFromEvent,
  type PenEvent,
  type PredictionContext,
} from "./penInput";
import { MAGNETIC_OFF, paperLineSnapper, paperLineStep, snapRulerLine } from "./rulerSnap";

const ev = (x: number, y: number, t: number, extra: Partial<PenEvent> = {}): PenEvent => ({
  type: "pointermove",
  pointerId: 1,
  pointerType: "pen",
  clientX: x,
  clientY: y,
  pressure: 0.5,
  tiltX: 0,
  tiltY: 0,
  timeStamp: t,
  ...extra,
});

const pt = (x: number, y: number, timestamp: number, pressure = 0.5): StrokePoint => ({
  x,
  y,
  pressure,
  tiltX: 0,
  tiltY: 0,
  timestamp,
});

describe("event plausibility", () => {
  it.each([
    ["origin report 30 px away", ev(0, 0, 100), ev(30, 0, 90), null, false],
    ["origin report 10 px away", ev(0, 0, 100), ev(10, 0, 90), null, true],
    ["non-finite position", ev(NaN, 5, 100), null, null, false],
    ["teleport 250 px within 5 ms", ev(250, 0, 105), ev(0, 0, 100), null, false],
    ["250 px after 20 ms", ev(250, 0, 120), ev(0, 0, 100), null, true],
    ["310 px from its anchor", ev(310, 0, 100), ev(300, 0, 99), ev(0, 0, 100), false],
  ])("%s", (_name, event, previous, anchor, expected) => {
    expect(isPlausiblePointerEvent(event, previous, anchor)).toBe(expected);
  });
});

describe("gathering coalesced events", () => {
  it("drops a coalesced sample 310 px from a plausible main event", () => {
    const collector = new PointerEventCollector();
    collector.collectPointerEvents(ev(0, 0, 0, { type: "pointerdown" }), true);
    const stray = ev(320, 0, 8);
    const main = ev(10, 0, 16, { getCoalescedEvents: () => [ev(5, 0, 4), stray, main] });
    const got = collector.collectPointerEvents(main, true);
    expect(got).not.toContain(stray);
    expect(got.map((e) => e.clientX)).toEqual([5, 10]);
  });

  it("adds one sample for two identical moves in a row", () => {
    const collector = new PointerEventCollector();
    const points: StrokePoint[] = [];
    const camera = { x: 0, y: 0, zoom: 1 };
    for (const e of [ev(3, 4, 10), ev(3, 4, 10)]) {
      for (const accepted of collector.collectPointerEvents(e, true)) {
        appendSample(points, accepted, sampleFromEvent(accepted, { left: 0, top: 0 }, camera));
      }
    }
    expect(points).toHaveLength(1);
  });

  it.each([
    ["in the middle of the run", [ev(0, 0, 0), ev(0.2, 0, 1), ev(5, 0, 2)], [0, 5]],
    ["as the last of the run", [ev(0, 0, 0), ev(0.2, 0, 1)], [0, 0.2]],
    [
      "with a pressure change",
      [ev(0, 0, 0), ev(0.2, 0, 1, { pressure: 0.6 }), ev(5, 0, 2)],
      [0, 0.2, 5],
    ],
  ])("a 0.2 px move %s", (_name, run, xs) => {
    expect(dedupeCoalescedEvents(run).map((e) => e.clientX)).toEqual(xs);
  });

  it("converts positions to world units and gives mouse input half pressure", () => {
    const sample = sampleFromEvent(
      ev(110, 60, 5, { pointerType: "mouse", pressure: 0 }),
      { left: 10, top: 20 },
      { x: 20, y: -40, zoom: 2 },
    );
    expect(sample).toMatchObject({ x: 40, y: 40, pressure: 0.5, timestamp: 5 });
  });
});

describe("prediction", () => {
  const base = (points: StrokePoint[], extra: Partial<PredictionContext> = {}) =>
    predictStrokeTail(points, {
      zoom: 1,
      project: (e) => pt(e.clientX, e.clientY, e.timeStamp, e.pressure),
      gesture: "draw",
      rulerActive: false,
      snapped: false,
      ...extra,
    });

  it("extrapolates two points along a steady line", () => {
    const got = base([pt(0, 0, 0), pt(4, 0, 8), pt(8, 0, 16)]);
    expect(got).toHaveLength(2);
    // speed 0.5 u/ms × 12 ms × 0.8 = 4.8, under the reach of min(24, 1.35 × 4)
    expect(got[0]!.x).toBeCloseTo(8 + 0.56 * 4.8, 9);
    expect(got[1]!.x).toBeCloseTo(8 + 4.8, 9);
    expect(got.map((p) => p.pressure)).toEqual([0.5 * 0.92, 0.5 * 0.84]);
    expect(got.map((p) => p.timestamp)).toEqual([22, 28]);
  });

  it.each([
    ["slowed to 0.5× speed", [pt(0, 0, 0), pt(4, 0, 8), pt(6, 0, 16)], 0],
    ["slowed to 0.6× speed", [pt(0, 0, 0), pt(4, 0, 8), pt(6.4, 0, 16)], 2],
    [
      "turned by 35°",
      [pt(0, 0, 0), pt(4, 0, 8), pt(4 + 4 * Math.cos(0.61), 4 * Math.sin(0.61), 16)],
      0,
    ],
    [
      "turned by 30°",
      [pt(0, 0, 0), pt(4, 0, 8), pt(4 + 4 * Math.cos(0.52), 4 * Math.sin(0.52), 16)],
      2,
    ],
    ["a 30 ms step", [pt(0, 0, 0), pt(4, 0, 8), pt(8, 0, 38)], 0],
  ])("%s gives %d points", (_name, points, count) => {
    expect(base(points)).toHaveLength(count);
  });

  it("uses the platform's predicted events, limited by the reach", () => {
    const main = ev(8, 0, 16, {
      getPredictedEvents: () => [ev(9, 0, 20), ev(40, 0, 24), ev(50, 0, 40)],
    });
    const got = base([pt(4, 0, 8), pt(8, 0, 16)], { event: main });
    expect(got).toHaveLength(2);
    expect(got[0]!.x).toBe(9);
    // the second event lies 31 units on, but the reach min(24, 1.35 × 4) is used up first
    expect(got[1]!.x).toBeCloseTo(8 + 1.35 * 4, 9);
    expect(got.map((p) => p.timestamp)).toEqual([20, 24]);
  });

  it("predicts nothing while a ruler is active or when erasing", () => {
    const points = [pt(0, 0, 0), pt(4, 0, 8), pt(8, 0, 16)];
    expect(base(points, { rulerActive: true })).toEqual([]);
    expect(base(points, { gesture: "erase" })).toEqual([]);
  });
});

describe("ruler snap", () => {
  const at = (deg: number, len = 100) => ({
    x: len * Math.cos((deg * Math.PI) / 180),
    y: len * Math.sin((deg * Math.PI) / 180),
  });
  const on = { enabled: true };

  it.each([
    [37, false, false],
    [37, true, true],
    [43, false, true],
  ])("%d° with Shift %s snaps to 45°: %s", (deg, shift, snaps) => {
    const got = snapRulerLine({ x: 0, y: 0 }, at(deg), on, shift);
    if (!snaps) {
      expect(got.end).toEqual(at(deg));
      return;
    }
    expect(got.end.x).toBeCloseTo(100 / Math.SQRT2, 9);
    expect(got.end.y).toBeCloseTo(100 / Math.SQRT2, 9);
    expect(Math.hypot(got.end.x, got.end.y)).toBeCloseTo(100, 9);
    if (!shift) expect(got.guide?.label).toBe("45°");
  });

  it("with magnetic snapping off only Shift snaps, and shows no guide", () => {
    expect(snapRulerLine({ x: 0, y: 0 }, at(43), MAGNETIC_OFF, false).end).toEqual(at(43));
    const forced = snapRulerLine({ x: 0, y: 0 }, at(43), MAGNETIC_OFF, true);
    expect(forced.end.x).toBeCloseTo(forced.end.y, 9);
    expect(forced.guide).toBeUndefined();
  });

  it.each([
    ["3 units above a ruled line", 3, true],
    ["5 units above a ruled line", 5, false],
  ])("a horizontal line %s", (_name, offset, aligned) => {
    const paper: Paper = { ...DEFAULT_PAPER, pattern: "ruled", spacing: 28 };
    const camera = { x: 0, y: 0, zoom: 1 };
    const paperLine = paperLineSnapper(paper, camera, 1)!;
    // lines are painted at device rows round(k × 28) + 0.5 → world 28k + 0.5
    const lineY = 5 * 28 + 0.5;
    const y = lineY - offset;
    const got = snapRulerLine(
      { x: 10, y },
      { x: 200, y: y + 1 },
      { enabled: true, paperLine },
      false,
    );
    expect(got.guide?.label).toBe("0° 水平");
    expect(got.guide?.paperAligned).toBe(aligned);
    expect(got.start.y).toBeCloseTo(aligned ? lineY : y, 9);
    expect(got.end.y).toBe(got.start.y);
  });

  it("offers vertical lines only on grid and dot paper, and none outside the artboard", () => {
    const camera = { x: 0, y: 0, zoom: 1 };
    const ruled = paperLineSnapper({ ...DEFAULT_PAPER, pattern: "ruled" }, camera, 1)!;
    expect(ruled("x", { x: 3, y: 0 }, { x: 3, y: 100 })).toBeUndefined();
    const grid = paperLineSnapper({ ...DEFAULT_PAPER, pattern: "grid" }, camera, 1, {
      preset: "custom",
      width: 100,
      height: 100,
    })!;
    expect(grid("x", { x: 27, y: 10 }, { x: 27, y: 90 })).toBeCloseTo(28.5, 9);
    expect(grid("x", { x: 500, y: 500 }, { x: 500, y: 600 })).toBeUndefined();
    expect(paperLineSnapper({ ...DEFAULT_PAPER, pattern: "blank" }, camera, 1)).toBeUndefined();
  });

  it("doubles the line density when lines would come closer than 9 pixels", () => {
    expect(paperLineStep(28, 0.2, 1)).toEqual({ density: 2, step: 28 * 0.2 * 2 });
    expect(paperLineStep(28, 1, 1)).toEqual({ density: 1, step: 28 });
    expect(paperLineStep(0, 1, 1)).toBeUndefined();
  });
});

import { describe, expect, it } from "vitest";
import { MAGNETIC_OFF, type MagneticOptions } from "../../ink/rulerSnap";
import { brush } from "../../render/testdata/syntheticBoard";
import type { Stroke } from "../../core/stroke";
import type { BrushKind } from "../../core/brushPreset";
import { drawTool } from "./draw";
import { ScriptedPen, type ScriptOptions } from "./testSupport/scriptedTool";
import { ToolStates } from "./toolStates";

function pen(options: ScriptOptions & { smoothing?: number } = {}, tool = "gel"): ScriptedPen {
  const b = options.brush ?? brush("gel", { smoothing: options.smoothing ?? 0.3 });
  return new ScriptedPen(drawTool, tool, { ...options, brush: b });
}

/** Pen down at the first point, through the rest (a frame after each), up at the last. */
function draw(p: ScriptedPen, points: readonly [number, number][], shift = false): Stroke {
  const [x0, y0] = points[0]!;
  p.down(x0, y0).holdShift(shift);
  for (const [x, y] of points.slice(1)) p.move(x, y).frame();
  p.up();
  return p.stored!;
}

const line = (dx: number, dy: number): [number, number][] =>
  Array.from({ length: 11 }, (_, i) => [100 + (dx * i) / 10, 100 + (dy * i) / 10]);

const loop = Array.from({ length: 49 }, (_, i): [number, number] => {
  const a = (i / 48) * Math.PI * 2;
  return [300 + Math.cos(a) * 80, 200 + Math.sin(a) * 80];
});

describe("ruler snap while drawing", () => {
  it.each([
    { name: "3° off horizontal", points: line(200, 10), shift: false, snapped: true },
    { name: "exactly horizontal", points: line(200, 0), shift: false, snapped: false },
    { name: "20° without Shift", points: line(200, 73), shift: false, snapped: false },
    { name: "20° with Shift", points: line(200, 73), shift: true, snapped: true },
  ])("a smoothing-1 stroke $name carries rulerSnap only when an end moved", (c) => {
    const stroke = draw(pen({ smoothing: 1 }), c.points, c.shift);
    if (!c.snapped) {
      expect(stroke.rulerSnap).toBeUndefined();
      return;
    }
    expect(stroke.rulerSnap?.start).toEqual({ x: 100, y: 100 });
    expect(stroke.rulerSnap?.end.y).toBe(100);
    const length = Math.hypot(c.points[10]![0] - 100, c.points[10]![1] - 100);
    expect(stroke.rulerSnap?.end.x).toBeCloseTo(100 + length, 9);
  });

  it("shows the guide at the pen while the snap applies", () => {
    const p = pen({ smoothing: 1 });
    draw(p, line(200, 10));
    expect(p.record.guides.length).toBeGreaterThan(0);
    expect(p.record.guides.at(-1)).toEqual({
      label: "0° 水平",
      at: expect.objectContaining({ x: 300 }),
    });
  });

  it.each([
    { name: "smoother-than-ruler brushes", smoothing: 0.9, magnetic: { enabled: true } },
    { name: "disabled snapping", smoothing: 1, magnetic: MAGNETIC_OFF },
  ])("leaves strokes of $name alone", ({ smoothing, magnetic }) => {
    const options = { smoothing, magnetic: magnetic as MagneticOptions };
    expect(draw(pen(options), line(200, 10)).rulerSnap).toBeUndefined();
  });

  it("applies the snap to the last sample at the release even without a frame", () => {
    const p = pen({ smoothing: 1 }).down(100, 100);
    for (const [x, y] of line(200, 10).slice(1)) p.move(x, y);
    expect(p.up().stored?.rulerSnap?.end.y).toBe(100);
  });
});

describe("collect on input, show on the frame", () => {
  it("shows nothing until the frame, then every sample of the moves before it at once", () => {
    const p = pen().down(10, 10);
    expect(p.record.drawn).toEqual([]);
    p.move(20, 12).move(30, 15).move(40, 19);
    expect(p.record.drawn).toEqual([]);
    expect(p.record.frameRequests).toBeGreaterThan(0);
    p.frame();
    expect(p.record.drawn).toHaveLength(1);
    expect(p.record.drawn[0]!.stroke!.points.map((s) => s.x)).toEqual([10, 20, 30, 40]);
  });

  it("appends to one sample array that grows from frame to frame", () => {
    const p = pen().down(10, 10).move(20, 12).frame();
    const before = p.record.drawn[0]!.stroke!;
    p.move(30, 15).frame();
    const after = p.record.drawn[1]!.stroke!;
    // The tile renderer continues a stroke's geometry when the same array grew.
    expect(after.points).toBe(before.points);
    expect(after.points).toHaveLength(3);
    expect(after).not.toBe(before);
  });

  it("shows nothing again on a frame without new samples", () => {
    const p = pen().down(10, 10).move(20, 12).frame().frame();
    expect(p.record.drawn).toHaveLength(1);
  });

  it("stores every sample of a release that came before any frame", () => {
    const stored = pen().down(10, 10).move(20, 12).move(30, 15).up().stored!;
    expect(stored.points.map((s) => [s.x, s.y])).toEqual([
      [10, 10],
      [20, 12],
      [30, 15],
    ]);
    expect(stored.bbox.maxX).toBeGreaterThan(30);
  });
});

describe("pressing and ending", () => {
  it("holds the writing lock and the pen token from the press to the release, one frame per move", () => {
    const p = pen();
    draw(p, [
      [10, 10],
      [20, 12],
    ]);
    expect(p.record.log).toEqual([
      "pen down",
      "writing true",
      "enter 10,10",
      "frame 8 20,12",
      "pen up",
      "exit",
      "writing false",
      "recorded s1",
    ]);
  });

  it("gives everything back and stores nothing when cancelled", () => {
    const p = pen().down(10, 10).move(20, 12).frame().cancel();
    expect(p.record.added).toEqual([]);
    expect(p.record.log.slice(-3)).toEqual(["pen up", "exit", "writing false"]);
    expect(p.record.drawn.at(-1)?.stroke).toBeUndefined();
  });

  it.each([
    { name: "no layer takes it", options: { layer: null } },
    { name: "the view is read-only", options: {}, readOnly: true },
  ])("starts nothing when $name", ({ options, readOnly }) => {
    const p = pen(options);
    p.record.readOnly = readOnly ?? false;
    expect(p.down(10, 10).gesture).toBeUndefined();
    expect(p.record.log).toEqual([]);
  });

  it("drops the stroke of a view that turned read-only during the gesture", () => {
    const p = pen().down(10, 10).move(20, 12);
    p.record.readOnly = true;
    expect(p.up().record.added).toEqual([]);
    expect(p.record.log).toContain("exit");
  });

  it("records nothing when the store refuses the stroke", () => {
    const p = pen({ accepts: false });
    draw(p, [
      [10, 10],
      [20, 12],
    ]);
    expect(p.record.log.some((l) => l.startsWith("recorded"))).toBe(false);
  });

  it("draws a slot's brush kind with the active brush recast when the slot is empty", () => {
    const stroke = draw(pen({}, "pencil"), [
      [10, 10],
      [20, 12],
    ]);
    expect(stroke.brush.kind).toBe("pencil");
    expect(stroke.layerId).toBe("tool:pencil");
  });
});

describe("hold to snap", () => {
  const holding = { holdToSnapEnabled: true, holdToSnapDelayMs: 400 };

  it("turns a held loop into a circle that the next drag resizes, and stores the figure", () => {
    const p = pen({ holdToSnap: holding }).down(...loop[0]!);
    p.moveThrough(loop.slice(1)).frame().wait(450);
    const fitted = p.record.drawn.at(-1)!.stroke!.snappedShape!;
    expect(fitted.kind).toBe("circle");
    expect(p.record.guides.at(-1)?.label).toBe("1:1");
    // The handle follows the pen 20 px outwards from the hold point.
    const [hx, hy] = loop[48]!;
    p.move(hx + 20, hy)
      .frame()
      .up();
    expect(p.stored!.snappedShape!.kind).toBe("circle");
    expect(p.stored!.snappedShape!.rx).toBeGreaterThan(fitted.rx! + 10);
    expect(p.stored!.rulerSnap).toBeUndefined();
  });

  it.each(["highlighter", "neon"])("never snaps the %s by holding", (kind) => {
    const p = pen({ holdToSnap: holding, brush: brush(kind as BrushKind) }, kind).down(...loop[0]!);
    p.moveThrough(loop.slice(1)).frame().wait(450).up();
    expect(p.stored!.snappedShape).toBeUndefined();
  });

  it("leaves a two-point stroke as it is", () => {
    const p = pen({ holdToSnap: holding }).down(10, 10).move(60, 10).frame().wait(450);
    expect(p.up().stored!.snappedShape).toBeUndefined();
  });
});

describe("the shape tool", () => {
  it("drops a drag under 3 px and stores a real one as its figure", () => {
    const small = pen({}, "shape").down(200, 200).move(201, 201).frame().up();
    expect(small.record.added).toEqual([]);
    const p = pen({}, "shape").down(200, 200).move(240, 230).move(300, 260).frame().up();
    const shape = p.stored!;
    expect(shape.layerId).toBe("tool:shape");
    expect(shape.brush.id).toBe("shape");
    expect(shape.shape).toMatchObject({ kind: "rect", x1: 200, y1: 200, x2: 300, y2: 260 });
    expect(p.record.log).toEqual([
      "pen down",
      "writing true",
      "pen up",
      "writing false",
      "recorded s1",
    ]);
  });

  it("rebuilds the figure once per frame from the last move", () => {
    const p = pen({}, "shape").down(200, 200).move(220, 210).move(260, 240).frame();
    expect(p.record.drawn).toHaveLength(1);
    expect(p.record.drawn[0]!.stroke!.shape).toMatchObject({ x2: 260, y2: 240 });
  });
});

describe("wrong paths", () => {
  it("throws with the gesture's path when a move reaches a finished stroke", () => {
    const p = pen().down(10, 10).move(20, 12).up();
    const log = [...p.record.log];
    expect(() => p.move(30, 15)).toThrow("draw.brush.done does not take move");
    expect(p.record.log).toEqual(log);
    const shape = pen({}, "shape").down(200, 200).cancel();
    expect(() => shape.frame()).toThrow("draw.shape.done does not take frame");
  });

  it.each([
    { from: "pressing", to: "snapped", ok: false },
    { from: "drawing", to: "snapped", ok: true },
    { from: "committing", to: "drawing", ok: false },
  ] as const)("a state table lets $from go to $to: $ok", ({ from, to, ok }) => {
    const states = new ToolStates<"pressing" | "drawing" | "snapped" | "committing", object>(
      "draw.brush",
      {
        pressing: { next: ["drawing", "committing"] },
        drawing: { next: ["snapped", "committing"] },
        snapped: { next: ["committing"] },
        committing: { next: [] },
      },
      from,
    );
    if (ok) {
      states.to(to);
      expect(states.name).toBe(to);
    } else {
      expect(() => states.to(to)).toThrow(`draw.brush: no transition ${from} → ${to}`);
    }
  });
});

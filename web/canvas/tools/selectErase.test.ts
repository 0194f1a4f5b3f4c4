import { describe, expect, it } from "vitest";
import { applyTransform } from "../../core/transform";
import { brush } from "../../render/testdata/syntheticBoard";
import { LASER_FADE_MS, pruneLaserTrails } from "../model/laser";
import { eraseTool } from "./erase";
import { laserTool } from "./laser";
import { lassoTool, selectTool } from "./select";
import { ScriptedPen, scriptedContext, penEvent } from "./testSupport/scriptedTool";
import { startTransform, type TransformGesture } from "./transform";

const eraser = (size: number, mode: "partial" | "stroke" = "partial") => ({
  ...brush("gel"),
  kind: "eraser" as const,
  size,
  eraserMode: mode,
});

describe("the eraser", () => {
  it("erases the press point at once, each frame's path from the last point, and commits at the release", () => {
    const p = new ScriptedPen(eraseTool, "eraser", { brush: eraser(16) });
    p.down(10, 10);
    expect(p.record.erase).toEqual(["begin", "apply 8 partial 10,10"]);
    p.move(20, 10).move(30, 12);
    expect(p.record.erase).toHaveLength(2); // moves only collect
    p.frame();
    p.move(40, 12).frame().up();
    expect(p.record.erase).toEqual([
      "begin",
      "apply 8 partial 10,10",
      "apply 8 partial 10,10 20,10 30,12",
      "apply 8 partial 30,12 40,12",
      "commit",
    ]);
  });

  it.each([
    ["a cancel", (p: ScriptedPen) => p.cancel()],
    [
      "a view turned read-only",
      (p: ScriptedPen) => {
        p.record.readOnly = true;
        p.up();
      },
    ],
  ])("%s cancels the session and stores nothing", (_name, end) => {
    const p = new ScriptedPen(eraseTool, "eraser", { brush: eraser(6, "stroke") });
    p.down(0, 0).move(5, 5);
    end(p);
    expect(p.record.erase).toEqual(["begin", "apply 3 stroke 0,0", "cancel"]);
  });
});

describe("the laser", () => {
  it("sends a lone press once; its dot is gone 1800 ms later", () => {
    const p = new ScriptedPen(laserTool, "laser");
    p.down(50, 60).up();
    expect(p.record.laserSent).toHaveLength(1);
    expect(p.record.laserSent[0]).toMatchObject({
      targetId: "board:g",
      strokeColor: "#FF2E4C",
      size: 6,
      points: [{ x: 50, y: 60, t: 0 }],
    });
    const trails = p.record.laserTrails;
    expect(pruneLaserTrails(trails, LASER_FADE_MS - 1)).toBe(true);
    expect(pruneLaserTrails(trails, LASER_FADE_MS)).toBe(false);
    expect(trails).toEqual([]);
  });

  it("sends one message per 33 ms, each repeating the last point of the one before", () => {
    const p = new ScriptedPen(laserTool, "laser");
    p.down(0, 0);
    // A move every 8 ms for 100 ms.
    for (let i = 1; i <= 12; i++) p.move(i * 10, 0);
    p.up();
    const sent = p.record.laserSent;
    const times = sent.map((m) => m.points[m.points.length - 1]!.t);
    expect(times).toEqual([0, 40, 80, 96]);
    for (let i = 1; i < sent.length; i++) {
      expect(sent[i]!.points[0]).toEqual(sent[i - 1]!.points[sent[i - 1]!.points.length - 1]);
    }
    expect(new Set(sent.map((m) => m.trailId)).size).toBe(sent.length);
  });

  it("ignores points no later than the last or on top of it", () => {
    const p = new ScriptedPen(laserTool, "laser");
    p.down(0, 0).move(0.005, 0).move(10, 0);
    expect(p.record.laserTrails[0]!.points.map((q) => q.x)).toEqual([0, 10]);
  });
});

describe("the lasso and rectangle", () => {
  it("selects what the lasso region holds, as one step, and hides the lasso", () => {
    const p = new ScriptedPen(selectTool, "select-lasso", {
      selection: { inRegion: () => ["a", "b"] },
    });
    p.down(0, 0).move(100, 0).move(100, 100).frame();
    expect(p.record.lassoShown).toBe(true);
    p.up();
    expect(p.record.lassoShown).toBe(false);
    expect(p.record.regions).toEqual([
      [
        { x: 0, y: 0 },
        { x: 100, y: 0 },
        { x: 100, y: 100 },
      ],
    ]);
    expect(p.record.selection).toEqual(["a", "b"]);
  });

  it("turns a rectangle into its four corners", () => {
    const p = new ScriptedPen(selectTool, "select-rect")
      .down(10, 10)
      .move(50, 30)
      .move(80, 60)
      .up();
    expect(p.record.regions[0]).toEqual([
      { x: 10, y: 10 },
      { x: 80, y: 10 },
      { x: 80, y: 60 },
      { x: 10, y: 60 },
    ]);
  });

  it.each([
    [false, ["hit"]],
    [true, ["x"]],
  ])("a lasso under 6 px is a tap (additive %s)", (shift, selected) => {
    const p = new ScriptedPen(selectTool, "select-lasso", { selection: { at: () => "hit" } });
    p.record.selection = ["x", "hit"];
    p.holdShift(shift).down(10, 10).move(13, 12).move(11, 11).up();
    expect(p.record.regions).toEqual([]);
    expect(p.record.selection).toEqual(selected);
  });

  it("the side-button lasso clears first and records the selection from before", () => {
    const p = new ScriptedPen(lassoTool, "lasso", { selection: { inRegion: () => ["n"] } });
    p.record.selection = ["old"];
    p.down(0, 0);
    expect(p.record.selections[0]).toEqual({ ids: [], options: { recordHistory: false } });
    p.move(50, 0).move(50, 50).up();
    expect(p.record.selections[1]).toEqual({ ids: ["n"], options: { previousIds: ["old"] } });
  });
});

describe("dragging the selection's handles", () => {
  const box = { minX: 0, minY: 0, maxX: 100, maxY: 50 };

  function drag(
    handle: Parameters<typeof startTransform>[1],
    to: [number, number][],
    shift = false,
  ) {
    const { context, record } = scriptedContext({ selection: { box } });
    const start: Record<string, [number, number]> = {
      rotate: [50, -30],
      se: [100, 50],
      nw: [0, 0],
      e: [100, 25],
      move: [50, 25],
      outside: [200, 200],
    };
    const [x0, y0] = start[handle]!;
    const g: TransformGesture = startTransform(
      penEvent("pointerdown", x0, y0, 0),
      handle,
      box,
      context,
    );
    to.forEach(([x, y], i) => g.move(penEvent("pointermove", x, y, i + 1, shift)));
    return { g, record };
  }

  it.each([
    [88, false, 90],
    [80, false, 80],
    [80, true, 75],
  ])("turning the rotate handle by %d° (Shift %s) turns it by %d°", (deg, shift, want) => {
    const c = { x: 50, y: 25 };
    const r = 55;
    const a = -Math.PI / 2 + (deg * Math.PI) / 180;
    const { g, record } = drag("rotate", [[c.x + r * Math.cos(a), c.y + r * Math.sin(a)]], shift);
    expect(g.preview?.angle).toBe(want);
    g.end({ pointerId: 1 }, false);
    const t = record.commits[0]!.t;
    expect(Math.atan2(t.b, t.a)).toBeCloseTo((want * Math.PI) / 180, 9);
    expect(record.commits[0]!.scaled).toBe(false);
  });

  it("a corner dragged past the opposite one stops at 5 % and never mirrors", () => {
    const { g, record } = drag("se", [[-300, -200]]);
    expect(g.preview?.scale).toBeCloseTo(0.05, 9);
    g.end({ pointerId: 1 }, false);
    const t = record.commits[0]!.t;
    expect([t.a, t.d]).toEqual([0.05, 0.05]);
    expect(applyTransform(t, { x: 0, y: 0 })).toEqual({ x: 0, y: 0 });
    expect(record.commits[0]!.scaled).toBe(true);
  });

  it("an edge handle scales one axis only", () => {
    const { g } = drag("e", [[150, 40]]);
    expect(g.preview?.matrix.a).toBeCloseTo(1.5, 9);
    expect(g.preview?.matrix.d).toBe(1);
  });

  it("the interior moves by the pointer's travel", () => {
    const { g, record } = drag("move", [
      [60, 30],
      [80, 45],
    ]);
    g.end({ pointerId: 1 }, false);
    expect(record.commits[0]!.t).toMatchObject({ a: 1, d: 1, e: 30, f: 20 });
    expect(record.previews[record.previews.length - 1]).toBeUndefined();
  });

  it("a press outside the box moves nothing before 6 px; released still it clears", () => {
    const { g, record } = drag("outside", [[203, 203]]);
    expect(g.preview).toBeUndefined();
    g.end({ pointerId: 1 }, false);
    expect(record.commits).toEqual([]);
    expect(record.selection).toEqual([]);
    expect(record.selections).toHaveLength(1);
  });
});

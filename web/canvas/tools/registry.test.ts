import { describe, expect, it } from "vitest";
import { TOOL_IDS } from "../../pen-tools/model/tools";
import { noteTool } from "./note";
import { panTool } from "./pan";
import { CANVAS_TOOLS, toolFor, toolTable } from "./registry";
import { penEvent, ScriptedPen, scriptedContext } from "./testSupport/scriptedTool";

describe("the tool registry", () => {
  it.each([
    ...["gel", "fountain", "ballpoint", "pencil", "highlighter", "engineering", "neon"].map(
      (id) => ({ id, tool: "draw", keeps: false }),
    ),
    { id: "shape", tool: "draw", keeps: false },
    { id: "note", tool: "note", keeps: true },
    { id: "pan", tool: "pan", keeps: false },
    { id: "select-lasso", tool: "select", keeps: true },
    { id: "select-rect", tool: "select", keeps: true },
    { id: "eraser", tool: "erase", keeps: false },
    { id: "laser", tool: "laser", keeps: false },
    // The held side-button lasso.
    { id: "lasso", tool: "lasso", keeps: true },
    { id: "clip", tool: undefined, keeps: false },
  ])("$id runs the $tool tool, keeping the selection: $keeps", ({ id, tool, keeps }) => {
    expect(toolFor(id)?.name).toBe(tool);
    expect(toolFor(id)?.keepsSelection ?? false).toBe(keeps);
  });

  it("answers every tool id but the PDF clip, which the canvas does not run", () => {
    expect(TOOL_IDS.filter((id) => !toolFor(id))).toEqual(["clip"]);
  });

  it("refuses a list where two tools answer one id", () => {
    const twin = { ...panTool, name: "pan-again" };
    expect(() => toolTable([...CANVAS_TOOLS, twin])).toThrow(
      'Tool id "pan" is answered by pan and pan-again',
    );
  });

  it.each([
    ["select-lasso", "select"],
    ["select-rect", "select"],
    ["eraser", "erase"],
    ["laser", "laser"],
    ["lasso", "select"],
  ])("the %s slot starts a %s gesture", (id, kind) => {
    const { context } = scriptedContext();
    expect(toolFor(id)!.press(penEvent("pointerdown", 5, 5, 0), id, context)?.kind).toBe(kind);
  });

  it.each(["select-lasso", "select-rect", "eraser", "lasso"])(
    "the %s slot starts nothing on a read-only view",
    (id) => {
      const { context, record } = scriptedContext();
      record.readOnly = true;
      expect(toolFor(id)!.press(penEvent("pointerdown", 5, 5, 0), id, context)).toBeUndefined();
      expect(record).toMatchObject({ erase: [], selections: [], frameRequests: 0 });
    },
  );
});

describe("the pan tool", () => {
  it("drags the camera from the press to the release, also on a read-only view", () => {
    const p = new ScriptedPen(panTool, "pan");
    p.record.readOnly = true;
    p.down(10, 20).move(30, 25).frame().up();
    expect(p.record.log).toEqual(["pan from 10,20", "pan to 30,25", "pan end"]);
    expect(p.gesture?.kind).toBe("pan");
    expect(() => p.up()).toThrow("pan.done does not take end");
  });
});

describe("the note tool", () => {
  it("makes a note at the press's world point and starts no gesture", () => {
    const p = new ScriptedPen(noteTool, "note").down(40, 70);
    expect(p.gesture).toBeUndefined();
    expect(p.record.notes).toEqual([{ x: 40, y: 70 }]);
  });

  it("makes none on a read-only view", () => {
    const p = new ScriptedPen(noteTool, "note");
    p.record.readOnly = true;
    expect(p.down(40, 70).record.notes).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import type { Point } from "../strokes/types";
import { canvasCommands, type CanvasCommandHost } from "./canvasCommands";

function commands(pointer: Point | undefined) {
  const notes: { at: Point; math: boolean }[] = [];
  const host: CanvasCommandHost = {
    targetId: "board:k",
    camera: () => ({ x: 100, y: -50, zoom: 2 }),
    size: () => ({ width: 600, height: 400 }),
    readOnly: () => false,
    strokes: () => [],
    pointer: () => pointer,
    fit: () => {},
    cancelGesture: () => false,
    makeNote: (at, math) => (notes.push({ at, math }), true),
  };
  return { commands: canvasCommands(host), notes };
}

describe("note commands", () => {
  it("puts the T-key note under the pointer's last point over the canvas", () => {
    const { commands: c, notes } = commands({ x: 300, y: 150 });
    c.note();
    expect(notes).toEqual([{ at: { x: 100, y: 100 }, math: false }]);
  });

  it("falls back to the view centre, where maths notes always go", () => {
    const { commands: c, notes } = commands({ x: 0, y: 0 });
    c.mathNote();
    const away = commands(undefined);
    away.commands.note();
    expect(notes).toEqual([{ at: { x: 100, y: 125 }, math: true }]);
    expect(away.notes).toEqual([{ at: { x: 100, y: 125 }, math: false }]);
    expect(c.center()).toEqual({ x: 100, y: 125 });
  });
});

import { describe, expect, it } from "vitest";
import type { Point } from "../../core/stroke";
import { canvasCommands, visiblePart, type CanvasCommandHost } from "./canvasCommands";

const WINDOW = { width: 1280, height: 800 };

function host(overrides: Partial<CanvasCommandHost> = {}): CanvasCommandHost {
  return {
    targetId: "board:k",
    camera: () => ({ x: 0, y: 0, zoom: 1 }),
    size: () => ({ width: 0, height: 0 }),
    visiblePart: () => undefined,
    readOnly: () => false,
    strokes: () => [],
    pointer: () => undefined,
    fit: () => {},
    cancelGesture: () => false,
    makeNote: () => true,
    focusedSelection: () => undefined,
    clearSelection: () => false,
    ...overrides,
  };
}

function commands(pointer: Point | undefined) {
  const notes: { at: Point; math: boolean }[] = [];
  const c = canvasCommands(
    host({
      camera: () => ({ x: 100, y: -50, zoom: 2 }),
      size: () => ({ width: 600, height: 400 }),
      visiblePart: () => visiblePart({ left: 0, top: 0, width: 600, height: 400 }, WINDOW),
      pointer: () => pointer,
      makeNote: (at, math) => (notes.push({ at, math }), true),
    }),
  );
  return { commands: c, notes };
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

describe("the view centre", () => {
  it.each([
    ["inside the window", { left: 100, top: 50, width: 600, height: 400 }, { x: 300, y: 200 }],
    // Half the element lies left of the window: the centre of the half in view.
    [
      "cut by the window's left edge",
      { left: -300, top: 0, width: 600, height: 400 },
      { x: 450, y: 200 },
    ],
    ["cut by the bottom edge", { left: 0, top: 600, width: 600, height: 400 }, { x: 300, y: 100 }],
    ["out of the window", { left: 2000, top: 0, width: 600, height: 400 }, { x: 300, y: 200 }],
  ])("is the centre of the canvas part %s", (_name, element, expected) => {
    const c = canvasCommands(
      host({
        size: () => ({ width: element.width, height: element.height }),
        visiblePart: () => visiblePart(element, WINDOW),
      }),
    );
    expect(c.center()).toEqual(expected);
  });
});

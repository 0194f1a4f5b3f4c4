import { describe, expect, it } from "vitest";
import {
  alignNoteMove,
  dragPatch,
  finishNoteEdit,
  nextLineHeight,
  noteMetrics,
  stepFontSize,
} from "./objectLayer";
import { imageDropPoint, planFileDrop } from "./canvasDrops";

const ruled = { pattern: "ruled", spacing: 28 } as const;
const box = { x: 10, y: 20, width: 200, height: 100 };

describe("object drags", () => {
  it.each([
    ["move", { ...box }, 30, -5, { x: 40, y: 15 }],
    ["resize-x narrower than 120", { ...box }, -150, 0, { width: 120 }],
    ["resize-x along a quarter turn", { ...box, rotation: Math.PI / 2 }, 0, 40, { width: 240 }],
    ["resize-preview", { ...box, height: 200, previewHeight: 100 }, 0, 30, { previewHeight: 130 }],
  ] as const)("%s", (_name, item, dx, dy, patch) => {
    const mode = _name.startsWith("move")
      ? "move"
      : _name.startsWith("resize-x")
        ? "resize-x"
        : "resize-preview";
    const got = dragPatch(item, mode, dx, dy)!;
    for (const [k, v] of Object.entries(patch)) expect(got[k]).toBeCloseTo(v, 9);
  });

  it("makes no patch when the preview height is already at its limit", () => {
    expect(dragPatch({ ...box, height: 128, previewHeight: 100 }, "resize-preview", 0, 50)).toBe(
      undefined,
    );
  });

  it("lands an aligned note dragged to y 100 on the line at 112", () => {
    const metrics = noteMetrics({}, ruled);
    expect(metrics).toMatchObject({ aligned: true, lineStep: 28, lineHeight: "28px" });
    const raw = dragPatch({ ...box, y: 0 }, "move", 0, 100)!;
    expect(alignNoteMove(raw, metrics).y).toBe(112);
  });

  it("leaves a note with its own line height where it was dropped", () => {
    const metrics = noteMetrics({ lineHeight: 1.5 }, ruled);
    expect(metrics.aligned).toBe(false);
    expect(alignNoteMove({ x: 0, y: 100 }, metrics).y).toBe(100);
  });
});

describe("note edits", () => {
  const note = { content: "hello", height: 60 };

  it.each([
    ["spaces only delete", "   \n ", 40, 60, { kind: "delete" }],
    [
      "a change stores the editor's height",
      "hello!",
      90,
      60,
      { kind: "update", patch: { content: "hello!", height: 98 } },
    ],
    [
      "an unchanged text corrects a height off by more than 8",
      "hello",
      40,
      80,
      { kind: "update", patch: { height: 80 } },
    ],
    ["an unchanged text within 8 stores nothing", "hello", 40, 66, { kind: "none" }],
    ["a short note keeps 32", "hello", 10, 10, { kind: "update", patch: { height: 32 } }],
  ] as const)("%s", (_n, text, scroll, rendered, expected) => {
    expect(
      finishNoteEdit({ note, text, editorScrollHeight: scroll, renderedHeight: rendered }),
    ).toEqual(expected);
  });

  it.each([
    [36, 2, 36],
    [35, 2, 36],
    [10, -2, 10],
    [undefined, 2, 17],
  ])("font size %s %+d gives %d", (size, delta, next) => {
    expect(stepFontSize(size, delta)).toBe(next);
  });

  it("cycles the line spacing through 1.3, 1.5, 1.8 and 2 back to absent", () => {
    const seen: (number | undefined)[] = [];
    let v: number | undefined;
    for (let i = 0; i < 5; i++) seen.push((v = nextLineHeight(v)));
    expect(seen).toEqual([1.3, 1.5, 1.8, 2, undefined]);
  });
});

describe("drops", () => {
  const pdf = { name: "a.PDF", type: "" };
  const png = { name: "p.png", type: "image/png" };
  const where = { inWorkspace: true, editable: true, guest: false, disabled: false };

  it("leaves a PDF dropped on a workspace canvas to the workspace", () => {
    expect(planFileDrop([pdf, png], where)).toEqual({ propagate: true, documents: [], images: [] });
  });

  it("opens a PDF dropped outside a workspace and places the pictures", () => {
    expect(planFileDrop([pdf, png], { ...where, inWorkspace: false })).toEqual({
      propagate: false,
      documents: [pdf],
      images: [png],
    });
  });

  it("opens no documents for a guest", () => {
    expect(planFileDrop([pdf], { ...where, guest: true }).documents).toEqual([]);
  });

  it("places three dropped images at +0, +20 and +40", () => {
    expect([0, 1, 2].map((i) => imageDropPoint({ x: 100, y: 50 }, i))).toEqual([
      { x: 100, y: 50 },
      { x: 120, y: 70 },
      { x: 140, y: 90 },
    ]);
  });
});

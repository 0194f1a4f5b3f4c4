import { describe, expect, it } from "vitest";
import type { TargetId } from "../../core/targetId";
import { mayMakeMathNote, newNote, notePlacement } from "./newNote";

describe("notePlacement", () => {
  it.each([
    { paper: undefined, y: 61.5, expected: { y: 61.5, height: 36 } },
    { paper: { pattern: "blank", spacing: 28 }, y: 61.5, expected: { y: 61.5, height: 36 } },
    { paper: { pattern: "ruled", spacing: 28 }, y: 61.5, expected: { y: 56, height: 28 } },
    { paper: { pattern: "grid", spacing: 28 }, y: -3, expected: { y: -28, height: 28 } },
    { paper: { pattern: "ruled", spacing: 0 }, y: 61.5, expected: { y: 61.5, height: 36 } },
  ] as const)("on $paper.pattern paper at y $y", ({ paper, y, expected }) => {
    expect(notePlacement(y, paper)).toEqual(expected);
  });
});

describe("newNote", () => {
  const base = { id: "n1", at: { x: 12, y: 61.5 }, paper: undefined, now: 5 };

  it("makes an open, empty 280-wide note in the surface's font size", () => {
    expect(newNote({ ...base, targetId: "board:d" as TargetId, math: false })).toEqual({
      id: "n1",
      targetId: "board:d",
      x: 12,
      y: 61.5,
      width: 280,
      height: 36,
      content: "",
      collapsed: false,
      createdAt: 5,
      updatedAt: 5,
      fontSize: 15,
    });
  });

  it("puts a maths note with '=' on the answers layer, smaller on a PDF page", () => {
    const note = newNote({ ...base, targetId: "pdf-page:d:3" as TargetId, math: true });
    expect([note.content, note.layerId, note.fontSize]).toEqual(["=", "ai-notes", 12]);
  });
});

describe("mayMakeMathNote", () => {
  it.each([
    { room: { mode: "idle" }, may: true },
    { room: { mode: "owner" }, may: true },
    { room: { mode: "guest" }, may: false },
    { room: { mode: "guest", allowMathOcr: true }, may: true },
  ])("$room", ({ room, may }) => {
    expect(mayMakeMathNote(room)).toBe(may);
  });
});

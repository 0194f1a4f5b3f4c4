import { describe, expect, it } from "vitest";
import { buildPageList } from "./pageList";
import {
  changeNotePaper,
  deletePages,
  insertNotePage,
  nextNotePageId,
  usedPageIds,
} from "./pageEdits";

const note = (id: number, afterPage: number, paper = "grid") => ({ id, afterPage, paper });
const ids = (s: { pageCount: number; virtualPages: never[] | unknown[]; hiddenPages: number[] }) =>
  buildPageList(s.pageCount, s.virtualPages, s.hiddenPages).map((e) => e.id);

describe("deleting pages", () => {
  it.each<[string, number[], number[], number[], number[] | null]>([
    // name, hidden before, virtual ids, ids deleted, list after (null: refused)
    ["hides PDF pages", [], [], [2, 4], [1, 3, 5]],
    ["keeps a note page when every PDF page goes", [], [6], [1, 2, 3, 4, 5], [6]],
    ["refuses to delete the last entry", [1, 2, 3, 4], [], [5], null],
    ["refuses ids that are not listed", [2], [], [2, 9], null],
  ])("%s", (_, hiddenPages, notes, doomed, expected) => {
    const state = { pageCount: 5, virtualPages: notes.map((id) => note(id, 5)), hiddenPages };
    const result = deletePages(state, doomed);
    expect(result ? ids({ ...state, ...result.change }) : null).toEqual(expected);
  });

  it("re-anchors the note pages that followed a deleted one", () => {
    const state = {
      pageCount: 3,
      virtualPages: [note(4, 1), note(5, 4), note(6, 5)],
      hiddenPages: [],
    };
    const result = deletePages(state, [4])!;
    expect(result.count).toBe(1);
    expect(result.change.virtualPages.map((p) => [p.id, p.afterPage])).toEqual([
      [5, 1],
      [6, 5],
    ]);
    expect(ids({ ...state, ...result.change })).toEqual([1, 5, 6, 2, 3]);
  });
});

describe("inserting a note page", () => {
  it("gives the next id past every page any content still names", () => {
    const used = usedPageIds(
      "d",
      ["pdf-page:d:8", "pdf-page:other:40", "board:x"],
      ["pdf-scratch-page:d:3", undefined],
    );
    expect(used).toEqual([8, 3]);
    // Note page 8 was deleted, but a stroke sits on its surface.
    expect(nextNotePageId(5, [note(6, 0)], used)).toBe(9);
    expect(nextNotePageId(5, [], [], 12)).toBe(13);
  });

  it("lands after the given position and reports where", () => {
    const state = { pageCount: 4, virtualPages: [], hiddenPages: [2] };
    const { change, position } = insertNotePage(state, "dot-ruled", undefined, 2, 5);
    expect(position).toBe(2);
    expect(change.virtualPages).toEqual([{ id: 5, afterPage: 3, paper: "dot-ruled" }]);
    expect(ids({ ...state, ...change })).toEqual([1, 3, 5, 4]);
    expect(insertNotePage(state, "grid", undefined, 99, 5).position).toBe(3);
  });

  it("changes the paper of a note page only", () => {
    const state = { pageCount: 1, virtualPages: [note(2, 1)], hiddenPages: [] };
    const paper = { pattern: "blank", tone: "kokuyo", spacing: 28, opacity: 0.85 } as const;
    expect(changeNotePaper(state, 2, paper)?.virtualPages[0]).toMatchObject({
      paper: "blank",
      paperConfig: paper,
    });
    expect(changeNotePaper(state, 1, paper)).toBeNull();
  });
});

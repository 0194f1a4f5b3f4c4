import { describe, expect, it } from "vitest";
import { movesSharedPage, readerFocusOf } from "./readerReports";
import { resolveWorkspace } from "./resolve";
import { activeView, type LivePages } from "./tabTargets";
import type { DockTab, WorkspaceDocument } from "./types";
import { board, child, group, split, tab } from "./testSupport/fixtures";

const reader = (id: string, docId: string, kind: DockTab["kind"] = "pdf"): DockTab => ({
  id,
  kind,
  docId,
});

describe("the page reports of a group", () => {
  const dockRoot = split("s", [
    group("a", [reader("a-d", "d")]),
    group("b", [reader("b-d", "d")]),
    group("notes", [reader("notes-d", "d", "companion-notes")]),
    group("canvas", [tab("w")]),
    group("other", [reader("other-e", "e")]),
    group("empty", []),
  ]);
  it.each<[string, string, string, boolean]>([
    ["the focused group's own page", "b", "b", true],
    ["a second reader of the document while the first has the focus", "a", "b", false],
    ["a reader while the focus is on the document's notes", "notes", "b", true],
    ["a reader while the focus is on a canvas", "canvas", "b", true],
    ["a reader while the focus is on another document", "other", "b", true],
    ["a reader while the focused group is empty", "empty", "b", true],
  ])("%s moves the shared page: %s", (_, activeGroupId, groupId, moves) => {
    expect(movesSharedPage({ dockRoot, activeGroupId }, groupId, "d")).toBe(moves);
  });
});

describe("the reader state when a reader tab gets the focus", () => {
  const docs: WorkspaceDocument[] = [
    board("w"),
    child("d", "w", {
      title: "讲义.pdf",
      hiddenPages: [2],
      virtualPages: [{ id: 11, afterPage: 3 }],
      readingState: { page: 4 },
    }),
    child("x", "w", { kind: "docx", title: "报告.docx", pageCount: 6 }),
    child("n", "w", { title: "空白.pdf" }),
  ];
  const viewOf = (shown: DockTab, live: LivePages = {}) => {
    const root = docs[0]!;
    const config = resolveWorkspace(root, docs);
    const workspace = { ...config, dockRoot: group("g", [shown]), activeGroupId: "g" };
    return activeView({ ...root, workspace }, docs, live);
  };
  it.each<[string, DockTab, LivePages, string | null, unknown]>([
    [
      "a PDF at its live page, counting note pages and not hidden ones",
      reader("t", "d"),
      { d: 7 },
      null,
      { name: "讲义.pdf", docId: "d", pageCount: 10, page: 7 },
    ],
    [
      "a PDF without a live page at its reading place",
      reader("t", "d"),
      {},
      "x",
      { name: "讲义.pdf", docId: "d", pageCount: 10, page: 4 },
    ],
    [
      "a PDF never read at page 1",
      reader("t", "n"),
      {},
      "d",
      { name: "空白.pdf", docId: "n", pageCount: 10, page: 1 },
    ],
    [
      "a DOCX with its page count",
      reader("t", "x", "docx"),
      { x: 2 },
      "d",
      { name: "报告.docx", docId: "x", pageCount: 6, page: 2 },
    ],
    ["the document already active", reader("t", "d"), { d: 7 }, "d", null],
    ["a canvas", tab("w"), {}, "d", null],
    ["the companion notes", reader("t", "d", "companion-notes"), {}, "x", null],
  ])("%s", (_, shown, live, active, focus) => {
    expect(readerFocusOf(viewOf(shown, live), active)).toEqual(focus);
  });
});

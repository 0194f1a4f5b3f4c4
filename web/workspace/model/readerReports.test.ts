import { describe, expect, it } from "vitest";
import { heldPageSyncs, movesSharedPage, readerFocusOf } from "./readerReports";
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

describe("the pages told to a window that just opened", () => {
  const docs: WorkspaceDocument[] = [
    board("w"),
    child("d", "w", { title: "讲义.pdf", pageCount: 5 }),
    child("x", "w", { kind: "docx", title: "报告.docx", pageCount: 6 }),
    child("n", "w", { title: "空白.pdf", pageCount: 2 }),
  ];
  const config = resolveWorkspace(docs[0]!, docs);
  const withDock = (dockRoot: ReturnType<typeof group>) => ({ ...config, dockRoot });
  const readerOf = (docId: string) =>
    config.resources.find((r) => r.kind === "pdf" && r.docId === docId)!.id;
  it.each<[string, ReturnType<typeof group>, ReadonlyMap<string, number>, unknown]>([
    [
      "every reader of the workspace at its live page, named by its first reader tab",
      group("g", [reader("second-d", "d"), reader("notes", "d", "companion-notes")]),
      new Map([
        ["d", 3],
        ["x", 2],
        ["elsewhere", 9],
      ]),
      [
        { docId: "d", pageNumber: 3, sourceTabId: "second-d" },
        { docId: "x", pageNumber: 2, sourceTabId: "x" },
      ],
    ],
    [
      "a reader whose tab is out, named by its resource",
      group("g", [tab("w")]),
      new Map([["d", 4]]),
      [{ docId: "d", pageNumber: 4, sourceTabId: "RESOURCE" }],
    ],
    ["nothing for documents no reader moved", group("g", [reader("t", "n")]), new Map(), []],
  ])("%s", (_, dockRoot, live, want) => {
    const expected = JSON.parse(JSON.stringify(want).replaceAll("RESOURCE", readerOf("d")));
    expect(heldPageSyncs(withDock(dockRoot), live)).toEqual(expected);
  });
});

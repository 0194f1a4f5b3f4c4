import { describe, expect, it } from "vitest";
import { aiBatchPill, clampPage, companionPin, pageWell } from "./paneChrome";
import type { DockTab, WorkspaceDocument } from "./types";

// Ten PDF pages with a note page (id 12) after page 3: positions 4.. are shifted by one.
const pdf = {
  id: "pdf-1",
  kind: "pdf",
  title: "讲义.pdf",
  pageCount: 10,
  virtualPages: [{ id: 12, afterPage: 3, paper: "blank" }],
  readingState: { page: 7 },
} as unknown as WorkspaceDocument;
const unread = { ...pdf, readingState: {} } as unknown as WorkspaceDocument;
const tab = (extra: Partial<DockTab> = {}): DockTab => ({
  id: "t",
  kind: "companion-notes",
  docId: "pdf-1",
  ...extra,
});

describe("companion pin header", () => {
  it.each([
    ["follows the reported page; pins the page id there", tab(), pdf, 5, [5, false, 4]],
    ["falls back to the reading state", tab(), pdf, undefined, [7, false, 6]],
    ["then to page 1", tab(), unread, undefined, [1, false, 1]],
    [
      "pinned: the note page's position",
      tab({ followMode: "pinned", pinnedPage: 12 }),
      pdf,
      9,
      [4, true, null],
    ],
    [
      "pinned to a page no longer listed: its stored number",
      tab({ followMode: "pinned", pinnedPage: 99, pinnedPageNumber: 8 }),
      pdf,
      2,
      [8, true, null],
    ],
    [
      "pinned with only an id",
      tab({ followMode: "pinned", pinnedPage: 99 }),
      pdf,
      2,
      [99, true, null],
    ],
    [
      "pinned with nothing stored: the page",
      tab({ followMode: "pinned" }),
      pdf,
      2,
      [2, true, null],
    ],
  ] as const)("%s", (_, t, doc, current, [pageNumber, pinned, toggleTo]) => {
    expect(companionPin(t, doc, current)).toEqual({ pageNumber, pinned, toggleTo });
  });
});

describe("page well", () => {
  it.each([
    [1, 3, 1, true, false],
    [2, 5, 2, false, false],
    [3, 3, 3, false, true],
    [4, 0, 0, true, true],
  ])("page %i of %i reads %i", (page, count, shown, previousDisabled, nextDisabled) => {
    expect(pageWell(page, count)).toEqual({
      page: shown,
      count,
      label: `第 ${shown} 页，共 ${count} 页`,
      previousDisabled,
      nextDisabled,
    });
  });

  it.each([
    [0, 5, 1],
    [6, 5, 5],
    [3, 0, 1],
    [2.7, 5, 2],
  ])("a step to %d of %d goes to page %d", (page, count, to) => {
    expect(clampPage(page, count)).toBe(to);
  });
});

describe("AI edit pill", () => {
  const ids = new Set(["ws", "pdf-1"]);
  const notice = { batchId: "b", count: 3, documentId: "pdf-1", timestamp: 1 };
  it.each([
    ["another workspace's batch", { ...notice, documentId: "elsewhere" }],
    ["a batch without a document", { batchId: "b", count: 3, timestamp: 1 }],
    ["an empty batch", { ...notice, count: 0 }],
    ["no notice", null],
  ])("is hidden for %s", (_, value) => {
    expect(aiBatchPill(value, ids)).toBeNull();
  });

  it.each([
    ["before an undo", undefined, "AI 已完成 3 项编辑", false, true, false],
    ["while undoing", { status: "pending" }, "AI 已完成 3 项编辑", true, true, false],
    [
      "after an undo",
      { status: "success", message: "已撤销 AI 的 3 项编辑" },
      "已撤销 AI 的 3 项编辑",
      false,
      false,
      true,
    ],
    [
      "after a failed undo",
      { status: "error", message: "撤销失败，请稍后重试" },
      "撤销失败，请稍后重试",
      false,
      true,
      false,
    ],
  ])("%s", (_, undo, text, pending, undoShown, undone) => {
    expect(aiBatchPill({ ...notice, ...(undo ? { undo } : {}) }, ids)).toEqual({
      text,
      pending,
      undoShown,
      undone,
    });
  });
});

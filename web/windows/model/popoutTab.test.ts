import { describe, expect, it } from "vitest";
import type { DockTab, WorkspaceConfig, WorkspaceResource } from "../../workspace/model/types";
import { board, doc } from "../../workspace/model/testSupport/fixtures";
import { popoutFocusTarget, popoutShownTab } from "./popoutTab";

const canvas = (id: string, fields: Partial<WorkspaceResource> = {}): WorkspaceResource =>
  ({ id, kind: "canvas", label: id, createdAt: 1, ...fields }) as WorkspaceResource;

const config = (
  resources: readonly WorkspaceResource[],
  focusedDocId: string | null = null,
): WorkspaceConfig =>
  ({
    version: 1,
    isStudyWorkspace: true,
    resources,
    panes: [],
    focusedPaneId: "p1",
    focusedDocId,
  }) as unknown as WorkspaceConfig;

const legacyTab = (docId?: string): DockTab => ({
  id: "notes-tab",
  kind: "companion-notes",
  scope: "doc",
  ...(docId ? { docId } : {}),
});

const scratchOfPdf = canvas("legacy-canvas:pdf1", {
  targetId: "workspace-canvas:ws:legacy-canvas:pdf1",
  legacyTargetId: "pdf-scratch-doc:pdf1",
});
const primary = canvas("canvas:ws", { label: "全局画布" });
const other = canvas("c2");

describe("the tab a pop-out shows", () => {
  it.each([
    [
      "its document's old scratch canvas",
      legacyTab("pdf1"),
      [other, primary, scratchOfPdf],
      null,
      "legacy-canvas:pdf1",
    ],
    [
      "the focused document's when the tab names none",
      legacyTab(),
      [primary, scratchOfPdf],
      "pdf1",
      "legacy-canvas:pdf1",
    ],
    [
      "the primary canvas when no canvas holds that surface",
      legacyTab("pdf2"),
      [other, primary, scratchOfPdf],
      null,
      "canvas:ws",
    ],
    [
      "the first canvas without a primary one",
      legacyTab("pdf2"),
      [other, scratchOfPdf],
      null,
      "c2",
    ],
  ])(
    "a legacy page-notes tab shows %s, under its own id",
    (_, tab, resources, focused, canvasId) => {
      const shown = popoutShownTab(tab, config(resources, focused), "ws");
      expect(shown).toEqual({
        id: "notes-tab",
        kind: "canvas",
        canvasId,
        title: resources.find((r) => r.id === canvasId)!.label,
      });
    },
  );

  it.each([
    ["a page-scope notes tab", { id: "n", kind: "companion-notes", scope: "page", docId: "pdf1" }],
    ["a canvas tab", { id: "c2", kind: "canvas", canvasId: "c2" }],
    ["a web tab", { id: "w", kind: "web", resourceId: "w" }],
  ] as const)("%s is shown as it is", (_, tab) => {
    const given = tab as DockTab;
    expect(popoutShownTab(given, config([primary, scratchOfPdf]), "ws")).toBe(given);
  });

  it("a legacy tab stays as it is in a workspace without canvases", () => {
    const tab = legacyTab("pdf1");
    expect(popoutShownTab(tab, config([]), "ws")).toBe(tab);
  });
});

describe("the surface a pop-out's download brings first", () => {
  const documents = [board("ws"), doc("pdf1", { readingState: { page: 3 } })];
  it.each([
    [
      "a canvas tab: its canvas",
      { id: "c", kind: "canvas", canvasId: "legacy-canvas:pdf1" },
      "pdf-scratch-doc:pdf1",
    ],
    ["a reader tab: its page", { id: "r", kind: "pdf", docId: "pdf1" }, "pdf-page:pdf1:3"],
    ["a web tab: the workspace's board", { id: "w", kind: "web", resourceId: "w" }, "board:ws"],
  ] as const)("%s", (_, tab, target) => {
    expect(popoutFocusTarget(tab as DockTab, config([scratchOfPdf]), documents, "ws")).toBe(target);
  });

  it("the board before the configuration is known", () => {
    expect(popoutFocusTarget(undefined, undefined, [], "ws")).toBe("board:ws");
  });
});

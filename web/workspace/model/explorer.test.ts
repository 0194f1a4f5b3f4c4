import { describe, expect, it } from "vitest";
import { explorerTree, isMobileReader, isSidebarShortcut, resourceDropPlace } from "./explorer";
import { resolveWorkspace } from "./resolve";
import { board } from "./testSupport/fixtures";
import type { ResourceGroup, WorkspaceDocument, WorkspaceResource } from "./types";

const canvas = (id: string, extra: Partial<WorkspaceResource> = {}): WorkspaceResource => ({
  id,
  kind: "canvas",
  label: id,
  targetId: `workspace-canvas:ws:${id}`,
  ...extra,
});

function workspace(
  resources: WorkspaceResource[],
  groups: ResourceGroup[] = [],
  mode?: "quick-pdf",
): WorkspaceDocument {
  return board("ws", {
    workspace: {
      version: 1,
      isStudyWorkspace: true,
      resources,
      groups,
      panes: [],
      layout: "single",
      focusedPaneId: "p0",
      focusedDocId: null,
      ...(mode ? { mode } : {}),
    },
  });
}

describe("the explorer tree", () => {
  const groups: ResourceGroup[] = [
    { id: "f1", name: "甲", order: 1 },
    { id: "f2", name: "乙", order: 0, parentId: "f1" },
  ];
  const root = workspace(
    [canvas("a"), canvas("b", { groupId: "f1" }), canvas("c", { groupId: "f2" })],
    groups,
  );

  it("counts a folder's resources with its sub-folders'", () => {
    const tree = explorerTree(resolveWorkspace(root, [root]));
    expect(tree.rootResources.map((r) => r.id)).toEqual(["a"]);
    expect(tree.folders.map((f) => [f.group.id, f.count, f.children.map((c) => c.count)])).toEqual([
      ["f1", 2, [1]],
    ]);
  });

  it("lists in a shared subset only the folders on the way to a shown resource", () => {
    const tree = explorerTree(resolveWorkspace(root, [root]), new Set(["a"]));
    expect(tree.folders).toEqual([]);
  });

  it.each<[string, boolean, string | undefined]>([
    ["b", true, "b"],
    ["b", false, "c"],
    ["c", false, undefined],
  ])("a resource dropped on %s (upper half %s) lands before %s", (row, upper, before) => {
    const rows = [canvas("a"), canvas("b"), canvas("c")];
    expect(resourceDropPlace(rows, row, upper)).toBe(before);
  });
});

describe("the sidebar shortcut and the mobile switch", () => {
  const key = {
    key: "\\",
    ctrlKey: true,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    isComposing: false,
  };
  it.each<[string, Partial<typeof key>, boolean]>([
    ["Ctrl+\\", {}, true],
    ["Cmd+\\", { ctrlKey: false, metaKey: true }, true],
    ["with Alt", { altKey: true }, false],
    ["with Shift", { shiftKey: true }, false],
    ["repeated", { repeat: true }, false],
    ["while composing", { isComposing: true }, false],
    ["without Ctrl", { ctrlKey: false }, false],
  ])("%s toggles: %s", (_, patch, toggles) => {
    expect(isSidebarShortcut({ ...key, ...patch })).toBe(toggles);
  });

  it.each([
    ["?mobile=1", 1200, true],
    ["?mobile=0", 320, false],
    ["", 640, true],
    ["", 641, false],
  ])("%s at %d px is mobile: %s", (search, width, mobile) => {
    expect(isMobileReader(search, width)).toBe(mobile);
  });
});

import { describe, expect, it } from "vitest";
import { isFolderWithin, readDockTabDrag, readFolderDrag, readResourceDrag } from "./dragData";
import type { DropScope } from "./dragData";

const scope: DropScope = {
  workspaceId: "ws",
  dockRoot: {
    type: "group",
    id: "g1",
    tabs: [{ id: "t1", kind: "canvas", resourceId: "r1" }],
    activeTabId: "t1",
  },
  resources: [{ id: "r1", kind: "canvas", label: "画布" }],
  groups: [
    { id: "f1", name: "甲", order: 0 },
    { id: "f2", name: "乙", order: 1, parentId: "f1" },
  ],
};

describe("drag data from outside", () => {
  it.each<[string, unknown, boolean]>([
    [
      "a tab of this workspace",
      { workspaceId: "ws", groupId: "g1", tabId: "t1", title: "画布" },
      true,
    ],
    ["the same as JSON text", '{"workspaceId":"ws","groupId":"g1","tabId":"t1"}', true],
    ["another workspace", { workspaceId: "other", groupId: "g1", tabId: "t1" }, false],
    ["an unknown tab", { workspaceId: "ws", groupId: "g1", tabId: "t9" }, false],
    ["a number for an id", { workspaceId: "ws", groupId: "g1", tabId: 1 }, false],
    ["broken JSON", '{"workspaceId":', false],
    ["an array", ["ws", "g1", "t1"], false],
  ])("a dock tab: %s", (_, raw, accepted) => {
    expect(readDockTabDrag(raw, scope) !== undefined).toBe(accepted);
  });

  it("resources and folders must be this workspace's own", () => {
    expect(readResourceDrag({ workspaceId: "ws", resourceId: "r1" }, scope)).toEqual({
      workspaceId: "ws",
      resourceId: "r1",
    });
    expect(readResourceDrag({ workspaceId: "ws", resourceId: "gone" }, scope)).toBeUndefined();
    expect(readResourceDrag({ workspaceId: "x", resourceId: "r1" }, scope)).toBeUndefined();
    expect(readFolderDrag({ workspaceId: "ws", groupId: "f2" }, scope)).toBeDefined();
    expect(readFolderDrag({ workspaceId: "ws", groupId: "f9" }, scope)).toBeUndefined();
  });

  it("a folder lies within itself and its ancestors, even in a cycle of bad data", () => {
    expect(isFolderWithin(scope.groups!, "f2", "f1")).toBe(true);
    expect(isFolderWithin(scope.groups!, "f1", "f1")).toBe(true);
    expect(isFolderWithin(scope.groups!, "f1", "f2")).toBe(false);
    expect(isFolderWithin(scope.groups!, null, "f1")).toBe(false);
    const cycle = [
      { id: "a", name: "a", order: 0, parentId: "b" },
      { id: "b", name: "b", order: 1, parentId: "a" },
    ];
    expect(isFolderWithin(cycle, "a", "c")).toBe(false);
  });
});

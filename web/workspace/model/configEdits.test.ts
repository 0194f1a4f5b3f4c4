import { describe, expect, it } from "vitest";
import {
  addGroup,
  addResource,
  deleteGroup,
  leaveQuickPdf,
  mergeStoredWorkspace,
  moveGroup,
  moveResource,
  newGroup,
  quickPdfConfig,
  removeResource,
  renameGroup,
  renameResource,
  resourcesInGroup,
  restrictWorkspace,
  toggleGroupCollapsed,
} from "./configEdits";
import { isTargetInWorkspace, workspaceDocumentIds, workspaceTargetFilter } from "./membership";
import { resolveWorkspace } from "./resolve";
import { listAllGroups, listDockTabs } from "./dockTree";
import type { ResolvedWorkspace, ResourceGroup, WorkspaceResource } from "./types";
import { board, child } from "./testSupport/fixtures";

const root = board("w");
const pdf = child("d1", "w", { title: "论文.pdf" });
const base = (): ResolvedWorkspace => resolveWorkspace(root, [root, pdf]);
const canvas = (id: string, fields: Partial<WorkspaceResource> = {}): WorkspaceResource => ({
  id,
  kind: "canvas",
  label: id,
  targetId: `workspace-canvas:w:${id}`,
  ...fields,
});
const folders = (...groups: ResourceGroup[]) => ({ ...base(), groups });
const g = (id: string, parentId?: string): ResourceGroup => ({
  id,
  name: id,
  order: 0,
  ...(parentId ? { parentId } : {}),
});

describe("edits that change nothing return the same configuration", () => {
  const config = folders(g("a"), g("b", "a"));
  it.each<[string, (c: ResolvedWorkspace) => ResolvedWorkspace]>([
    ["adding a resource whose id exists", (c) => addResource(c, canvas("w"))],
    ["renaming to the same trimmed name", (c) => renameResource(c, "w", " 全局画布 ")],
    ["renaming to blank", (c) => renameResource(c, "w", "  ")],
    ["removing a missing resource", (c) => removeResource(c, "nope")],
    ["moving a resource before itself", (c) => moveResource(c, "w", null, "w")],
    ["moving into a missing folder", (c) => moveResource(c, "w", "ghost")],
    ["moving a folder into its own sub-folder", (c) => moveGroup(c, "a", "b")],
    ["moving a folder into itself", (c) => moveGroup(c, "a", "a")],
    ["moving a folder to its parent", (c) => moveGroup(c, "b", "a")],
    ["adding a folder with a blank name", (c) => addGroup(c, { id: "n", name: " ", order: 1 })],
    [
      "adding a folder under a missing parent",
      (c) => addGroup(c, { id: "n", name: "N", order: 1, parentId: "x" }),
    ],
    ["renaming a folder to its name", (c) => renameGroup(c, "a", "a")],
    ["deleting a missing folder", (c) => deleteGroup(c, "x")],
    ["leaving quick-PDF mode outside it", (c) => leaveQuickPdf(c, "w")],
    ["restricting to no allowed set", (c) => restrictWorkspace(c, null)],
  ])("%s", (_, edit) => {
    expect(edit(config)).toBe(config);
  });
});

describe("resources", () => {
  it("removing the last PDF removes the companion and closes its tabs", () => {
    const next = removeResource(base(), "d1");
    expect(next.resources.map((r) => r.id)).toEqual(["w"]);
    expect(listDockTabs(next.dockRoot).some((t) => t.kind === "companion-notes")).toBe(false);
    expect(next.focusedDocId).toBeNull();
  });

  it("remembers a removed legacy canvas once", () => {
    const legacy = canvas("l", { legacyTargetId: "pdf-scratch-doc:d1" });
    const once = removeResource(addResource(base(), legacy), "l");
    const twice = removeResource(addResource(once, legacy), "l");
    expect(twice.removedLegacyTargets).toEqual(["pdf-scratch-doc:d1"]);
  });

  it("falls back to fewer panes without a dock tree when too few resources remain", () => {
    const { dockRoot: _tree, activeGroupId: _active, ...config } = base();
    const split = { ...config, layout: "split-3-col" as const };
    const next = removeResource(split as ResolvedWorkspace, "d1");
    expect(next.layout).toBe("single");
    expect(listAllGroups(next.dockRoot)).toHaveLength(1);
  });

  it("orders a folder by order, then by position, and moves resources before others", () => {
    const config = {
      ...base(),
      groups: [g("f")],
      resources: [
        canvas("x", { groupId: "f", order: 2 }),
        canvas("y", { groupId: "f" }),
        canvas("z", { groupId: "f", order: 0 }),
        canvas("r"),
      ],
    };
    expect(resourcesInGroup(config, "f").map((r) => r.id)).toEqual(["z", "y", "x"]);
    const moved = moveResource(config, "r", "f", "y");
    expect(resourcesInGroup(moved, "f").map((r) => [r.id, r.order])).toEqual([
      ["z", 0],
      ["r", 1],
      ["y", 2],
      ["x", 3],
    ]);
    const back = moveResource(moved, "r", null);
    expect(back.resources.find((r) => r.id === "r")).toMatchObject({ groupId: null, order: 0 });
  });

  it("keeps groupId absent for root resources that never had one", () => {
    const config = { ...base(), resources: [canvas("a"), canvas("b")] };
    const moved = moveResource(config, "b", null, "a");
    expect(moved.resources.map((r) => ["groupId" in r, r.order])).toEqual([
      [false, 1],
      [false, 0],
    ]);
  });
});

describe("folders", () => {
  it("numbers a new folder after the largest order", () => {
    expect(newGroup(folders({ ...g("a"), order: 4 }), " 新 ", "a", "n")).toEqual({
      id: "n",
      name: "新",
      order: 5,
      parentId: "a",
    });
    expect(newGroup(base(), "x", null, "n")).toEqual({ id: "n", name: "x", order: 0 });
  });

  it("moves sub-folders and resources of a deleted folder to its parent, after the parent's own", () => {
    const config = {
      ...folders(g("top"), g("mid", "top"), g("leaf", "mid")),
      resources: [
        canvas("t", { groupId: "top", order: 0 }),
        canvas("m1", { groupId: "mid", order: 1 }),
        canvas("m0", { groupId: "mid", order: 0 }),
      ],
    };
    const next = deleteGroup(config, "mid");
    expect(next.groups).toEqual([g("top"), g("leaf", "top")]);
    expect(resourcesInGroup(next, "top").map((r) => [r.id, r.order])).toEqual([
      ["t", 0],
      ["m0", 1],
      ["m1", 2],
    ]);
  });

  it("moves a folder to the root and toggles it", () => {
    const moved = moveGroup(folders(g("a"), g("b", "a")), "b", null);
    expect(moved.groups![1]).toEqual(g("b"));
    expect(toggleGroupCollapsed(moved, "b").groups![1]!.collapsed).toBe(true);
  });
});

describe("quick PDF", () => {
  it("shows one PDF alone and leaves with a background canvas and the companion", () => {
    const pdfResource = base().resources.find((r) => r.id === "d1")!;
    const quick = quickPdfConfig(pdfResource, base());
    expect(quick).toMatchObject({ mode: "quick-pdf", layout: "single", dockPreset: "single" });
    expect(quick.resources).toEqual([pdfResource]);
    const left = leaveQuickPdf(quick, "w", 7);
    expect(left.mode).toBe("workspace");
    expect(left.resources.map((r) => r.id)).toEqual(["d1", "canvas:w", "companion:w"]);
    const [only] = listAllGroups(left.dockRoot);
    expect(only!.tabs.map((t) => t.id)).toEqual(["d1", "canvas:w"]);
    expect(only!.activeTabId).toBe("d1");
  });
});

describe("shared subsets", () => {
  it("keeps allowed resources and closes the tabs that lost theirs", () => {
    const next = restrictWorkspace(base(), new Set(["d1"]));
    expect(next.resources.map((r) => r.id)).toEqual(["d1"]);
    expect(listDockTabs(next.dockRoot)).toEqual([]);
  });
});

describe("mergeStoredWorkspace", () => {
  const storedDoc = {
    kind: "board",
    workspace: {
      ...base(),
      legacyRootSourceDetached: true,
      detachedSourceSha256: "b".repeat(64),
      groups: [g("f")],
      resources: [canvas("a", { groupId: "f" })],
    },
  };

  it("keeps the detached source and the folders that a writer without folders left out", () => {
    const newDoc = {
      kind: "board",
      workspace: { ...base(), resources: [canvas("a"), canvas("b")] },
    };
    const merged = mergeStoredWorkspace(newDoc, storedDoc).workspace;
    expect(merged).toMatchObject({
      legacyRootSourceDetached: true,
      detachedSourceSha256: "b".repeat(64),
      groups: [g("f")],
    });
    expect(merged.resources).toEqual([canvas("a", { groupId: "f" }), canvas("b")]);
  });

  it("returns the new document when it says either way and has folders", () => {
    const newDoc = {
      kind: "board",
      workspace: { ...base(), legacyRootSourceDetached: false, groups: [] },
    };
    expect(mergeStoredWorkspace(newDoc, storedDoc)).toBe(newDoc);
  });
});

describe("membership", () => {
  it("lists the workspace and its children once", () => {
    expect(workspaceDocumentIds("w", [root, pdf, pdf, board("other")])).toEqual(["w", "d1"]);
  });

  it.each([
    ["workspace-canvas:w:c", true],
    ["workspace-canvas:w2:c", false],
    ["pdf-page:d1:3", true],
    ["pdf-scratch-page:d1:3", true],
    ["board:other", false],
  ])("%s belongs: %s", (target, expected) => {
    expect(isTargetInWorkspace(target, "w", ["w", "d1"])).toBe(expected);
  });

  it.each([
    [{ resourceId: "d1" }, true],
    [{ resourceId: "gone" }, false],
    [{ targetId: "doc:anything" }, true],
    [{ targetId: "board:w" }, true],
    [{ targetId: "workspace-canvas:w:nothing" }, false],
    [{ targetId: "pdf-page:d1:2" }, true],
    [{ targetId: "pdf-page:d9:2" }, false],
    [{}, false],
  ])("the filter passes %j: %s", (item, expected) => {
    expect(workspaceTargetFilter(base())(item)).toBe(expected);
  });
});

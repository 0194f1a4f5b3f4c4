import { describe, expect, it, vi } from "vitest";
import {
  applyPresetToConfig,
  closeTabInConfig,
  dropIntoGroup,
  dropResourceInConfig,
  moveTabInConfig,
  openResourceBesideInConfig,
  openResourceInConfig,
  restoreTabInConfig,
  revealChangesView,
  revealInConfig,
  setCompanionPinInConfig,
  splitGroupInConfig,
  tabForTarget,
} from "./dockActions";
import { quickPdfConfig } from "./configEdits";
import { resolveWorkspace } from "./resolve";
import { findDockGroup, listAllGroups } from "./dockTree";
import {
  createGuestLayoutStore,
  guestDockKey,
  guestLayoutDiffers,
  guestTabAllowed,
  overlayGuestLayout,
  type GuestDockLayout,
} from "./guestLayout";
import type { DockNode, DockTab, ResolvedWorkspace } from "./types";
import { board, child, group, split, tab } from "./testSupport/fixtures";

const root = board("w");
const pdf = child("d", "w", {
  pageCount: 5,
  virtualPages: [{ id: 6, afterPage: 0, paper: "grid" }],
});
const docs = [root, pdf];
const pdfTab: DockTab = { id: "d", kind: "pdf", docId: "d", title: "d" };
const notesTab: DockTab = {
  id: "companion:d",
  kind: "companion-notes",
  docId: "d",
  followMode: "follow",
  scope: "page",
};
const canvasTab: DockTab = { id: "w", kind: "canvas", canvasId: "w", title: "全局画布" };
const base = resolveWorkspace(root, docs);
const extraCanvases = ["x", "y", "z"].map((id) => ({
  id,
  kind: "canvas" as const,
  label: id,
  targetId: `workspace-canvas:w:${id}`,
}));
const withTree = (tree: DockNode, activeGroupId = listAllGroups(tree)[0]!.id): ResolvedWorkspace =>
  resolveWorkspace(
    {
      ...root,
      workspace: {
        ...base,
        resources: [...base.resources, ...extraCanvases],
        dockRoot: tree,
        activeGroupId,
      },
    },
    docs,
  );
const tabsOf = (config: ResolvedWorkspace) =>
  listAllGroups(config.dockRoot).map((g) => g.tabs.map((t) => t.id));

describe("opening and dropping", () => {
  it("activates a resource already visible in another group instead of opening it again", () => {
    const config = withTree(
      split("s", [group("a", [canvasTab]), group("b", [pdfTab, notesTab], "companion:d")]),
    );
    const next = openResourceInConfig(config, "d");
    expect(tabsOf(next)).toEqual([["w"], ["d", "companion:d"]]);
    expect(next.activeGroupId).toBe("b");
    expect(findDockGroup(next.dockRoot, "b")!.activeTabId).toBe("d");
  });

  it("only activates the existing tab when a PDF is dropped on a group that shows it", () => {
    const config = withTree(group("a", [pdfTab, canvasTab], "w"));
    const next = dropResourceInConfig(config, "a", "center", "d");
    expect(tabsOf(next)).toEqual([["d", "w"]]);
    expect(findDockGroup(next.dockRoot, "a")!.activeTabId).toBe("d");
  });

  it("moves the existing tab when the drop has an index", () => {
    const config = withTree(group("a", [pdfTab, canvasTab]));
    expect(tabsOf(dropResourceInConfig(config, "a", "center", "d", 2))).toEqual([["w", "d"]]);
  });

  it("puts a tab dropped at index 3 at index 2 when its same tab stood at index 1", () => {
    const others = [tab("x"), pdfTab, tab("y"), tab("z")];
    const config = withTree(
      split("s", [group("a", others), group("b", [{ ...pdfTab, id: "d-2" }])]),
    );
    const next = moveTabInConfig(config, "a", "center", "d-2", "b", 3);
    expect(tabsOf(next)).toEqual([["x", "y", "d-2", "z"]]);
  });

  it("makes the new group of an edge drop active and detects the preset anew", () => {
    const config = withTree(group("a", [pdfTab, canvasTab]));
    const next = dropIntoGroup(config, "a", "right", canvasTab, "a");
    expect(next.activeGroupId).toBe("dock-group");
    expect(next.dockPreset).toBe("split-2");
    expect(next.layout).toBe("split-2");
  });

  it("opens beside: to the right with one group, else in the next group", () => {
    const one = withTree(group("a", [canvasTab]));
    expect(tabsOf(openResourceBesideInConfig(one, "d"))).toEqual([["w"], ["d"]]);
    const two = withTree(split("s", [group("a", [canvasTab]), group("b", [])]), "b");
    expect(tabsOf(openResourceBesideInConfig(two, "d"))).toEqual([["w", "d"], []]);
  });

  it("keeps the preset when closing leaves the group, and detects it when the group goes", () => {
    const config = withTree(split("s", [group("a", [canvasTab, pdfTab]), group("b", [notesTab])]));
    expect(closeTabInConfig(config, "a", "d").dockPreset).toBe("split-2");
    expect(closeTabInConfig(config, "b", "companion:d").dockPreset).toBe("single");
    expect(closeTabInConfig(config, "b", "missing")).toBe(config);
  });

  it("activates the new half of a split", () => {
    const next = splitGroupInConfig(withTree(group("a", [pdfTab])), "a", "vertical");
    expect(next.activeGroupId).toBe("dock-group");
    expect(tabsOf(next)).toEqual([["d"], ["d-2"]]);
  });
});

describe("presets", () => {
  it("turns a quick-PDF workspace into a workspace with the primary canvas among the tabs", () => {
    const quick = quickPdfConfig(
      base.resources.find((r) => r.id === "d")!,
      base,
    );
    const next = applyPresetToConfig(quick, "cols-3", "w", 1);
    expect(next.mode).toBe("workspace");
    expect(next.resources.map((r) => r.id)).toContain("canvas:w");
    expect(tabsOf(next)).toEqual([["d"], ["canvas:w"], []]);
    expect(next).toMatchObject({
      dockPreset: "cols-3",
      activeGroupId: listAllGroups(next.dockRoot)[0]!.id,
    });
  });

  it("keeps the tab in front in front", () => {
    const config = withTree(group("a", [canvasTab, pdfTab], "d"));
    const next = applyPresetToConfig(config, "split-2", "w");
    expect(next.activeGroupId).toBe("dock-group");
    expect(findDockGroup(next.dockRoot, "dock-group")!.activeTabId).toBe("d");
  });
});

describe("companion pins", () => {
  const config = withTree(group("a", [pdfTab, notesTab], "companion:d"));

  it("pins to a page id with its position in the page list, and follows again with null", () => {
    const pinned = setCompanionPinInConfig(config, "a", "companion:d", 3, docs);
    expect(findDockGroup(pinned.dockRoot, "a")!.tabs[1]).toEqual({
      ...notesTab,
      followMode: "pinned",
      pinnedPage: 3,
      pinnedPageNumber: 4,
    });
    const again = setCompanionPinInConfig(pinned, "a", "companion:d", 3, docs);
    expect(again).toBe(pinned);
    const followed = setCompanionPinInConfig(pinned, "a", "companion:d", null, docs);
    expect(findDockGroup(followed.dockRoot, "a")!.tabs[1]).toEqual(notesTab);
  });

  it("leaves other tabs alone", () => {
    expect(setCompanionPinInConfig(config, "a", "d", 3, docs)).toBe(config);
  });
});

describe("targets and reveal", () => {
  const config = withTree(
    split("s", [group("a", [canvasTab]), group("b", [pdfTab, notesTab], "d")]),
  );

  it.each<[string, Partial<DockTab> | undefined]>([
    ["doc:d", { id: "d", kind: "pdf" }],
    ["doc:w", { id: "w", kind: "canvas" }],
    ["board:w", { id: "w", kind: "canvas" }],
    ["pdf-page:d:3", { id: "d", kind: "pdf" }],
    ["docx-page:d:3", undefined],
    ["pdf-scratch-page:d:5", { kind: "companion-notes", followMode: "pinned", pinnedPage: 5 }],
    ["pdf-scratch-page:d:05", undefined],
    ["pdf-scratch-page:x:5", undefined],
    ["video:1", undefined],
  ])("%s is shown by %j", (target, expected) => {
    const found = tabForTarget(config, target);
    if (expected) expect(found).toMatchObject(expected);
    else expect(found).toBeUndefined();
  });

  it("pins the companion notes already shown for the document to the revealed page", () => {
    const result = revealInConfig(config, "pdf-scratch-page:d:5", "a")!;
    expect(result.groupId).toBe("b");
    const notes = findDockGroup(result.config.dockRoot, "b")!;
    expect(notes.activeTabId).toBe("companion:d");
    expect(notes.tabs[1]).toEqual({ ...notesTab, followMode: "pinned", pinnedPage: 5 });
    expect(result.config.activeGroupId).toBe("b");
  });

  it("opens the notes in the active group when no group shows them", () => {
    const bare = withTree(split("s", [group("a", [canvasTab]), group("b", [pdfTab])]), "a");
    const result = revealInConfig(bare, "pdf-scratch-page:d:5")!;
    expect(result.groupId).toBe("a");
    expect(tabsOf(result.config)).toEqual([["w", "companion:d"], ["d"]]);
  });

  it("tells whether a transient reveal changes what is shown", () => {
    const focused = { ...config, activeGroupId: "b" };
    expect(revealChangesView(focused, revealInConfig(focused, "pdf-page:d:1")!.config)).toBe(false);
    expect(revealChangesView(focused, revealInConfig(focused, "board:w")!.config)).toBe(true);
    expect(revealInConfig(config, "web:none")).toBeUndefined();
  });
});

describe("restoring a popped-out tab", () => {
  it("uses the same tab in the preferred group, the pop-out's pin winning", () => {
    const config = withTree(
      split("s", [group("a", [canvasTab]), group("b", [pdfTab, notesTab], "d")]),
    );
    const incoming: DockTab = { ...notesTab, id: "popped", followMode: "pinned", pinnedPage: 2 };
    const result = restoreTabInConfig(config, incoming, "b")!;
    const b = findDockGroup(result.config.dockRoot, "b")!;
    expect(b.tabs[1]).toEqual({ ...incoming, id: "companion:d" });
    expect(b.activeTabId).toBe("companion:d");
    expect(result.config.activeGroupId).toBe("b");
  });

  it("moves a same tab from another group into the destination", () => {
    const config = withTree(split("s", [group("a", [canvasTab, pdfTab]), group("b", [notesTab])]));
    const result = restoreTabInConfig(config, pdfTab, "b")!;
    expect(tabsOf(result.config)).toEqual([["w"], ["companion:d", "d"]]);
  });

  it("adds the tab when nothing shows it", () => {
    const config = withTree(group("a", [canvasTab]));
    expect(tabsOf(restoreTabInConfig(config, pdfTab)!.config)).toEqual([["w", "d"]]);
  });
});

describe("guest layouts", () => {
  const layout = (active: string): GuestDockLayout => ({
    dockRoot: group("g", [tab("t")]),
    activeGroupId: active,
  });
  const memory = () => {
    const data = new Map<string, string>();
    return {
      data,
      storage: {
        getItem: (k: string) => data.get(k) ?? null,
        setItem: (k: string, v: string) => void data.set(k, v),
        removeItem: (k: string) => void data.delete(k),
      },
    };
  };

  it('keys layouts by share token, else "shared"', () => {
    expect(guestDockKey("tok", "w")).toBe("velto:guest-dock:tok:w");
    expect(guestDockKey(null, "w")).toBe("velto:guest-dock:shared:w");
  });

  it.each<[string, unknown]>([
    ["broken JSON", "{"],
    ["an active group not in the tree", JSON.stringify(layout("nope"))],
    ["an unknown preset", JSON.stringify({ ...layout("g"), dockPreset: "quad" })],
    [
      "a tab that is not allowed",
      JSON.stringify({ dockRoot: group("g", [tab("secret")]), activeGroupId: "g" }),
    ],
  ])("falls back when the stored layout has %s", (_, text) => {
    const { data, storage } = memory();
    data.set("k", text as string);
    const store = createGuestLayoutStore(storage);
    store.load("k", layout("fallback"), (t) => t.id !== "secret");
    expect(store.read("k")!.activeGroupId).toBe("fallback");
  });

  it("loads a stored layout, never over one written in this page, and resets", () => {
    const { data, storage } = memory();
    data.set("k", JSON.stringify(layout("g")));
    const store = createGuestLayoutStore(storage);
    const heard = vi.fn();
    store.subscribe("k", heard);
    store.load("k", layout("fallback"), () => true);
    expect(store.read("k")).toEqual(layout("g"));
    const mine = { ...layout("g"), dockPreset: "single" as const };
    store.write("k", mine);
    store.load("k", layout("fallback"), () => true);
    expect(store.read("k")).toBe(mine);
    store.reset("k", layout("fallback"));
    expect(data.has("k")).toBe(false);
    expect(heard).toHaveBeenCalledTimes(3);
  });

  it("survives a storage that refuses writes", () => {
    const store = createGuestLayoutStore({
      getItem: () => null,
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => undefined,
    });
    expect(() => store.write("k", layout("g"))).not.toThrow();
    expect(store.read("k")).toEqual(layout("g"));
  });

  it.each<[string, DockTab, boolean]>([
    ["the PDF of a resource", pdfTab, true],
    ["the workspace's canvas", canvasTab, true],
    ["page notes of a document of the view", { ...notesTab, docId: "v" }, true],
    [
      "page notes of a document neither shown nor named",
      { ...notesTab, docId: "elsewhere" },
      false,
    ],
    ["a canvas that is gone", { ...canvasTab, id: "q", canvasId: "q" }, false],
    ["a PDF no resource names", { ...pdfTab, id: "o", docId: "o" }, false],
    ["a web page that is gone", { id: "web", kind: "web", resourceId: "web" }, false],
  ])("a stored guest tab showing %s is accepted: %s", (_, shown, accepted) => {
    expect(guestTabAllowed(base, new Set(["w", "v"]))(shown)).toBe(accepted);
  });

  it("lays a guest's arrangement over the shared configuration, keeping its resources", () => {
    const mine = {
      dockRoot: group("g", [pdfTab]),
      activeGroupId: "g",
      dockPreset: "single" as const,
    };
    const shown = overlayGuestLayout(base, mine);
    expect(shown).toMatchObject({ ...mine, resources: base.resources });
    expect(overlayGuestLayout(base, undefined)).toBe(base);
  });

  it("tells layouts apart by preset, active group and tree", () => {
    expect(guestLayoutDiffers(undefined, layout("g"))).toBe(true);
    expect(guestLayoutDiffers(layout("g"), layout("g"))).toBe(false);
    expect(guestLayoutDiffers(layout("g"), { ...layout("g"), dockPreset: "single" })).toBe(true);
  });
});

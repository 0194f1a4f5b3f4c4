import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_LAYERS, type Layer } from "../../core/layers";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { layerStateOf } from "../guards";
import { CHILD, LAYERS, PDF, TARGET, WORKSPACE, freshStore, stroke } from "../testSupport";
import type { StoreDocument } from "../types";
import { flushPersistence, useVelStore } from "../useVelStore";

const store = () => useVelStore.getState();
const childLayers = () => layerStateOf(store(), CHILD.id);
const names = () => childLayers().layers.map((l) => l.name);
const custom = (id: string, name: string, extra: Partial<Layer> = {}): Layer => ({
  id,
  name,
  visible: true,
  locked: false,
  opacity: 1,
  ...extra,
});

function withChildLayers(layers: readonly Layer[], extra: Partial<StoreDocument> = {}) {
  return freshStore([WORKSPACE, { ...CHILD, layers, ...extra }, PDF]);
}

describe("layer edits", () => {
  beforeEach(async () => {
    await freshStore();
    useVelStore.setState({ activeTabId: CHILD.id });
  });

  it("names a new layer with the smallest free number, puts it on top and makes it active", async () => {
    await withChildLayers([...LAYERS, custom("custom:a", "图层 1"), custom("custom:b", "图层 3")]);
    useVelStore.setState({ activeTabId: CHILD.id });
    const id = store().createLayer();
    expect(id).toMatch(/^custom:[0-9a-f-]{36}$/);
    const state = childLayers();
    expect(state.layers.at(-1)).toMatchObject({ id, name: "图层 2", visible: true, opacity: 1 });
    expect(state).toMatchObject({ layerMode: "manual", activeLayerId: id });
    expect(store().workspaceUndoById.ws1).toHaveLength(1);
    store().undo(undefined, "ws1");
    expect(names()).not.toContain("图层 2");
    expect(childLayers().layerMode).toBe("auto");
  });

  it("reuses a number freed by a rename", () => {
    const first = store().createLayer(CHILD.id);
    store().createLayer(CHILD.id);
    expect(store().renameLayer(first, "  草图  ", CHILD.id)).toBe(true);
    store().createLayer(CHILD.id);
    expect(names().slice(-3)).toEqual(["草图", "图层 2", "图层 1"]);
  });

  it.each([
    ["an unknown document", () => store().createLayer("nope"), ""],
    ["an unknown layer", () => store().setLayerLocked("nope", true), false],
    ["a blank name", () => store().renameLayer("tool:gel", "   "), false],
    ["an unchanged name", () => store().renameLayer("tool:gel", "签字笔"), false],
    ["an invalid mode", () => store().setLayerMode("free" as "auto"), false],
    ["a layer onto itself", () => store().reorderLayer("tool:gel", "tool:gel"), false],
  ])("does nothing for %s", (_case, act, result) => {
    const before = store().documents;
    expect(act()).toBe(result);
    expect(store().documents).toBe(before);
    expect(store().workspaceUndoById).toEqual({});
  });

  it("moves a layer to the other layer's place in manual mode", () => {
    expect(store().reorderLayer("tool:images", "tool:pencil")).toBe(true);
    const ids = childLayers().layers.map((l) => l.id);
    expect(ids.slice(0, 4)).toEqual(["base", "tool:highlighter", "tool:pencil", "tool:images"]);
    expect(childLayers().layerMode).toBe("manual");
  });

  it("clamps opacity and records one undo step for a quick slider drag", () => {
    for (const value of [0.8, 0.5, -3]) store().setLayerOpacity("tool:gel", value);
    const gel = () => childLayers().layers.find((l) => l.id === "tool:gel")!;
    expect(gel().opacity).toBe(0);
    store().setLayerOpacity("tool:gel", Number.NaN);
    expect(gel().opacity).toBe(1);
    expect(store().workspaceUndoById.ws1).toHaveLength(1);
    store().setLayerOpacity("tool:gel", 0.3);
    store().undo(undefined, "ws1");
    expect(gel().opacity).toBe(1);
  });

  it("selects a layer without an undo step", () => {
    expect(store().selectLayer("tool:pencil")).toBe(true);
    expect(childLayers()).toMatchObject({ layerMode: "manual", activeLayerId: "tool:pencil" });
    expect(store().workspaceUndoById).toEqual({});
  });

  it("changes nothing for a guest without editing rights", () => {
    useCollabStore.setState({ mode: "guest", permission: "view" });
    expect(store().selectLayer("tool:pencil")).toBe(false);
    expect(store().createLayer()).toBe("");
    expect(childLayers()).toMatchObject({ layerMode: "auto", activeLayerId: undefined });
  });

  it("edits the settings' layers for a null document, on the action's workspace stack", () => {
    useVelStore.setState({ activeTabId: null });
    expect(store().toggleLayerVisibility("tool:pencil", null)).toBe(true);
    expect(store().layers.find((l) => l.id === "tool:pencil")?.visible).toBe(false);
    expect(store().workspaceUndoById.default).toHaveLength(1);
  });
});

describe("deleting a layer", () => {
  const layers = [...LAYERS, custom("custom:x", "图层 1")];

  beforeEach(async () => {
    await withChildLayers(layers, { activeLayerId: "custom:x", layerMode: "manual" });
  });

  it("removes only what is stored on the layer, on every surface of the document, in one step", () => {
    const onLayer = stroke({ layerId: "custom:x" });
    const elsewhere = stroke({ layerId: "tool:gel" });
    const unstamped = stroke();
    const otherSurface = "pdf-scratch-page:doc1:2";
    const note = { id: "n1", targetId: otherSurface, layerId: "custom:x", content: "x" };
    const otherDoc = stroke({ targetId: "board:ws1", layerId: "custom:x" });
    useVelStore.setState({
      strokesByTarget: { [TARGET]: [onLayer, elsewhere, unstamped], "board:ws1": [otherDoc] },
      notesByTarget: { [otherSurface]: [note] },
    });
    expect(store().deleteLayer("custom:x", CHILD.id)).toBe(true);
    expect(store().strokesByTarget[TARGET]!.map((s) => s.id)).toEqual([elsewhere.id, unstamped.id]);
    expect(store().notesByTarget[otherSurface]).toEqual([]);
    expect(store().strokesByTarget["board:ws1"]).toEqual([otherDoc]);
    const state = childLayers();
    expect(state.layers.some((l) => l.id === "custom:x")).toBe(false);
    expect(state.activeLayerId).toBe("base");
    expect(state.layerMode).toBe("manual");
    expect(store().workspaceUndoById.ws1).toHaveLength(1);

    store().undo(undefined, "ws1");
    expect(store().strokesByTarget[TARGET]!.map((s) => s.id)).toEqual([
      onLayer.id,
      elsewhere.id,
      unstamped.id,
    ]);
    expect(store().notesByTarget[otherSurface]).toEqual([note]);
    expect(childLayers().activeLayerId).toBe("custom:x");
  });

  it.each([
    ["a system layer", "ai-notes", layers],
    ["a locked layer", "custom:x", [...LAYERS, custom("custom:x", "图层 1", { locked: true })]],
    [
      "the only writable layer",
      "custom:x",
      [...DEFAULT_LAYERS.map((l) => ({ ...l, locked: true })), custom("custom:x", "图层 1")],
    ],
  ])("refuses %s", async (_case, id, list) => {
    await withChildLayers(list);
    expect(store().deleteLayer(id, CHILD.id)).toBe(false);
    expect(childLayers().layers).toHaveLength(list.length);
  });
});

describe("private draft layers", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("needs an account in a shared workspace", () => {
    useVelStore.setState({ isSharedWorkspace: true });
    expect(store().createPrivateDraftLayer(CHILD.id)).toBe("");
    expect(store().layerNotice).toEqual({
      targetId: "board:doc1",
      text: "请先登录后创建私有草稿层",
    });
  });

  it("belongs to the account, or to the local user outside shared workspaces", () => {
    const first = store().createPrivateDraftLayer(CHILD.id);
    useVelStore.setState({
      workspaceSettings: { ...store().workspaceSettings, authToken: "t", accountId: "acct-7" },
      isSharedWorkspace: true,
    });
    const second = store().createPrivateDraftLayer(CHILD.id);
    const [a, b] = childLayers().layers.slice(-2);
    expect(a).toMatchObject({
      id: first,
      name: "私有草稿",
      visibility: "private",
      ownerUserId: "local",
    });
    expect(b).toMatchObject({ id: second, name: "私有草稿 2", ownerUserId: "acct-7" });
    expect(second).toMatch(/^private:/);
    const shared = store().createLayer(CHILD.id);
    expect(childLayers().layers.at(-1)).toMatchObject({
      id: shared,
      visibility: "shared",
      ownerUserId: "acct-7",
    });
  });
});

describe("the creation layer", () => {
  const pdfImport = custom("pdf:1", "讲义", { isPdfImportLayer: true });

  it.each([
    [
      "manual mode with a locked active layer",
      { layerMode: "manual", activeLayerId: "tool:pencil" },
      LAYERS.map((l) => (l.id === "tool:pencil" ? { ...l, locked: true } : l)),
      "tool:gel",
      null,
      "当前图层已锁定",
    ],
    [
      "manual mode without an active layer",
      { layerMode: "manual" },
      [LAYERS[0]!, pdfImport, ...LAYERS.slice(1)].map((l) =>
        l.id === "base" ? { ...l, locked: true } : l,
      ),
      "tool:gel",
      "tool:images",
      null,
    ],
    [
      "AI notes in manual mode",
      { layerMode: "manual", activeLayerId: "tool:pencil" },
      LAYERS,
      "ai-notes",
      "ai-notes",
      null,
    ],
    [
      "a hidden default layer",
      {},
      LAYERS.map((l) => (l.id === "tool:gel" ? { ...l, visible: false } : l)),
      "tool:gel",
      null,
      "当前图层已隐藏",
    ],
    ["a missing explicit layer", {}, LAYERS, "tool:gel", null, "没有可写图层"],
  ] as const)("%s", async (_case, extra, list, fallback, expected, notice) => {
    await withChildLayers(list, extra as Partial<StoreDocument>);
    const explicit = _case === "a missing explicit layer" ? "custom:gone" : undefined;
    expect(store().getCreationLayer(TARGET, fallback, explicit)).toBe(expected);
    expect(store().layerNotice).toEqual(notice ? { targetId: TARGET, text: notice } : null);
  });

  it("puts a deleted pen layer back above the PDF import layer without an undo step", async () => {
    const list = [...LAYERS.filter((l) => l.id !== "tool:fountain"), pdfImport];
    await withChildLayers(list);
    expect(store().getCreationLayer(TARGET, "tool:fountain")).toBe("tool:fountain");
    expect(
      childLayers()
        .layers.slice(-2)
        .map((l) => l.id),
    ).toEqual(["pdf:1", "tool:fountain"]);
    expect(store().workspaceUndoById).toEqual({});
  });
});

describe("the author filter", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("drops a hidden author's strokes from selections and shows a highlighted author", () => {
    const mine = stroke({ authorUserId: "me" });
    const theirs = stroke({ authorUserId: "bob" });
    useVelStore.setState({
      strokesByTarget: { [TARGET]: [mine, theirs] },
      selectionByTarget: { [TARGET]: [mine.id, theirs.id] },
    });
    store().toggleAuthorVisibility("bob");
    expect(store().selectionByTarget[TARGET]).toEqual([mine.id]);
    store().setHighlightedAuthorId("bob");
    expect(store().hiddenAuthorIds).toEqual([]);
    expect(store().highlightedAuthorId).toBe("bob");
    store().toggleAuthorVisibility("me");
    store().resetAuthorFilter();
    expect(store().hiddenAuthorIds).toEqual([]);
  });
});

describe("persisting layer edits", () => {
  it("writes the document's layers, raises updatedAt and marks it unsynced, also after undo", async () => {
    const { db } = await freshStore();
    await db.documents.put({ ...CHILD, updatedAt: 5, syncState: "synced" });
    store().setLayerLocked("tool:gel", true, CHILD.id);
    await flushPersistence();
    let row = await db.documents.get(CHILD.id);
    expect((row?.layers as Layer[]).find((l) => l.id === "tool:gel")?.locked).toBe(true);
    expect(row?.updatedAt).toBeGreaterThan(5);
    expect(row?.syncState).toBe("unsynced");
    expect(store().documents.find((d) => d.id === CHILD.id)?.syncState).toBe("unsynced");

    store().undo(undefined, "ws1");
    await flushPersistence();
    row = await db.documents.get(CHILD.id);
    expect((row?.layers as Layer[]).find((l) => l.id === "tool:gel")?.locked).toBe(false);
  });

  it("writes the settings' layers into the settings record", async () => {
    const { db } = await freshStore();
    store().selectLayer("tool:neon", null);
    await flushPersistence();
    const settings = (await db.kv.get("settings"))?.value as Record<string, unknown>;
    expect(settings).toMatchObject({ layerMode: "manual", activeLayerId: "tool:neon" });
  });
});

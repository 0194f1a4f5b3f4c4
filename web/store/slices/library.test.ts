import { beforeEach, describe, expect, it } from "vitest";
import { newDocumentRecord } from "../libraryRecords";
import { CHILD, freshStore, stroke, TARGET, WORKSPACE, type Counted } from "../testSupport";
import { INITIAL_VEL_DATA, flushPersistence, useVelStore } from "../useVelStore";
import { WORKSPACE_SESSION_KEY } from "./library";

const { initLibrary, reloadLibrary, refreshWindowContent } = useVelStore.getState();

const record = (id: string, extra: Record<string, unknown> = {}) => ({
  ...newDocumentRecord({
    kind: "board",
    title: `文档 ${id}`,
    now: 1000,
    settings: { defaultSyncMode: "local", authToken: "", accountId: "" },
    mainDatabase: true,
  }),
  id,
  ...extra,
});

let store: Counted;
beforeEach(async () => {
  store = await freshStore();
});

describe("library hydration and reload", () => {
  it("hydrates documents, folders and the open tabs that are still live workspaces", async () => {
    await store.db.documents.bulkPut([
      record("w1"),
      record("w2"),
      record("gone", { trashedAt: 5 }),
      record("child", { parentWorkspaceId: "w1" }),
      { id: "broken", title: 3 },
    ]);
    await store.db.folders.put({
      id: "f1",
      name: "课程",
      parentId: null,
      createdAt: 1,
      updatedAt: 1,
    });
    await store.db.kv.put({
      key: WORKSPACE_SESSION_KEY,
      value: {
        openTabIds: ["w1", "gone", "child", "w2"],
        activeTabId: "gone",
        recentIds: ["child", "w2"],
      },
    });
    useVelStore.setState({ ...INITIAL_VEL_DATA, documents: [] });
    await Promise.all([initLibrary(), initLibrary()]);
    const s = useVelStore.getState();
    expect(s.documents.map((d) => d.id).sort()).toEqual(["child", "gone", "w1", "w2"]);
    expect(s.folders.map((f) => f.id)).toEqual(["f1"]);
    expect(s.openTabIds).toEqual(["w1", "w2"]);
    expect(s.activeTabId).toBe("w2");
    expect(s.recentIds).toEqual(["w2"]);
    expect(s.libraryReady).toBe(true);
  });

  it("applies another window's documents, keeps unchanged rows and closes trashed tabs, activating the last open one", async () => {
    const kept = record("w1");
    await store.db.documents.bulkPut([kept, record("w2")]);
    useVelStore.setState({ documents: [kept], openTabIds: ["w1", "w2"], activeTabId: "w2" });
    await store.db.documents.put(record("w2", { trashedAt: 9 }));
    expect(await reloadLibrary()).toBe(true);
    const s = useVelStore.getState();
    expect(s.documents[0]).toBe(kept);
    expect(s.documents.map((d) => d.id)).toEqual(["w1", "w2"]);
    expect(s.openTabIds).toEqual(["w1"]);
    expect(s.activeTabId).toBe("w1");
  });

  it("keeps the library shown when it has open tabs and no active one", async () => {
    await store.db.documents.bulkPut([record("w1"), record("w2")]);
    useVelStore.setState({ documents: [], openTabIds: ["w1", "w2"], activeTabId: null });
    expect(await reloadLibrary(true)).toBe(true);
    expect(useVelStore.getState().documents.map((d) => d.id)).toEqual(["w1", "w2"]);
    expect(useVelStore.getState().activeTabId).toBeNull();
  });

  it("applies nothing when told to stop", async () => {
    await store.db.documents.put(record("w9"));
    const before = useVelStore.getState().documents;
    expect(await reloadLibrary(false, () => false)).toBe(false);
    expect(useVelStore.getState().documents).toBe(before);
  });
});

describe("window content refresh", () => {
  it("replaces loaded surfaces and workspace links with what the database holds", async () => {
    const mine = stroke();
    const theirs = stroke();
    useVelStore.setState({
      documents: [WORKSPACE, CHILD],
      strokesByTarget: { [TARGET]: [mine] },
      spatialLinks: [{ id: "old", workspaceId: "ws1", kind: "link", from: {}, to: {} } as never],
    });
    await store.db.strokes.bulkPut([mine, theirs, stroke({ targetId: "board:unloaded" })]);
    const link = { id: "l2", workspaceId: "ws1", kind: "link", from: {}, to: {} };
    await store.db.spatialLinks.put(link);
    expect(await refreshWindowContent([TARGET, "board:unloaded"], ["ws1"])).toBe(true);
    const s = useVelStore.getState();
    expect(s.strokesByTarget[TARGET]!.map((x) => x.id).sort()).toEqual([mine.id, theirs.id].sort());
    expect("board:unloaded" in s.strokesByTarget).toBe(false);
    expect(s.spatialLinks).toEqual([link]);
  });

  it("reports stopping early and changes nothing", async () => {
    useVelStore.setState({ strokesByTarget: { [TARGET]: [] } });
    await store.db.strokes.put(stroke());
    expect(await refreshWindowContent([TARGET], [], () => false)).toBe(false);
    expect(useVelStore.getState().strokesByTarget[TARGET]).toEqual([]);
  });
});

describe("document writes", () => {
  it("are awaited by the library and by the flush until the imported document is stored", async () => {
    const file = new Blob(["%PDF-1.4 bytes"], { type: "application/pdf" });
    const created = useVelStore
      .getState()
      .importDocumentAsWorkspace({ kind: "pdf", title: "讲义.pdf", blob: file });
    let stored = false;
    const flushed = flushPersistence().then(async () => {
      stored = (await store.db.documents.count()) > 0;
    });
    await useVelStore.getState().waitForWorkspaceWrites();
    const root = await created;
    expect(await store.db.documents.get(root.id)).toMatchObject({
      title: "讲义.pdf",
      kind: "board",
    });
    const children = await store.db.documents.where("parentWorkspaceId").equals(root.id).toArray();
    expect(children).toMatchObject([{ title: "讲义.pdf", kind: "pdf" }]);
    await flushed;
    expect(stored).toBe(true);
    expect(useVelStore.getState().documents.map((d) => d.id)).toContain(root.id);
  });
});

describe("workspace tabs", () => {
  const open = ["w1", "w2", "w3"];
  beforeEach(async () => {
    const docs = open.map((id) => record(id));
    await store.db.documents.bulkPut(docs);
    useVelStore.setState({ documents: docs, openTabIds: open, activeTabId: "w2" });
  });

  it.each([
    ["the active middle tab", "w2", "w2", ["w1", "w3"], "w3"],
    ["the active last tab", "w3", "w3", ["w1", "w2"], "w2"],
    ["a tab that is not active", "w2", "w1", ["w2", "w3"], "w2"],
  ])("closing %s leaves %s", async (_name, active, closed, left, nowActive) => {
    useVelStore.setState({ activeTabId: active });
    useVelStore.getState().closeOpenTab(closed);
    const s = useVelStore.getState();
    expect(s.openTabIds).toEqual(left);
    expect(s.activeTabId).toBe(nowActive);
    await s.waitForWorkspaceWrites();
    expect((await store.db.kv.get(WORKSPACE_SESSION_KEY))?.value).toMatchObject({
      openTabIds: left,
      activeTabId: nowActive,
    });
  });

  it("opens a workspace as the active tab at the front of the recents, and moves a tab", async () => {
    const s = useVelStore.getState();
    s.openTab("w1");
    expect(useVelStore.getState()).toMatchObject({ activeTabId: "w1", recentIds: ["w1"] });
    s.moveOpenTab("w3", "w1");
    expect(useVelStore.getState().openTabIds).toEqual(["w3", "w1", "w2"]);
    s.goToLibrary();
    expect(useVelStore.getState().activeTabId).toBeNull();
    // A child document is not a workspace: it never becomes a tab.
    s.openTab("nope");
    expect(useVelStore.getState().activeTabId).toBeNull();
  });
});

describe("the legacy scratch surfaces", () => {
  it("turn into a canvas when they hold strokes, written without a sync operation, once", async () => {
    const root = record("legacy-ws");
    const pdf = record("legacy-pdf", {
      kind: "pdf",
      parentWorkspaceId: root.id,
      sourceSha256: "e".repeat(64),
      pageCount: 3,
    });
    await store.db.documents.bulkPut([root, pdf]);
    await store.db.strokes.put(stroke({ targetId: `pdf-scratch-doc:${pdf.id}` }));
    useVelStore.setState({ ...INITIAL_VEL_DATA, documents: [], hydrated: true });
    await initLibrary();
    const stored = (await store.db.documents.get(root.id))!.workspace as {
      resources: { kind: string; targetId?: string; legacyTargetId?: string }[];
    };
    const drawing = stored.resources.filter(
      (r) =>
        r.kind === "canvas" && (r.legacyTargetId ?? r.targetId) === `pdf-scratch-doc:${pdf.id}`,
    );
    expect(drawing).toHaveLength(1);
    expect(await store.db.syncOpsV2.count()).toBe(0);
    // A second load finds nothing left to migrate and writes nothing.
    const before = store.transactions.length;
    expect(await useVelStore.getState().loadDocumentsWithLegacyMigration()).not.toBeNull();
    expect(store.transactions.length).toBe(before);
  });
});

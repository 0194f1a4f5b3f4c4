import { beforeEach, describe, expect, it } from "vitest";
import { newDocumentRecord } from "../libraryRecords";
import { freshStore, type Counted } from "../testSupport";
import { INITIAL_VEL_DATA, useVelStore } from "../useVelStore";

const DAY = 86_400_000;
const store = () => useVelStore.getState();
const record = (id: string, extra: Record<string, unknown> = {}) => ({
  ...newDocumentRecord({
    kind: "board",
    title: `文档 ${id}`,
    now: 1000,
    settings: { defaultSyncMode: "cloud", authToken: "", accountId: "" },
    mainDatabase: true,
  }),
  id,
  ...extra,
});

let counted: Counted;
beforeEach(async () => {
  counted = await freshStore();
});

async function load(docs: Record<string, unknown>[], folders: Record<string, unknown>[] = []) {
  await counted.db.documents.bulkPut(docs);
  await counted.db.folders.bulkPut(folders);
  useVelStore.setState({ ...INITIAL_VEL_DATA, documents: [] });
  await store().initLibrary();
}

describe("folder writes", () => {
  it("creates, renames and re-parents folders with their sync operations", async () => {
    await load([]);
    const parent = await store().saveFolder("课程", null);
    const child = await store().saveFolder("物理", parent.id);
    await store().saveFolder("力学", null, child.id);
    const rows = await counted.db.folders.toArray();
    expect(rows.map((f) => [f.name, f.parentId]).sort()).toEqual([
      ["力学", null],
      ["课程", null],
    ]);
    const ops = await counted.db.syncOpsV2
      .where("[collection+entityId]")
      .equals(["folders", child.id])
      .toArray();
    expect(ops).toHaveLength(1);
    expect(ops[0]).toMatchObject({ action: "put", value: { name: "力学" } });
    await expect(store().saveFolder("x", "missing")).rejects.toThrow("文件夹不存在");
  });

  it("deleting a folder moves its subfolders and documents to its parent", async () => {
    const folders = [
      { id: "top", name: "Top", parentId: null, createdAt: 1, updatedAt: 1 },
      { id: "mid", name: "Mid", parentId: "top", createdAt: 1, updatedAt: 1 },
      { id: "low", name: "Low", parentId: "mid", createdAt: 1, updatedAt: 1 },
    ];
    await load([record("d", { folderId: "mid" })], folders);
    await store().deleteFolder("mid");
    await store().waitForWorkspaceWrites();
    const rows = await counted.db.folders.toArray();
    expect(rows.map((f) => [f.id, f.parentId]).sort()).toEqual([
      ["low", "top"],
      ["top", null],
    ]);
    const doc = await counted.db.documents.get("d");
    expect(doc).toMatchObject({ folderId: "top", syncState: "unsynced" });
    expect(Number(doc!.updatedAt)).toBeGreaterThan(1000);
    expect(
      store()
        .folders.map((f) => f.id)
        .sort(),
    ).toEqual(["low", "top"]);
    const op = await counted.db.syncOpsV2
      .where("[collection+entityId]")
      .equals(["folders", "mid"])
      .first();
    expect(op?.action).toBe("delete");
  });
});

describe("deleting for ever and the purge", () => {
  it("removes a trashed workspace, its child, their content and unshared blobs; keeps a blob another document uses", async () => {
    const now = 100 * DAY;
    await counted.db.blobs.bulkPut([
      { sha256: "a".repeat(64), blob: new Blob(["a"]) },
      { sha256: "b".repeat(64), blob: new Blob(["b"]) },
    ]);
    await counted.db.strokes.bulkPut([
      { id: "s1", targetId: "board:old", layerId: "base" },
      { id: "s2", targetId: "pdf-page:old-pdf:1", layerId: "base" },
      { id: "s3", targetId: "board:fresh", layerId: "base" },
    ]);
    await counted.db.kv.put({ key: "pdf-fts:old-pdf", value: 1 });
    await counted.db.spatialLinks.bulkPut([
      { id: "l1", workspaceId: "old" },
      { id: "doc-ref-link:card1", workspaceId: "old" },
    ]);
    await counted.db.docRefs.put({ id: "card1", targetId: "board:old", docId: "old-pdf" });
    await counted.db.workspaceSnapshots.bulkPut([
      { id: "snap-auto", workspaceId: "old", kind: "auto", createdAt: 1, payload: {} },
      { id: "snap-manual", workspaceId: "old", kind: "manual", createdAt: 2, payload: {} },
    ]);
    await load([
      record("old", { trashedAt: now - 31 * DAY }),
      record("old-pdf", { kind: "pdf", parentWorkspaceId: "old", sourceSha256: "a".repeat(64) }),
      record("shares", { sourceSha256: "b".repeat(64) }),
      record("old-copy", { parentWorkspaceId: "old", kind: "pdf", sourceSha256: "b".repeat(64) }),
      record("fresh", { trashedAt: now - 2 * DAY }),
      record("live"),
    ]);
    const purged = await store().purgeExpiredTrash(now);
    expect(purged).toEqual(["old"]);
    const ids = (await counted.db.documents.toArray()).map((d) => d.id).sort();
    expect(ids).toEqual(["fresh", "live", "shares"]);
    expect((await counted.db.strokes.toArray()).map((s) => s.id)).toEqual(["s3"]);
    expect((await counted.db.blobs.toArray()).map((b) => String(b.sha256)[0])).toEqual(["b"]);
    expect(await counted.db.kv.get("pdf-fts:old-pdf")).toBeUndefined();
    const deletes = (await counted.db.syncOpsV2.toArray()).filter((o) => o.action === "delete");
    const deleted = (collection: string) =>
      deletes
        .filter((o) => o.collection === collection)
        .map((o) => [o.entityId, o.documentId])
        .sort();
    expect(deleted("documents").map(([id]) => id)).toEqual(["old", "old-copy", "old-pdf"]);
    expect(deleted("strokes")).toEqual([
      ["s1", "old"],
      ["s2", "old-pdf"],
    ]);
    expect(deleted("docRefs")).toEqual([["card1", "old"]]);
    expect(deleted("spatialLinks")).toEqual([
      ["doc-ref-link:card1", "old"],
      ["l1", "old"],
    ]);
    expect(await counted.db.spatialLinks.count()).toBe(0);
    // The milestone's server copy is deleted next time; the automatic one never left the device.
    expect(await counted.db.workspaceSnapshots.count()).toBe(0);
    expect(await counted.db.kv.get("snapshot-delete:snap-manual")).toEqual({
      key: "snapshot-delete:snap-manual",
      value: "old",
    });
    expect(await counted.db.kv.get("snapshot-delete:snap-auto")).toBeUndefined();
    expect(
      store()
        .documents.map((d) => d.id)
        .sort(),
    ).toEqual(["fresh", "live", "shares"]);
  });

  it("a live document is never deleted for ever", async () => {
    await load([record("live")]);
    expect(await store().deleteDocumentsForever(["live"])).toEqual([]);
    expect(await counted.db.documents.get("live")).toBeDefined();
  });
});

import "fake-indexeddb/auto";
import { createHash } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { VeltoDB, type Row } from "../../db/schema";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import { boardTarget } from "../../core/targetId";
import { strokeFromWire } from "../../ink/compactPoints";
import { createSyncClient } from "./client";
import { useQuotaNoticeStore } from "./errors";
import { makeSyncOp, type SyncOp } from "./ops";
import { enqueueSyncOps } from "./queue";
import {
  emptyWorkspaceSyncState,
  readWorkspaceSyncState,
  syncScopeHash,
  writeWorkspaceSyncState,
} from "./scope";
import { syncWorkspace } from "./syncRun";
import { createCloudSnapshot } from "./autoSnapshots";
import { uploadWorkspaceToCloud, type StoragePort } from "./storageModes";
import { registerStandInSeams } from "./testSupport/seams";

const MINUTE = 60_000;
let server: SyncServer;
let db: VeltoDB;
let clock = 0;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
beforeEach(async () => {
  registerStandInSeams();
  clock = 1_000_000_000_000;
  db = new VeltoDB(`auto-snap-${Math.random()}`);
  await db.open();
  await writeWorkspaceSyncState(db, scope(), {
    ...emptyWorkspaceSyncState(),
    seeded: true,
    metadataBootstrapped: true,
  });
});
afterEach(async () => {
  server.faults.clear();
  server.log.length = 0;
  server.snapshots.clear();
  server.ops.ops.length = 0;
  server.ops.oldestRetainedCursor = 0;
  server.blobs.blobs.clear();
  useQuotaNoticeStore.getState().dismiss();
  vi.restoreAllMocks();
  await db.delete();
});

const settings = (interval = 30) => ({
  serverUrl: server.url,
  authToken: "tok",
  accountId: "acct-1",
  snapshotIntervalMinutes: interval,
});
const scope = () => syncScopeHash(settings());
const sha = (bytes: Uint8Array | string) => createHash("sha256").update(bytes).digest("hex");
const run = (interval = 30) =>
  syncWorkspace(settings(interval), async () => {}, {
    db,
    client: createSyncClient(settings()),
    now: () => clock,
  });
const board = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: "board",
  title: id,
  sourceSha256: null,
  folderId: null,
  createdAt: 1,
  updatedAt: 5,
  syncState: "synced",
  ...extra,
});
const note = (id: string, targetId: string, content: string) => ({
  id,
  targetId,
  x: 0,
  y: 0,
  width: 120,
  height: 80,
  content,
  collapsed: false,
  createdAt: 10,
  updatedAt: 10,
});
/** Stores the rows and queues their puts, as the store's flush does. */
async function edit(documentId: string, rows: [string, Record<string, unknown>][]) {
  const ops: SyncOp[] = [];
  for (const [collection, value] of rows) {
    await db.table(collection).put(value as Row);
    ops.push(makeSyncOp(collection, documentId, String(value.id), value));
  }
  await enqueueSyncOps(ops, db.syncOpsV2);
  return ops;
}
const row = async () => (await readWorkspaceSyncState(db, scope()))!;
const savedOf = (id: string) =>
  (server.snapshots.get(id) ?? []) as {
    id: string;
    createdAt: number;
    state: Record<string, Record<string, unknown>[]> & { document: Record<string, unknown> };
  }[];

describe("automatic cloud snapshots after a run", () => {
  it("saves a pushed document whole, its files uploaded first, then waits out the interval", async () => {
    const png = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
    const pngSha = sha(png);
    await db.blobs.put({ sha256: pngSha, blob: new Blob([png], { type: "image/png" }) } as Row);
    const stroke = makeStroke({ id: "s1", targetId: boardTarget("b1") });
    const clip = {
      id: "c1",
      targetId: "board:b1",
      x: 0,
      y: 0,
      width: 10,
      height: 10,
      imageDataUrl: "",
      imageSha256: pngSha,
      createdAt: 2,
    };
    const ops = await edit("b1", [
      ["documents", board("b1", { ownerAccountId: "acct-1", coverDataUrl: "data:image/png;x" })],
      ["strokes", stroke as unknown as Record<string, unknown>],
      ["notes", note("n1", "board:b1", "一")],
      ["notes", note("n-other", "board:b10", "not b1's")],
      ["clips", clip],
    ]);
    await run();

    const [saved, ...more] = savedOf("b1");
    expect(more).toEqual([]);
    // The last pushed change of the document names the snapshot.
    expect(saved!.id).toBe(`auto-${ops.filter((o) => o.documentId === "b1").at(-1)!.opId}`);
    expect(saved!.createdAt).toBe(clock);
    expect(saved!.state.document).toMatchObject({
      id: "b1",
      syncState: "synced",
      coverDataUrl: null,
    });
    expect(saved!.state.document).not.toHaveProperty("ownerAccountId");
    expect(saved!.state.notes!.map((n) => n.id)).toEqual(["n1"]);
    expect(strokeFromWire(saved!.state.strokes![0])?.points).toEqual(stroke.points);
    expect(saved!.state.strokes![0]).toHaveProperty("compactPoints");
    const inline = String(saved!.state.clips![0]!.imageDataUrl);
    expect(Buffer.from(inline.split(",")[1]!, "base64")).toEqual(Buffer.from(png));
    expect(server.blobs.blobs.has(pngSha)).toBe(true);
    const uploadAt = server.log.findIndex((r) => r.path === `/api/blobs/${pngSha}`);
    const saveAt = server.log.findIndex((r) => r.path === "/api/documents/b1/snapshots");
    expect(uploadAt).toBeGreaterThanOrEqual(0);
    expect(uploadAt).toBeLessThan(saveAt);
    expect((await row()).dirtySnapshots).toEqual({});
    expect((await row()).snapshotDates).toEqual({ b1: clock });

    // A later change waits until 30 minutes after the previous snapshot.
    const first = clock;
    const later = await edit("b1", [["notes", note("n2", "board:b1", "二")]]);
    clock = first + 29 * MINUTE;
    await run();
    expect(savedOf("b1")).toHaveLength(1);
    expect((await row()).dirtySnapshots).toEqual({ b1: later[0]!.opId });
    clock = first + 30 * MINUTE;
    await run();
    expect(savedOf("b1").map((s) => s.id)).toEqual([saved!.id, `auto-${later[0]!.opId}`]);
    expect(
      savedOf("b1")[1]!
        .state.notes!.map((n) => n.id)
        .sort(),
    ).toEqual(["n1", "n2"]);
  });

  it.each([
    {
      name: "an interval of 0 takes none",
      interval: 0,
      doc: board("b1"),
    },
    { name: "a local-only document", interval: 30, doc: board("b1", { syncState: "local-only" }) },
    { name: "a trashed document", interval: 30, doc: board("b1", { trashedAt: 5 }) },
  ])("$name: no snapshot, the entry stays", async ({ interval, doc }) => {
    await db.documents.put(doc as Row);
    const state = await row();
    state.dirtySnapshots = { b1: "op-1" };
    await writeWorkspaceSyncState(db, scope(), state);
    await run(interval);
    expect(savedOf("b1")).toEqual([]);
    expect((await row()).dirtySnapshots).toEqual({ b1: "op-1" });
  });

  it("a failed snapshot is listed with its message, warned about, and retried by the next run", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const [op] = await edit("b1", [["documents", board("b1")]]);
    server.faults.add({ method: "POST", path: "/api/documents/b1/snapshots", status: 500 });
    await run();
    const failed = await row();
    expect(failed.dirtySnapshots).toEqual({ b1: op!.opId });
    expect(failed.snapshotFailures.b1).toMatchObject({ at: clock, opId: op!.opId });
    expect(failed.snapshotDates).toEqual({});
    expect(warn.mock.calls.flat().join("\n")).toContain(
      "[sync] snapshot for b1 failed, kept dirty for retry: ",
    );
    await run();
    expect(savedOf("b1").map((s) => s.id)).toEqual([`auto-${op!.opId}`]);
    expect(await row()).toMatchObject({ dirtySnapshots: {}, snapshotFailures: {} });
  });

  it("a full cloud raises the quota notice for the document's workspace", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await db.documents.put(board("ws1", { kind: "workspace" }) as Row);
    await edit("p1", [["documents", board("p1", { parentWorkspaceId: "ws1" })]]);
    server.faults.add({
      method: "POST",
      path: "/api/documents/p1/snapshots",
      status: 413,
      body: { detail: { code: "QUOTA_EXCEEDED", message: "云端空间已满" } },
    });
    await run();
    expect(useQuotaNoticeStore.getState().notice?.workspaceId).toBe("ws1");
    expect((await row()).snapshotFailures.p1).toBeDefined();
  });

  it("a document whose source is missing everywhere is not saved and stays dirty", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const lost = "cd".repeat(32);
    await db.documents.put(board("pdf-1", { kind: "pdf", sourceSha256: lost }) as Row);
    const state = await row();
    state.dirtySnapshots = { "pdf-1": "op-9" };
    await writeWorkspaceSyncState(db, scope(), state);
    await run();
    expect(savedOf("pdf-1")).toEqual([]);
    expect((await row()).snapshotFailures["pdf-1"]?.message).toBe("同步源文件缺失（cdcdcdcdcdcd）");
  });
});

describe("cloud snapshots made by hand", () => {
  const create = (id: string) =>
    createCloudSnapshot(settings(), createSyncClient(settings()), db, id);

  it.each([
    [
      "a local-only workspace",
      [board("ws1", { syncState: "local-only" })],
      "ws1",
      "仅存本地的工作区不会上传云端快照",
    ],
    [
      "a child of a trashed workspace",
      [board("ws1", { trashedAt: 9 }), board("p1", { parentWorkspaceId: "ws1" })],
      "p1",
      "回收站中的工作区不会上传云端快照",
    ],
    ["a document that is not stored", [], "nope", "找不到要创建快照的文档"],
  ])("refuse %s", async (_name, docs, id, message) => {
    await db.documents.bulkPut(docs as Row[]);
    await expect(create(id)).rejects.toThrow(message);
    expect(savedOf(id)).toEqual([]);
  });

  it("the upload of a local-only workspace ends with one of it on the server", async () => {
    await db.documents.put(board("ws1", { kind: "workspace", syncState: "local-only" }) as Row);
    await db.notes.put(note("n1", "workspace-canvas:ws1:c1", "一") as Row);
    const port: StoragePort = {
      db: () => db,
      flush: async () => {},
      reload: async () => {},
      deleteForever: async () => [],
      download: async () => {},
      sync: async (s) => {
        await syncWorkspace(s, async () => {}, { db, now: () => clock });
      },
      waitForSyncIdle: async () => {},
      fetchBlob: async () => {
        throw new TypeError("Failed to fetch");
      },
    };
    await uploadWorkspaceToCloud(port, "ws1", settings());
    // The run's automatic one, then the upload's own.
    const [auto, saved, ...more] = savedOf("ws1");
    expect(more).toEqual([]);
    expect(auto!.id).toMatch(/^auto-/);
    expect(saved!.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(saved!.state.document).toMatchObject({ id: "ws1", syncState: "synced" });
    expect(saved!.state.notes!.map((n) => n.id)).toEqual(["n1"]);
    expect((await db.documents.get("ws1"))?.syncState).toBe("synced");
  });
});

describe("the stand-in's document snapshots", () => {
  const post = (docId: string, body: unknown) =>
    fetch(`${server.url}/api/documents/${docId}/snapshots`, {
      method: "POST",
      headers: { Authorization: "Bearer tok", "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  const good = (id: string, note = "") => ({
    id,
    createdAt: 1,
    state: { document: { id: "d1" }, notes: [note] },
  });

  it.each([
    ["not an object", "x"],
    ["no id", { createdAt: 1, state: { document: { id: "d1" } } }],
    ["no time", { id: "a", state: { document: { id: "d1" } } }],
    ["another document", { id: "a", createdAt: 1, state: { document: { id: "d2" } } }],
  ])("refuses %s with 422", async (_name, body) => {
    expect((await post("d1", body)).status).toBe(422);
    expect(server.snapshots.get("d1") ?? []).toEqual([]);
  });

  it("keeps one copy per id and lists them", async () => {
    await post("d1", good("auto-1", "old"));
    await post("d1", good("auto-2"));
    await post("d1", good("auto-1", "new"));
    const listed = await createSyncClient(settings()).listSnapshots("d1");
    expect(listed.map((s) => (s as { id: string }).id)).toEqual(["auto-2", "auto-1"]);
    expect((listed[1] as { state: { notes: string[] } }).state.notes).toEqual(["new"]);
  });
});

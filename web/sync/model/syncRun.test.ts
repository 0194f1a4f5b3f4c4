import "fake-indexeddb/auto";
import { createHash } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { reducedState } from "../../../tools/sync-server/accountSync";
import { VeltoDB, type Row } from "../../db/schema";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import { BAD_STROKE, createSyncClient } from "./client";
import { makeSyncOp, type SyncOp } from "./ops";
import { enqueueSyncOps } from "./queue";
import { registerStandInSeams } from "./testSupport/seams";
import { planBatches, pushAccountOperations } from "./push";
import { pullForRun, type PullContext } from "./pull";
import {
  emptyWorkspaceSyncState,
  readWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "./scope";
import { seedSyncScope } from "./seed";
import { syncWorkspace } from "./syncRun";
import { withWorkspaceSyncLock } from "../../core/workspaceSyncLock";

let server: SyncServer;
let dbs: VeltoDB[] = [];
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
beforeEach(() => registerStandInSeams());
afterEach(async () => {
  server.faults.clear();
  server.log.length = 0;
  server.ops.ops.length = 0;
  server.ops.oldestRetainedCursor = 0;
  server.syncLogs.unknownCollections.clear();
  await Promise.all(dbs.map((db) => db.delete()));
  dbs = [];
});

const settings = () => ({ serverUrl: server.url, authToken: "tok", accountId: "acct-1" });
const scope = () => syncScopeHash(settings());
const client = () => createSyncClient(settings());
async function device(): Promise<VeltoDB> {
  const db = new VeltoDB(`run-${Math.random()}`);
  await db.open();
  // A scope already seeded and bootstrapped: the tests below look at one step each.
  await writeWorkspaceSyncState(db, scope(), {
    ...emptyWorkspaceSyncState(),
    seeded: true,
    metadataBootstrapped: true,
  });
  dbs.push(db);
  return db;
}
const board = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: "board",
  title: `白板 ${id}`,
  sourceSha256: null,
  pageCount: 1,
  folderId: null,
  createdAt: 1,
  updatedAt: 5,
  ...extra,
});
const note = (id: string, targetId: string, content: string, t = 10) => ({
  id,
  targetId,
  x: 0,
  y: 0,
  width: 120,
  height: 80,
  content,
  collapsed: false,
  createdAt: t,
  updatedAt: t,
});
const queue = async (db: VeltoDB, ops: SyncOp[]) => enqueueSyncOps(ops, db.syncOpsV2);
const queued = async (db: VeltoDB) => (await db.syncOpsV2.toArray()) as unknown as SyncOp[];
const pushes = () => server.log.filter((r) => r.method === "POST" && r.path === "/api/sync/ops");
const pushedOps = () =>
  pushes().map((r) => (JSON.parse(r.text ?? "{}") as { operations: SyncOp[] }).operations);

describe("push", () => {
  it("sends 80 operations as 75 + 5 and reports two batches before the first", async () => {
    const db = await device();
    await db.documents.put(board("doc-1") as Row);
    await queue(
      db,
      Array.from({ length: 80 }, (_, i) =>
        makeSyncOp("notes", "doc-1", `n${i}`, note(`n${i}`, "board:doc-1", `${i}`)),
      ),
    );
    const reports: number[][] = [];
    const pushed = await pushAccountOperations(settings(), client(), db, scope(), {
      onProgress: (p) => reports.push([p.batchIndex, p.batchCount, p.opsProcessed]),
    });
    expect(pushed).toBe(true);
    expect(pushedOps().map((ops) => ops.length)).toEqual([75, 5]);
    expect(reports[0]).toEqual([1, 2, 0]);
    expect(await queued(db)).toEqual([]);
    expect(await db.syncVersions.count()).toBe(80);
  });

  it.each([
    { sizes: [10, 2_000_000, 10], batches: [1, 1, 1] },
    { sizes: [700_000, 700_000, 700_000], batches: [2, 1] },
  ])("batches by bytes: $sizes -> $batches", ({ sizes, batches }) => {
    const ops = sizes.map((size, i) =>
      makeSyncOp("notes", "doc-1", `n${i}`, note(`n${i}`, "board:doc-1", "x".repeat(size))),
    );
    expect(planBatches(ops).map((b) => b.length)).toEqual(batches);
  });

  it("marks a 409 batch with the conflict and keeps it queued; later pushes leave it out", async () => {
    const db = await device();
    await db.documents.put(board("doc-1") as Row);
    await queue(db, [makeSyncOp("notes", "doc-1", "n1", note("n1", "board:doc-1", "a"))]);
    server.faults.add({
      method: "POST",
      path: "/api/sync/ops",
      status: 409,
      body: { detail: { code: "payload_mismatch", opId: "x", collection: "notes" } },
    });
    await expect(pushAccountOperations(settings(), client(), db, scope())).rejects.toThrow();
    const [op] = await queued(db);
    expect(op!.lastConflict).toMatchObject({ attempts: 1 });
    expect(await pushAccountOperations(settings(), client(), db, scope())).toBe(false);
  });

  it("resends a batch without page frames when the server refuses that collection", async () => {
    const db = await device();
    await db.documents.put(board("doc-1") as Row);
    server.syncLogs.unknownCollections.add("pageFrames");
    const frame = {
      id: "f1",
      targetId: "board:doc-1",
      docId: "doc-1",
      x: 0,
      y: 0,
      width: 10,
      height: 10,
      page: 1,
      createdAt: 1,
    };
    await queue(db, [
      makeSyncOp("pageFrames", "doc-1", "f1", frame),
      makeSyncOp("notes", "doc-1", "n1", note("n1", "board:doc-1", "a")),
    ]);
    await pushAccountOperations(settings(), client(), db, scope());
    expect(pushedOps().map((ops) => ops.map((o) => o.collection))).toEqual([
      ["pageFrames", "notes"],
      ["notes"],
    ]);
    expect((await queued(db)).map((o) => o.collection)).toEqual(["pageFrames"]);
  });

  it("holds back only the document whose source is missing everywhere", async () => {
    const db = await device();
    const lost = "ab".repeat(32);
    await db.documents.bulkPut([
      board("doc-1") as Row,
      { ...board("pdf-1"), kind: "pdf", sourceSha256: lost } as Row,
    ]);
    await queue(db, [
      makeSyncOp("documents", "pdf-1", "pdf-1", {
        ...board("pdf-1"),
        kind: "pdf",
        sourceSha256: lost,
      }),
      makeSyncOp("notes", "doc-1", "n1", note("n1", "board:doc-1", "a")),
    ]);
    await expect(pushAccountOperations(settings(), client(), db, scope())).rejects.toThrow(
      "同步源文件缺失（abababababab）",
    );
    expect(
      pushedOps()
        .flat()
        .map((o) => o.entityId),
    ).toEqual(["n1"]);
    expect((await queued(db)).map((o) => o.entityId)).toEqual(["pdf-1"]);
  });
});

describe("push of a document's files", () => {
  const sha = (text: string) => createHash("sha256").update(text).digest("hex");
  it("sends the thumbnail packs stored here beside the source; one kept nowhere holds nothing back", async () => {
    const db = await device();
    const [source, pack, gone] = [sha("pdf"), sha("pack"), sha("gone")];
    const pdf = {
      ...board("pdf-1"),
      kind: "pdf",
      sourceSha256: source,
      thumbnailPacks: { pdfSha256: source, batches: [pack, gone] },
    };
    await db.documents.put(pdf as Row);
    await db.blobs.bulkPut([
      { sha256: source, blob: new Blob(["pdf"]) },
      { sha256: pack, blob: new Blob(["pack"]) },
    ] as Row[]);
    await queue(db, [makeSyncOp("documents", "pdf-1", "pdf-1", pdf)]);
    expect(await pushAccountOperations(settings(), client(), db, scope())).toBe(true);
    expect([source, pack, gone].map((h) => server.blobs.blobs.has(h))).toEqual([true, true, false]);
    expect(await queued(db)).toEqual([]);
  });
});

describe("pull", () => {
  const context = (db: VeltoDB): PullContext => ({
    client: client(),
    db,
    scope: scope(),
    accountId: "acct-1",
  });
  const seedLog = (count: number) => {
    for (let i = 1; i <= count; i++)
      server.ops.ops.push({
        opId: `op-${String(i).padStart(6, "0")}`,
        documentId: "doc-1",
        collection: "notes",
        entityId: `n${i % 50}`,
        timestamp: i,
        action: "put",
        value: note(`n${i % 50}`, "board:doc-1", `v${i}`, i),
        cursor: i,
      });
  };

  it.each([
    { head: 3500, path: "bootstrap" },
    { head: 2900, path: "pull" },
  ])("from cursor 1,000 with head $head takes the $path", async ({ head, path }) => {
    const db = await device();
    seedLog(head);
    const row = await readWorkspaceSyncState(db, scope());
    await writeWorkspaceSyncState(db, scope(), { ...row!, cursor: 1000 });
    const result = await pullForRun(context(db));
    expect(result.bootstrapped).toBe(path === "bootstrap");
    expect(server.log.some((r) => r.path === "/api/sync/bootstrap-metadata")).toBe(
      path === "bootstrap",
    );
    expect((await readWorkspaceSyncState(db, scope()))!.cursor).toBe(head);
  });

  it("replays from 0 after a cursor conflict when the server has no bootstrap", async () => {
    const db = await device();
    seedLog(30);
    const row = await readWorkspaceSyncState(db, scope());
    await writeWorkspaceSyncState(db, scope(), { ...row!, cursor: 10 });
    server.ops.oldestRetainedCursor = 20;
    server.faults.add({ path: "/api/sync/bootstrap-metadata", status: 404, times: 5 });
    server.faults.add({ path: "/api/sync/cursor-window", status: 404 });
    const result = await pullForRun(context(db));
    expect(result.changed).toBe(true);
    expect(server.log.filter((r) => r.path === "/api/sync/ops").map((r) => r.query.since)).toEqual([
      "10",
      "0",
    ]);
    expect((await readWorkspaceSyncState(db, scope()))!.cursor).toBe(30);
  });

  it("drops a note aimed at another document's target and a stroke that does not decode, names them, and moves the cursor past them", async () => {
    const db = await device();
    await db.documents.bulkPut([board("doc-1") as Row, board("doc-2") as Row]);
    const op = (cursor: number, entityId: string, target: string) => ({
      opId: `op-${cursor}`,
      documentId: "doc-1",
      collection: "notes",
      entityId,
      timestamp: cursor,
      action: "put",
      value: note(entityId, target, "x"),
      cursor,
    });
    server.ops.ops.push(
      op(1, "good", "board:doc-1"),
      op(2, "bad", "board:doc-2"),
      op(3, "late", "board:doc-1"),
      {
        opId: "op-4",
        documentId: "doc-1",
        collection: "strokes",
        entityId: "garbled",
        timestamp: 4,
        action: "put",
        value: { id: "garbled", compactPoints: "?" },
        cursor: 4,
      },
    );
    const result = await pullForRun(context(db));
    expect(result.dropped.sort()).toEqual([
      "notes/bad: 同步批注的文档目标无效",
      `strokes/garbled: ${BAD_STROKE}`,
    ]);
    expect((await db.notes.toArray()).map((n) => n.id).sort()).toEqual(["good", "late"]);
    expect(await db.strokes.count()).toBe(0);
    expect((await readWorkspaceSyncState(db, scope()))!.cursor).toBe(4);
  });

  it("keeps a queued local edit newer than the remote one, and takes a newer remote one", async () => {
    const db = await device();
    await db.documents.put(board("doc-1") as Row);
    const local = makeSyncOp("notes", "doc-1", "n1", note("n1", "board:doc-1", "本地"), 50);
    await db.notes.put(local.value as Row);
    await queue(db, [local]);
    const remote = (t: number, content: string) => ({
      opId: `op-${t}`,
      documentId: "doc-1",
      collection: "notes",
      entityId: "n1",
      timestamp: t,
      action: "put",
      value: note("n1", "board:doc-1", content, t),
      cursor: server.ops.headCursor + 1,
    });
    server.ops.ops.push(remote(40, "旧的远端"));
    await pullForRun(context(db));
    expect((await db.notes.get("n1"))!.content).toBe("本地");
    expect(await queued(db)).toHaveLength(1);
    server.ops.ops.push(remote(60, "新的远端"));
    await pullForRun(context(db));
    expect((await db.notes.get("n1"))!.content).toBe("新的远端");
    expect(await queued(db)).toEqual([]);
  });
});

describe("seeding", () => {
  it("queues every local row and deletes on the server only keys no local row holds", async () => {
    const db = new VeltoDB(`seed-${Math.random()}`);
    await db.open();
    dbs.push(db);
    await db.documents.bulkPut([
      board("doc-1") as Row,
      { ...board("mine-only"), syncState: "local-only" } as Row,
    ]);
    await db.notes.bulkPut([
      note("n1", "board:doc-1", "a") as Row,
      note("n2", "board:mine-only", "b") as Row,
    ]);
    const version = (collection: string, entityId: string, documentId: string) => ({
      key: syncVersionKey(scope(), collection, entityId),
      timestamp: 3,
      opId: "v",
      documentId,
      deleted: false,
    });
    await db.syncVersions.bulkPut([
      version("notes", "n2", "mine-only"),
      version("notes", "gone", "doc-1"),
    ] as unknown as Row[]);
    await seedSyncScope(db, scope(), "acct-1");
    const ops = await queued(db);
    expect(ops.map((o) => `${o.action} ${o.collection}/${o.entityId}`).sort()).toEqual([
      "delete notes/gone",
      "put documents/doc-1",
      "put notes/n1",
    ]);
    expect(await seedSyncScope(db, scope(), "acct-1")).toBe(0);
  });
});

describe("a run", () => {
  it("carries a stroke from one device to another, and both end with empty queues equal to the server", async () => {
    const a = await device();
    const b = await device();
    const stroke = makeStroke({ id: "s1", targetId: "board:doc-1" as never, updatedAt: 7 });
    await a.documents.put(board("doc-1") as Row);
    await a.strokes.put(stroke as unknown as Row);
    await queue(a, [
      makeSyncOp("documents", "doc-1", "doc-1", board("doc-1"), 5),
      makeSyncOp("strokes", "doc-1", "s1", stroke, 7),
    ]);
    const run = (db: VeltoDB) => syncWorkspace(settings(), async () => {}, { db });
    const [first, joined] = [run(a), run(a)];
    expect(joined).toBe(first);
    await first;
    await run(b);
    expect((await b.strokes.get("s1"))?.points).toEqual(stroke.points);
    expect((await b.documents.get("doc-1"))?.title).toBe("白板 doc-1");
    expect(await queued(a)).toEqual([]);
    expect(await queued(b)).toEqual([]);
    const state = reducedState(server.ops.ops);
    expect(Object.keys(state.strokes ?? {})).toEqual(["s1"]);
  });
});

describe("a run and the snapshot restore lock", () => {
  it("started during a restore, waits for the restore to end before touching the database", async () => {
    const db = await device();
    await db.documents.put(board("doc-1") as Row);
    await queue(db, [makeSyncOp("documents", "doc-1", "doc-1", board("doc-1"), 5)]);
    const order: string[] = [];
    let release!: () => void;
    const restore = withWorkspaceSyncLock(undefined, async () => {
      order.push("restore start");
      await new Promise<void>((resolve) => (release = resolve));
      order.push("restore end");
    });
    const stages: string[] = [];
    const run = syncWorkspace(settings(), async () => {}, {
      db,
      lockNoticeMs: 20,
      onProgress: (p) => stages.push(p.stage),
    }).then(() => order.push("run done"));
    await new Promise((resolve) => setTimeout(resolve, 80));
    expect(stages).toEqual(["lock"]);
    expect(pushes()).toHaveLength(0);
    release();
    await Promise.all([restore, run]);
    expect(order).toEqual(["restore start", "restore end", "run done"]);
    expect(await queued(db)).toEqual([]);
  });

  it.each([
    ["only this account's records", [], [undefined]],
    ["another account's records too", [board("theirs", { ownerAccountId: "acct-2" })], ["mine"]],
  ])("reconciles disk snapshots with %s", async (_name, extra, expected) => {
    const db = await device();
    await db.documents.bulkPut([
      board("mine", { ownerAccountId: "acct-1" }),
      { ...board("child"), parentWorkspaceId: "mine" },
      ...extra,
    ] as Row[]);
    const calls: (string | undefined)[] = [];
    await syncWorkspace(settings(), async () => {}, {
      db,
      reconcileDiskSnapshots: async (id) => {
        calls.push(id);
      },
    });
    expect(calls).toEqual(expected);
  });
});

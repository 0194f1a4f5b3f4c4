import "fake-indexeddb/auto";
import { createHash } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { reducedState } from "../../../tools/sync-server/accountSync";
import { VeltoDB, type Row } from "../../db/schema";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import { createSyncClient } from "./client";
import { makeSyncOp, type SyncOp } from "./ops";
import { enqueueSyncOps } from "./queue";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "./scope";
import { syncWorkspace } from "./syncRun";
import { createCloudSnapshot } from "./autoSnapshots";
import {
  listCloudSnapshots,
  restoreCloudSnapshot,
  RESTORE_SNAPSHOT_MESSAGES,
  type CloudSnapshot,
} from "./cloudSnapshots";
import { registerStandInSeams } from "./testSupport/seams";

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
  server.snapshots.clear();
  server.ops.ops.length = 0;
  server.ops.oldestRetainedCursor = 0;
  server.blobs.blobs.clear();
  await Promise.all(dbs.map((db) => db.delete()));
  dbs = [];
});

const settings = () => ({ serverUrl: server.url, authToken: "tok", accountId: "acct-1" });
const scope = () => syncScopeHash(settings());
const client = () => createSyncClient(settings());
const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

/** A device of the account whose scope is seeded and bootstrapped. */
async function device(): Promise<VeltoDB> {
  const db = new VeltoDB(`cloud-snap-${Math.random()}`);
  await db.open();
  await writeWorkspaceSyncState(db, scope(), {
    ...emptyWorkspaceSyncState(),
    seeded: true,
    metadataBootstrapped: true,
  });
  dbs.push(db);
  return db;
}
const run = (db: VeltoDB) =>
  syncWorkspace(settings(), async () => {}, { db, client: client(), now: () => Date.now() });

const board = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: "board",
  title: `白板 ${id}`,
  sourceSha256: null,
  pageCount: 1,
  folderId: null,
  createdAt: 1,
  updatedAt: 5,
  syncState: "synced",
  ownerAccountId: "acct-1",
  ...extra,
});
const stroke = (id: string, targetId = "board:doc-1") =>
  makeStroke({ id, targetId: targetId as never }) as unknown as Record<string, unknown>;
const note = (id: string, content: string, targetId = "board:doc-1") => ({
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
const card = (id: string, docId: string) => ({
  id,
  targetId: "board:doc-1",
  x: 10,
  y: 20,
  width: 200,
  height: 100,
  docId,
  titleSnapshot: docId,
  createdAt: 3,
  updatedAt: 3,
});

/** Stores the rows and queues their puts, as the store's flush does. */
async function edit(db: VeltoDB, rows: [string, Record<string, unknown>][], time = Date.now()) {
  const ops: SyncOp[] = [];
  for (const [collection, value] of rows) {
    await db.table(collection).put(value as Row);
    const owner = collection === "documents" ? String(value.id) : "doc-1";
    ops.push(makeSyncOp(collection, owner, String(value.id), value, time));
  }
  return enqueueSyncOps(ops, db.syncOpsV2);
}
const ids = async (db: VeltoDB, table: string) =>
  ((await db.table(table).toArray()) as { id: string }[]).map((r) => r.id).sort();
const queued = async (db: VeltoDB) => (await db.syncOpsV2.toArray()) as unknown as SyncOp[];
const list = () => listCloudSnapshots(client(), "doc-1");

describe("cloud snapshots of a document", () => {
  it("lists the saved snapshots in the order they were saved, each with its time and state", async () => {
    const db = await device();
    await edit(db, [
      ["documents", board("doc-1")],
      ["strokes", stroke("s1")],
    ]);
    const before = Date.now();
    await createCloudSnapshot(settings(), client(), db, "doc-1");
    await edit(db, [["strokes", stroke("s2")]]);
    await createCloudSnapshot(settings(), client(), db, "doc-1");
    const after = Date.now();

    const snapshots = await list();
    expect(snapshots.map((s) => (s.state.strokes as unknown[]).length)).toEqual([1, 2]);
    expect(new Set(snapshots.map((s) => s.id)).size).toBe(2);
    const [first, second] = snapshots.map((s) => s.createdAt);
    expect(first).toBeGreaterThanOrEqual(before);
    expect(second).toBeGreaterThanOrEqual(first!);
    expect(second).toBeLessThanOrEqual(after);
    // What the server lists of another document stays with it.
    expect(await listCloudSnapshots(client(), "doc-2")).toEqual([]);
  });

  it("restoring a snapshot with fewer strokes deletes the extra ones here, on the server and on a second device", async () => {
    const a = await device();
    const b = await device();
    await edit(a, [
      ["documents", board("doc-1")],
      ["strokes", stroke("s1")],
    ]);
    await run(a);
    await createCloudSnapshot(settings(), client(), a, "doc-1");
    await edit(a, [
      ["strokes", stroke("s2")],
      ["strokes", stroke("s3")],
      ["notes", note("n1", "后来的")],
    ]);
    await run(a);
    await run(b);
    expect(await ids(b, "strokes")).toEqual(["s1", "s2", "s3"]);

    const [snapshot] = await list();
    await restoreCloudSnapshot(settings(), client(), a, "doc-1", snapshot);
    expect(await ids(a, "strokes")).toEqual(["s1"]);
    expect(await ids(a, "notes")).toEqual([]);
    expect(((await a.documents.get("doc-1")) as Row).syncState).toBe("unsynced");
    const deletes = (await queued(a)).filter((op) => op.action === "delete");
    expect(deletes.map((op) => op.entityId).sort()).toEqual(["n1", "s2", "s3"]);

    await run(a);
    expect(await queued(a)).toEqual([]);
    expect(Object.keys(reducedState(server.ops.ops).strokes ?? {})).toEqual(["s1"]);
    await run(b);
    expect(await ids(b, "strokes")).toEqual(["s1"]);
    expect(await ids(b, "notes")).toEqual([]);
  });

  it("brings back pictures as stored files and moves the links the cards present", async () => {
    const db = await device();
    const png = new Uint8Array([137, 80, 78, 71, 9, 8, 7]);
    const pngSha = sha(png);
    await db.blobs.put({ sha256: pngSha, blob: new Blob([png], { type: "image/png" }) } as Row);
    const picture = {
      id: "i1",
      targetId: "board:doc-1",
      x: 0,
      y: 0,
      width: 10,
      height: 10,
      imageDataUrl: "",
      imageSha256: pngSha,
      createdAt: 2,
      updatedAt: 2,
    };
    await edit(db, [
      ["documents", board("doc-1", { parentWorkspaceId: "ws-1" })],
      ["images", picture],
      ["docRefs", card("c1", "doc-x")],
    ]);
    await createCloudSnapshot(settings(), client(), db, "doc-1");
    // Later: the picture and its file are gone, the card replaced by another with its link.
    await db.images.delete("i1");
    await db.blobs.delete(pngSha);
    await db.docRefs.delete("c1");
    await edit(db, [
      ["docRefs", card("c2", "doc-y")],
      [
        "spatialLinks",
        { id: "doc-ref-link:c2", workspaceId: "ws-1", kind: "link", createdAt: 3, updatedAt: 3 },
      ],
    ]);

    const [snapshot] = await list();
    const ops = await restoreCloudSnapshot(settings(), client(), db, "doc-1", snapshot);
    const image = (await db.images.get("i1")) as Row;
    expect(image).toMatchObject({ imageSha256: pngSha, imageDataUrl: "" });
    const file = (await db.blobs.get(pngSha)) as { blob: Blob };
    expect(new Uint8Array(await file.blob.arrayBuffer())).toEqual(png);
    expect(await ids(db, "docRefs")).toEqual(["c1"]);
    expect(await ids(db, "spatialLinks")).toEqual(["doc-ref-link:c1"]);
    expect(await db.spatialLinks.get("doc-ref-link:c1")).toMatchObject({
      workspaceId: "ws-1",
      from: { targetId: "board:doc-1", bbox: { minX: 10, minY: 20, maxX: 210, maxY: 120 } },
      to: { kind: "document", docId: "doc-x", targetId: "doc:doc-x" },
    });
    const linkOps = ops.filter((op) => op.collection === "spatialLinks");
    expect(linkOps.map((op) => [op.entityId, op.action, op.documentId]).sort()).toEqual([
      ["doc-ref-link:c1", "put", "ws-1"],
      ["doc-ref-link:c2", "delete", "ws-1"],
    ]);
  });

  it.each([
    { name: "fetched, checked and kept as a PDF", corrupt: false },
    { name: "refused when the server's bytes do not hash to it", corrupt: true },
  ])("a source file missing here is $name", async ({ corrupt }) => {
    const db = await device();
    const pdf = new TextEncoder().encode("%PDF-1.4 restored source");
    const pdfSha = sha(pdf);
    await db.blobs.put({ sha256: pdfSha, blob: new Blob([pdf]) } as Row);
    await edit(db, [
      ["documents", board("doc-1", { kind: "pdf", sourceSha256: pdfSha })],
      ["strokes", stroke("s1", "pdf-page:doc-1:1")],
    ]);
    await createCloudSnapshot(settings(), client(), db, "doc-1");
    expect(server.blobs.blobs.has(pdfSha)).toBe(true);
    await db.blobs.delete(pdfSha);
    await edit(db, [["strokes", stroke("s2", "pdf-page:doc-1:1")]]);
    if (corrupt) server.blobs.blobs.set(pdfSha, Buffer.from("not the source"));

    const [snapshot] = await list();
    const restoring = restoreCloudSnapshot(settings(), client(), db, "doc-1", snapshot);
    if (corrupt) {
      await expect(restoring).rejects.toThrow(RESTORE_SNAPSHOT_MESSAGES.badSource);
      expect(await db.blobs.get(pdfSha)).toBeUndefined();
      expect(await ids(db, "strokes")).toEqual(["s1", "s2"]);
      return;
    }
    await restoring;
    const file = (await db.blobs.get(pdfSha)) as { blob: Blob };
    expect(file.blob.type).toBe("application/pdf");
    expect(new Uint8Array(await file.blob.arrayBuffer())).toEqual(pdf);
    expect(await ids(db, "strokes")).toEqual(["s1"]);
  });

  const wrongTarget = (rows: Record<string, unknown[]>) => (s: CloudSnapshot) => ({
    ...s,
    state: { ...s.state, ...rows },
  });
  it.each([
    {
      name: "a snapshot of another document",
      change: (s: CloudSnapshot) => ({
        ...s,
        state: { ...s.state, document: { ...(s.state.document as object), id: "doc-2" } },
      }),
      message: RESTORE_SNAPSHOT_MESSAGES.mismatch,
    },
    {
      name: "a snapshot without a document",
      change: (s: CloudSnapshot) => ({ ...s, state: { strokes: [] } }),
      message: RESTORE_SNAPSHOT_MESSAGES.mismatch,
    },
    {
      name: "a stroke on another document's page",
      change: wrongTarget({ strokes: [stroke("s9", "board:doc-2")] }),
      message: RESTORE_SNAPSHOT_MESSAGES.badTarget,
    },
    {
      name: "a note on a page of a document whose id merely starts the same",
      change: wrongTarget({ notes: [note("n9", "x", "pdf-page:doc-10:1")] }),
      message: RESTORE_SNAPSHOT_MESSAGES.badTarget,
    },
    {
      name: "a malformed note",
      change: wrongTarget({ notes: [{ id: "n9", targetId: "board:doc-1" }] }),
      message: RESTORE_SNAPSHOT_MESSAGES.badTarget,
    },
  ])("refuses $name and changes nothing", async ({ change, message }) => {
    const db = await device();
    await edit(db, [
      ["documents", board("doc-1")],
      ["strokes", stroke("s1")],
    ]);
    await createCloudSnapshot(settings(), client(), db, "doc-1");
    await edit(db, [["notes", note("n1", "留着")]]);
    const dump = async () => ({
      documents: await db.documents.toArray(),
      strokes: await db.strokes.toArray(),
      notes: await db.notes.toArray(),
      queue: await db.syncOpsV2.toArray(),
    });
    const before = await dump();
    const [snapshot] = await list();
    await expect(
      restoreCloudSnapshot(settings(), client(), db, "doc-1", change(snapshot!)),
    ).rejects.toThrow(message);
    expect(await dump()).toEqual(before);
  });

  it("times the restore after a newer queued change and after the versions known here", async () => {
    const db = await device();
    await edit(db, [
      ["documents", board("doc-1")],
      ["notes", note("n1", "快照里的")],
      ["strokes", stroke("s1")],
    ]);
    await run(db);
    await createCloudSnapshot(settings(), client(), db, "doc-1");
    // A change stamped ahead of this clock, queued; and a version of the note from far ahead.
    const ahead = Date.now() + 3_600_000;
    await edit(db, [["notes", note("n1", "之后的")]], ahead);
    await db.syncVersions.put({
      key: syncVersionKey(scope(), "notes", "n1"),
      timestamp: ahead + 5_000,
      opId: "z",
      documentId: "doc-1",
      deleted: false,
    } as Row);

    const [snapshot] = await list();
    await restoreCloudSnapshot(settings(), client(), db, "doc-1", snapshot);
    const notes = (await queued(db)).filter((op) => op.entityId === "n1");
    expect(notes).toHaveLength(1);
    expect(notes[0]!.timestamp).toBeGreaterThan(ahead + 5_000);
    expect((notes[0]!.value as { content: string }).content).toBe("快照里的");
    expect(((await db.notes.get("n1")) as { content: string }).content).toBe("快照里的");
    // An entity with no version of its own still comes after the newest queued change.
    const [strokeOp] = (await queued(db)).filter((op) => op.entityId === "s1");
    expect(strokeOp!.timestamp).toBeGreaterThan(ahead);

    await run(db);
    const onServer = reducedState(server.ops.ops).notes?.n1 as { content: string };
    expect(onServer.content).toBe("快照里的");
  });
});

import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { VeltoDB, type Row } from "../../db/schema";
import { createSyncClient } from "./client";
import { pullFromCursor, type PullContext } from "./pull";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "./scope";
import { registerStandInSeams } from "./testSupport/seams";
import { ensureWorkspaceSynced, workspaceDownloadState } from "./workspaceDownload";

const SCOPE = "scope-1";
let dbs: VeltoDB[] = [];
afterEach(async () => {
  await Promise.all(dbs.map((db) => db.delete()));
  dbs = [];
});

const board = (syncState = "synced") => ({ id: "ws1", kind: "board", title: "工作区", syncState });

describe("workspace download state", () => {
  it.each([
    { name: "never bootstrapped", row: { metadataBootstrapped: false }, want: "ready" },
    { name: "unknown here", row: {}, doc: null, want: "ready" },
    { name: "local-only", row: {}, doc: board("local-only"), want: "ready" },
    { name: "listed by the bootstrap only", row: {}, version: true, want: "required" },
    { name: "made here, not yet pushed", row: {}, want: "ready" },
    { name: "deleted on the server", row: {}, version: "deleted", want: "ready" },
    { name: "downloaded", row: { remoteHydratedWorkspaces: { ws1: 1 } }, want: "ready" },
    { name: "made on this device", row: { localWorkspaces: { ws1: 1 } }, want: "ready" },
    { name: "held before a re-bootstrap", row: { cachedWorkspaces: { ws1: 1 } }, want: "cached" },
    {
      // A re-bootstrap also makes a workspace made here stale.
      name: "made here, then re-bootstrapped",
      row: { localWorkspaces: { ws1: 1 }, cachedWorkspaces: { ws1: 1 } },
      want: "cached",
    },
  ])("$name -> $want", async ({ row, doc, version, want }) => {
    const db = new VeltoDB(`download-${Math.random()}`);
    dbs.push(db);
    await db.open();
    await writeWorkspaceSyncState(db, SCOPE, {
      ...emptyWorkspaceSyncState(),
      metadataBootstrapped: true,
      ...row,
    });
    if (doc !== null) await db.documents.put((doc ?? board()) as unknown as Row);
    if (version)
      await db.syncVersions.put({
        key: syncVersionKey(SCOPE, "documents", "ws1"),
        timestamp: 1,
        opId: "op",
        documentId: "ws1",
        deleted: version === "deleted",
      } as unknown as Row);
    expect(await workspaceDownloadState(db, SCOPE, "ws1")).toBe(want);
  });
});

describe("workspace download", () => {
  let server: SyncServer;
  beforeAll(async () => {
    server = await startSyncServer({ tokens: ["tok"] });
  });
  afterAll(() => server.close());
  beforeEach(() => registerStandInSeams());
  afterEach(() => {
    server.log.length = 0;
    server.workspaces.fixtures.clear();
    server.syncLogs.logOf("acct-1").ops.length = 0;
  });

  const settings = () => ({ serverUrl: server.url, authToken: "tok", accountId: "acct-1" });
  const note = (id: string, content: string) => ({
    id,
    targetId: "board:ws1",
    x: 0,
    y: 0,
    width: 10,
    height: 10,
    content,
    collapsed: false,
    createdAt: 1,
    updatedAt: 1,
  });
  const payload = {
    workspaceId: "ws1",
    cursor: 100,
    documentIds: ["ws1"],
    ...{ strokes: [], clips: [], images: [], spatialLinks: [], docRefs: [], pageFrames: [] },
    notes: [note("n1", "快照")],
    versions: { notes: { n1: { documentId: "ws1", timestamp: 3, opId: "op-n1" } } },
  };

  async function device(): Promise<{ db: VeltoDB; context: PullContext }> {
    const db = new VeltoDB(`download-${Math.random()}`);
    dbs.push(db);
    await db.open();
    const scope = syncScopeHash(settings());
    await writeWorkspaceSyncState(db, scope, {
      ...emptyWorkspaceSyncState(),
      metadataBootstrapped: true,
      cursor: 140,
    });
    await db.documents.put(board() as unknown as Row);
    await db.syncVersions.put({
      key: syncVersionKey(scope, "documents", "ws1"),
      timestamp: 1,
      opId: "op",
      documentId: "ws1",
      deleted: false,
    } as unknown as Row);
    const client = createSyncClient(settings());
    return { db, context: { client, db, scope, accountId: "acct-1" } };
  }
  const paths = () => server.log.map((r) => r.path);

  it("uses a snapshot file made by gzip with its sha256sum, and streams when the checksum is wrong", async () => {
    const text = JSON.stringify(payload);
    const gzipped = execFileSync("gzip", ["-c"], { input: text });
    const sum = execFileSync("sha256sum", { input: text }).toString().split(" ")[0]!;
    for (const [checksum, source] of [
      [sum, "snapshot"],
      ["0".repeat(64), "stream"],
    ] as const) {
      server.log.length = 0;
      server.workspaces.fixtures.set("ws1", {
        snapshot: { cursor: 100, headCursor: 100, payload, checksum, gzipped },
        stream: [
          {
            type: "meta",
            workspaceId: "ws1",
            documentIds: ["ws1"],
            cursor: 100,
            snapshotCursor: 100,
          },
          {
            type: "batch",
            collection: "notes",
            items: [note("n1", "流")],
            versions: payload.versions.notes,
          },
          { type: "done", cursor: 100, snapshotCursor: 100, deltaIncluded: true },
        ],
      });
      const { db, context } = await device();
      expect(await ensureWorkspaceSynced(context, "ws1")).toBe("ready");
      expect((await db.notes.get("n1"))?.content).toBe(source === "snapshot" ? "快照" : "流");
      expect(paths().some((p) => p.endsWith("/stream"))).toBe(source === "stream");
    }
  });

  it("pulls 101-140 of the workspace's documents when the stream's delta is missing", async () => {
    server.workspaces.fixtures.set("ws1", {
      stream: [
        {
          type: "meta",
          workspaceId: "ws1",
          documentIds: ["ws1"],
          cursor: 140,
          snapshotCursor: 100,
        },
        {
          type: "batch",
          collection: "notes",
          items: [note("n1", "流")],
          versions: payload.versions.notes,
        },
        { type: "done", cursor: 140, snapshotCursor: 100, deltaIncluded: false },
      ],
    });
    const { context } = await device();
    expect(await ensureWorkspaceSynced(context, "ws1")).toBe("ready");
    const pulls = server.log.filter((r) => r.method === "GET" && r.path === "/api/sync/ops");
    expect(pulls.length).toBeGreaterThan(0);
    const { since, until, workspaceId } = pulls[0]!.query;
    expect([since, until, workspaceId]).toEqual(["100", "140", "ws1"]);
  });

  it.each([
    {
      name: "a first line that is a batch",
      first: { type: "batch", collection: "notes", items: [] },
      error: "工作区同步流事件顺序无效",
    },
    { name: "a stream cut before done", first: null, error: "工作区同步流意外结束" },
  ])("fails on $name and marks nothing downloaded", async ({ first, error }) => {
    const meta = {
      type: "meta",
      workspaceId: "ws1",
      documentIds: ["ws1"],
      cursor: 9,
      snapshotCursor: 0,
    };
    server.workspaces.fixtures.set("ws1", { stream: first ? [first, meta] : [meta] });
    const { db, context } = await device();
    await expect(ensureWorkspaceSynced(context, "ws1")).rejects.toThrow(error);
    expect(await workspaceDownloadState(db, context.scope, "ws1")).toBe("required");
  });
});

describe("a workspace made here whose first write reaches the server outside a push", () => {
  let server: SyncServer;
  beforeAll(async () => {
    server = await startSyncServer({ tokens: ["tok"] });
  });
  afterAll(() => server.close());
  beforeEach(() => registerStandInSeams());
  afterEach(() => {
    server.syncLogs.logOf("acct-1").ops.length = 0;
  });

  const settings = () => ({ serverUrl: server.url, authToken: "tok", accountId: "acct-1" });
  const firstWrite = (opId: string) => ({
    opId,
    timestamp: 10,
    documentId: "ws1",
    collection: "documents",
    entityId: "ws1",
    action: "put",
    value: { ...board(), createdAt: 1, updatedAt: 10 },
  });

  it.each([
    {
      name: "a room put it in the log",
      first: firstWrite("0001798438278970-room"),
      send: (op: ReturnType<typeof firstWrite>) =>
        void server.syncLogs.logOf("acct-1").appendFromRoom(op),
    },
    {
      name: "a page's last push sent it",
      first: firstWrite("0001798438278970-exit"),
      send: (op: ReturnType<typeof firstWrite>) =>
        createSyncClient(settings()).pushKeepalive(JSON.stringify({ operations: [op] })),
    },
  ])("stays whole when the pull brings it back: $name", async ({ first, send }) => {
    const db = new VeltoDB(`download-${Math.random()}`);
    dbs.push(db);
    await db.open();
    const scope = syncScopeHash(settings());
    await writeWorkspaceSyncState(db, scope, {
      ...emptyWorkspaceSyncState(),
      metadataBootstrapped: true,
    });
    await db.documents.put(first.value as unknown as Row);
    await db.syncOpsV2.put(first as unknown as Row);
    await send(first);
    expect(await workspaceDownloadState(db, scope, "ws1")).toBe("ready");

    const client = createSyncClient(settings());
    await pullFromCursor({ client, db, scope, accountId: "acct-1" }, 0);

    expect(await db.syncOpsV2.count()).toBe(0);
    expect(await db.syncVersions.get(syncVersionKey(scope, "documents", "ws1"))).toMatchObject({
      opId: first.opId,
    });
    expect(await workspaceDownloadState(db, scope, "ws1")).toBe("ready");
  });
});

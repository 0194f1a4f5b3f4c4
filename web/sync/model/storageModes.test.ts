import "fake-indexeddb/auto";
import { createHash } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { VeltoDB, type Row } from "../../db/schema";
import { makeSyncOp, type SyncOp } from "./ops";
import { enqueueSyncOps } from "./queue";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "./scope";
import {
  freeWorkspaceLocalSpace,
  keepWorkspaceLocal,
  NOT_DOWNLOADED,
  NOT_UPLOADED,
  purgeTrashedDocuments,
  type StoragePort,
} from "./storageModes";
import { registerStandInSeams } from "./testSupport/seams";

let server: SyncServer;
let db: VeltoDB;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
beforeEach(async () => {
  registerStandInSeams();
  db = new VeltoDB(`modes-${Math.random()}`);
  await db.open();
});
afterEach(async () => {
  server.faults.clear();
  server.log.length = 0;
  server.blobs.blobs.clear();
  await db.delete();
});

const settings = () => ({ serverUrl: server.url, authToken: "tok", accountId: "acct-1" });
const sha = (text: string) => createHash("sha256").update(text).digest("hex");
const pdf = (text: string) => ({ sha256: sha(text), blob: new Blob([text]) });
const workspace = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: "board",
  title: id,
  syncState: "synced",
  parentWorkspaceId: null,
  updatedAt: 5,
  ...extra,
});
const child = (id: string, parent: string, text: string) => ({
  id,
  kind: "pdf",
  title: id,
  syncState: "synced",
  parentWorkspaceId: parent,
  sourceSha256: sha(text),
});

// The store's permanent delete as the database sees it: rows gone, a delete queued unless skipped.
const port = (): StoragePort => ({
  db: () => db,
  flush: async () => {},
  reload: async () => {},
  deleteForever: async (ids, skipQueue) => {
    await db.documents.bulkDelete([...ids]);
    if (!skipQueue)
      await enqueueSyncOps(
        ids.map((id) => makeSyncOp("documents", id, id)),
        db.syncOpsV2,
      );
    return [...ids];
  },
  download: async () => {
    throw new TypeError("Failed to fetch");
  },
  sync: async () => {},
  waitForSyncIdle: async () => {},
  fetchBlob: async () => {
    throw new TypeError("Failed to fetch");
  },
});

const queued = async () => (await db.syncOpsV2.toArray()) as unknown as SyncOp[];

describe("storage modes", () => {
  it("keeping local a workspace never downloaded fails offline and changes nothing", async () => {
    const scope = syncScopeHash(settings());
    await writeWorkspaceSyncState(db, scope, {
      ...emptyWorkspaceSyncState(),
      metadataBootstrapped: true,
    });
    await db.documents.put(workspace("ws1") as Row);
    // The bootstrap listed it: the server's version of its record is known here.
    await db.syncVersions.put({
      key: syncVersionKey(scope, "documents", "ws1"),
      timestamp: 5,
      opId: "op",
      documentId: "ws1",
      deleted: false,
    } as unknown as Row);
    await enqueueSyncOps([makeSyncOp("documents", "ws1", "ws1", workspace("ws1"))], db.syncOpsV2);
    await expect(keepWorkspaceLocal(port(), "ws1", settings())).rejects.toThrow(NOT_DOWNLOADED);
    expect(await db.documents.get("ws1")).toEqual(workspace("ws1"));
    expect(await queued()).toHaveLength(1);
    expect(server.log.some((r) => r.path.endsWith("/evict-cloud"))).toBe(false);
  });

  it("keeping local asks the server to drop its copy, then empties the workspace's queue", async () => {
    await db.documents.bulkPut([workspace("ws1"), child("p1", "ws1", "one")] as Row[]);
    await db.blobs.put(pdf("one") as Row);
    await enqueueSyncOps(
      [makeSyncOp("documents", "p1", "p1", child("p1", "ws1", "one"))],
      db.syncOpsV2,
    );
    await keepWorkspaceLocal(port(), "ws1", settings());
    expect(server.log.some((r) => r.path === "/api/workspaces/ws1/evict-cloud")).toBe(true);
    expect((await db.documents.toArray()).map((d) => d.syncState)).toEqual([
      "local-only",
      "local-only",
    ]);
    expect(await queued()).toEqual([]);
  });

  it("freeing space drops this workspace's own file and keeps one a pinned workspace shares", async () => {
    await db.documents.bulkPut([
      workspace("ws1"),
      child("p1", "ws1", "shared"),
      child("p2", "ws1", "own"),
      workspace("ws2", { syncState: "cloud-only", pinnedOffline: true }),
      child("p3", "ws2", "shared"),
    ] as Row[]);
    await db.blobs.bulkPut([pdf("shared"), pdf("own")] as Row[]);
    server.blobs.blobs.set(sha("own"), Buffer.from("own"));
    await freeWorkspaceLocalSpace(port(), "ws1", settings());
    expect(await db.blobs.get(sha("shared"))).toBeDefined();
    expect(await db.blobs.get(sha("own"))).toBeUndefined();
    expect((await db.documents.get("ws1"))?.syncState).toBe("cloud-only");
  });

  it.each([
    { name: "the server lacks the file", state: "synced", onServer: false, error: NOT_UPLOADED },
    {
      name: "the workspace is not uploaded",
      state: "unsynced",
      onServer: true,
      error: NOT_UPLOADED,
    },
  ])("freeing space refuses when $name and keeps the file", async ({ state, onServer, error }) => {
    await db.documents.bulkPut([
      workspace("ws1", { syncState: state }),
      child("p1", "ws1", "own"),
    ] as Row[]);
    await db.blobs.put(pdf("own") as Row);
    if (onServer) server.blobs.blobs.set(sha("own"), Buffer.from("own"));
    await expect(freeWorkspaceLocalSpace(port(), "ws1", settings())).rejects.toThrow(error);
    expect(await db.blobs.get(sha("own"))).toBeDefined();
    expect((await db.documents.get("ws1"))?.syncState).toBe(state);
  });
});

describe("trash purge", () => {
  it.each([
    { name: "the server purges", status: null, queuedDeletes: [] as string[] },
    // Without the purge route, deletes must go up or a re-bootstrap brings the workspace back.
    { name: "the server has no purge", status: 404, queuedDeletes: ["ws1"] },
  ])("$name: local-only ones send nothing, cloud ones go as the server says", async (c) => {
    const trashed = { trashedAt: 1 };
    await db.documents.bulkPut([
      workspace("ws1", trashed),
      workspace("ws2", { ...trashed, syncState: "local-only" }),
    ] as Row[]);
    if (c.status) server.faults.add({ path: "/api/trash/purge", status: c.status });
    else
      server.syncLogs.logOf("acct-1").ops.push({
        ...makeSyncOp("documents", "ws1", "ws1", workspace("ws1", trashed)),
        cursor: 1,
      } as never);
    const purged = await purgeTrashedDocuments(port(), ["ws1", "ws2"], settings());
    expect(purged.sort()).toEqual(["ws1", "ws2"]);
    expect(await db.documents.count()).toBe(0);
    expect((await queued()).map((op) => op.entityId)).toEqual(c.queuedDeletes);
    if (!c.status) expect(server.syncLogs.logOf("acct-1").ops).toEqual([]);
  });
});

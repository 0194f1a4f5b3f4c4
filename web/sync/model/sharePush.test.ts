import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { VeltoDB } from "../../db/schema";
import { createShareLink, getShareBootstrap } from "../../collab/model/shareClient";
import { makeSyncOp, type SyncOp } from "./ops";
import { enqueueSyncOps } from "./queue";
import { emptyWorkspaceSyncState, syncScopeHash, writeWorkspaceSyncState } from "./scope";
import { pushPendingOpsForShare } from "./sharePush";
import { registerStandInSeams } from "./testSupport/seams";

let server: SyncServer;
let db: VeltoDB;
const settings = () => ({ serverUrl: server.url, authToken: "tok", accountId: "acct-1" });

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
beforeEach(async () => {
  registerStandInSeams();
  db = new VeltoDB(`share-push-${Math.random()}`);
  await db.open();
  await writeWorkspaceSyncState(db, syncScopeHash(settings()), {
    ...emptyWorkspaceSyncState(),
    seeded: true,
    metadataBootstrapped: true,
  });
});
afterEach(async () => {
  server.log.length = 0;
  await db.delete();
});

const workspace = (id: string) => ({ id, kind: "workspace", title: `工作区 ${id}`, updatedAt: 5 });
const board = (id: string, parent: string) => ({
  id,
  kind: "board",
  title: `白板 ${id}`,
  parentWorkspaceId: parent,
  updatedAt: 6,
});
const note = (id: string, targetId: string) => ({
  id,
  targetId,
  x: 0,
  y: 0,
  width: 100,
  height: 60,
  content: "要点",
  createdAt: 7,
  updatedAt: 7,
});
const pushedOps = () =>
  server.log
    .filter((r) => r.method === "POST" && r.path === "/api/sync/ops")
    .map((r) => (JSON.parse(r.text ?? "{}") as { operations: SyncOp[] }).operations);

describe("the push before sharing", () => {
  it("flushes first, sends only the workspace's operations with its own document first, and guests then find them", async () => {
    await db.documents.bulkPut([
      workspace("ws-a"),
      board("b-a", "ws-a"),
      workspace("ws-b"),
    ] as never);
    await enqueueSyncOps(
      [
        makeSyncOp("documents", "ws-b", "ws-b", workspace("ws-b"), 5),
        makeSyncOp("documents", "b-a", "b-a", board("b-a", "ws-a"), 6),
      ],
      db.syncOps,
    );
    // What the store still held in memory reaches the queue through the flush.
    const flush = () =>
      enqueueSyncOps([makeSyncOp("notes", "b-a", "n-1", note("n-1", "b-a"), 7)], db.syncOps).then(
        () => undefined,
      );

    expect(await pushPendingOpsForShare(settings(), "ws-a", null, { db, flush })).toBe(true);
    const sent = pushedOps().flat();
    expect(sent.map((op) => `${op.collection}:${op.entityId}`)).toEqual([
      "documents:ws-a",
      "documents:b-a",
      "notes:n-1",
    ]);
    const left = (await db.syncOps.toArray()) as unknown as SyncOp[];
    expect(left.map((op) => op.entityId)).toEqual(["ws-b"]);

    const { token } = await createShareLink(settings(), {
      workspaceId: "ws-a",
      permission: "view",
      allowMathOcr: false,
      expiresInHours: null,
    });
    const bootstrap = await getShareBootstrap(server.url, token);
    expect(bootstrap.workspace).toMatchObject({ title: "工作区 ws-a" });
    expect(bootstrap.notes.map((n) => n.id)).toEqual(["n-1"]);
  });

  it("pushes nothing and keeps the queue when its signal is already aborted", async () => {
    await db.documents.put(workspace("ws-c") as never);
    await enqueueSyncOps(
      [makeSyncOp("documents", "ws-c", "ws-c", workspace("ws-c"), 5)],
      db.syncOps,
    );
    const controller = new AbortController();
    controller.abort(new Error("请求超时，请检查网络连接后重试"));
    const flush = async () => undefined;
    await expect(
      pushPendingOpsForShare(settings(), "ws-c", controller.signal, { db, flush }),
    ).rejects.toThrow("请求超时");
    expect(pushedOps()).toEqual([]);
    expect(await db.syncOps.count()).toBe(1);
  });
});

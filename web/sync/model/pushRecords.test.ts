import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { VeltoDB, type Row } from "../../db/schema";
import { createSyncClient, type SyncClient } from "./client";
import { makeSyncOp, type SyncOp } from "./ops";
import { enqueueSyncOps } from "./queue";
import { registerStandInSeams } from "./testSupport/seams";
import { pushAccountOperations } from "./push";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "./scope";

let server: SyncServer;
let db: VeltoDB;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
beforeEach(async () => {
  registerStandInSeams();
  db = new VeltoDB(`push-records-${Math.random()}`);
  await db.open();
  await writeWorkspaceSyncState(db, scope(), {
    ...emptyWorkspaceSyncState(),
    seeded: true,
    metadataBootstrapped: true,
  });
  await db.documents.put({
    id: "doc-1",
    kind: "board",
    title: "白板",
    sourceSha256: null,
    pageCount: 1,
    folderId: null,
    createdAt: 1,
    updatedAt: 5,
  } as Row);
});
afterEach(async () => {
  server.faults.clear();
  server.log.length = 0;
  server.ops.ops.length = 0;
  await db.delete();
});

const settings = () => ({ serverUrl: server.url, authToken: "tok", accountId: "acct-1" });
const scope = () => syncScopeHash(settings());
const note = (id: string) => ({
  id,
  targetId: "board:doc-1",
  x: 0,
  y: 0,
  width: 120,
  height: 80,
  content: id,
  collapsed: false,
  createdAt: 10,
  updatedAt: 10,
});
const queuedIds = async () =>
  ((await db.syncOpsV2.toArray()) as unknown as SyncOp[]).map((op) => op.opId).sort();
const postedBatches = () =>
  server.log
    .filter((r) => r.method === "POST" && r.path === "/api/sync/ops")
    .map((r) => (JSON.parse(r.text ?? "{}") as { operations: SyncOp[] }).operations);

/** A client that calls `taken` with each push's number once the server answered it. */
function watchedClient(taken: (push: number) => void): SyncClient {
  const client = createSyncClient(settings());
  let pushes = 0;
  return {
    ...client,
    pushOperations: async (...args: Parameters<SyncClient["pushOperations"]>) => {
      const reply = await client.pushOperations(...args);
      taken(++pushes);
      return reply;
    },
  };
}
const abortingClient = (afterPush: number, controller: AbortController) =>
  watchedClient((push) => {
    if (push === afterPush) controller.abort(new Error("run stopped"));
  });

describe("a push stopped between batches", () => {
  it.each([1, 2, 3])(
    "after the server took batch %i: nothing lost, nothing sent twice",
    async (afterPush) => {
      const ops = Array.from({ length: 300 }, (_, i) =>
        makeSyncOp("notes", "doc-1", `n${i}`, note(`n${i}`)),
      );
      await enqueueSyncOps(ops, db.syncOpsV2);
      const all = await queuedIds();
      const controller = new AbortController();
      await expect(
        pushAccountOperations(settings(), abortingClient(afterPush, controller), db, scope(), {
          signal: controller.signal,
        }),
      ).rejects.toThrow("run stopped");

      // The queue keeps exactly what the server was not seen to take; what it took has its version.
      const taken = postedBatches().flat();
      expect(postedBatches()).toHaveLength(afterPush);
      const takenIds = new Set(taken.map((op) => op.opId));
      expect(await queuedIds()).toEqual(all.filter((id) => !takenIds.has(id)));
      const versions = await db.syncVersions.bulkGet(
        taken.map((op) => syncVersionKey(scope(), op.collection, op.entityId)),
      );
      expect(versions.every((v) => v !== undefined)).toBe(true);

      // The next run sends only the rest; the server ends with every operation once.
      server.log.length = 0;
      expect(
        await pushAccountOperations(settings(), createSyncClient(settings()), db, scope()),
      ).toBe(true);
      const resent = postedBatches()
        .flat()
        .filter((op) => takenIds.has(op.opId));
      expect(resent).toEqual([]);
      expect(await queuedIds()).toEqual([]);
      const onServer = server.ops.ops.map((op) => op.opId);
      expect(new Set(onServer).size).toBe(onServer.length);
      expect([...onServer].sort()).toEqual(all);
    },
  );

  it("a sign-out as a batch is taken records nothing", async () => {
    await enqueueSyncOps(
      Array.from({ length: 200 }, (_, i) => makeSyncOp("notes", "doc-1", `n${i}`, note(`n${i}`))),
      db.syncOpsV2,
    );
    const all = await queuedIds();
    let signedOut = false;
    // Signs out as the server answers the first batch, before it is recorded.
    const client = watchedClient(() => (signedOut = true));
    await expect(
      pushAccountOperations(settings(), client, db, scope(), {
        checkBinding: () => {
          if (signedOut) throw new Error("signed out");
        },
      }),
    ).rejects.toThrow("signed out");
    expect(await queuedIds()).toEqual(all);
    expect(await db.syncVersions.count()).toBe(0);
  });
});

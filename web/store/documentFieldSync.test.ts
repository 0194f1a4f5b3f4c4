import "fake-indexeddb/auto";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../tools/sync-server/server";
import { reducedState } from "../../tools/sync-server/accountSync";
import type { Row, VeltoDB } from "../db/schema";
import { createSyncClient } from "../sync/model/client";
import type { SyncOp } from "../sync/model/ops";
import { pullFromCursor } from "../sync/model/pull";
import { pushAccountOperations } from "../sync/model/push";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  writeWorkspaceSyncState,
} from "../sync/model/scope";
import { registerStandInSeams } from "../sync/model/testSupport/seams";
import { freshStore } from "./testSupport";
import type { StoreDocument } from "./types";
import { flushPersistence, useVelStore } from "./useVelStore";

let server: SyncServer;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
beforeEach(() => {
  registerStandInSeams();
  server.syncLogs.logOf("acct-1").ops.length = 0;
});

const store = () => useVelStore.getState();
const made = {
  id: "ws-made",
  title: "工作区",
  kind: "board",
  syncState: "unsynced",
  createdAt: 10,
  updatedAt: 10,
  workspace: { resources: [] },
};
const layerIds = (doc: unknown) =>
  ((doc as { layers?: Array<{ id: string }> } | undefined)?.layers ?? []).map((l) => l.id);

describe("a layer edit of a workspace whose first write the room took", () => {
  it.each([
    { name: "a new layer", edit: () => store().createLayer(made.id) },
    {
      name: "a new private draft layer",
      edit: () => store().createPrivateDraftLayer(made.id),
    },
  ])("survives the pull that brings the first write back: $name", async ({ edit }) => {
    const { db } = await freshStore([made as unknown as StoreDocument]);
    const settings = { serverUrl: server.url, authToken: "tok", accountId: "acct-1" };
    useVelStore.setState({
      activeTabId: made.id,
      workspaceSettings: { ...store().workspaceSettings, ...settings, syncEnabled: true },
    });
    const scope = syncScopeHash(settings);
    await writeWorkspaceSyncState(db, scope, {
      ...emptyWorkspaceSyncState(),
      metadataBootstrapped: true,
      seeded: true,
    });
    // Made here; the room wrote its first write to the log, the queue still holds it.
    const first = {
      opId: "0001798438278970-made",
      timestamp: 10,
      documentId: made.id,
      collection: "documents",
      entityId: made.id,
      action: "put",
      value: made,
    };
    await db.documents.put(made as unknown as Row);
    await db.syncOpsV2.put(first as unknown as Row);
    server.syncLogs.logOf("acct-1").appendFromRoom(first);

    const layerId = edit();
    expect(layerId).not.toBe("");
    await flushPersistence();
    await expectLayer(db, layerId, "after the edit");

    const client = createSyncClient(settings);
    await pullFromCursor({ client, db, scope, accountId: "acct-1" }, 0);
    await expectLayer(db, layerId, "after the pull");

    await pushAccountOperations(settings, client, db, scope);
    const onServer = reducedState(server.syncLogs.logOf("acct-1").ops).documents?.[made.id];
    expect(layerIds(onServer)).toContain(layerId);
    expect(await db.syncOpsV2.count()).toBe(0);
  });
});

async function expectLayer(db: VeltoDB, layerId: string, when: string) {
  expect(layerIds(await db.documents.get(made.id)), when).toContain(layerId);
  const queued = (await db.syncOpsV2.toArray()) as unknown as SyncOp[];
  const put = queued.find((op) => op.collection === "documents" && op.entityId === made.id);
  expect(layerIds(put?.value), when).toContain(layerId);
}

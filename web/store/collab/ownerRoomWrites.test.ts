import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RoomSocket } from "../../collab/model/roomClient";
import type { ShareLink } from "../../collab/model/shareClient";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../../collab/model/useCollabStore";
import { currentDatabase } from "../../db/database";
import type { Row, VeltoDB } from "../../db/schema";
import type { SyncOp } from "../../sync/model/ops";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "../../sync/model/scope";
import { registerStandInSeams } from "../../sync/model/testSupport/seams";
import { workspaceDownloadState } from "../../sync/model/workspaceDownload";
import { systemClock } from "../../core/clock";
import { activeWorkspaceIdOf } from "../guards";
import { PersistencePipeline } from "../persistence";
import { persistenceHost } from "../persistenceHost";
import { configureStoreServices } from "../services";
import { INITIAL_VEL_DATA, useVelStore } from "../useVelStore";
import { mountOwnerCollabRoom } from "./collabBridge";
import { FakeSocket } from "./testSupport";

const CONTEXT = { serverUrl: "https://sync.test", authToken: "acct-token", accountId: "acct-1" };
const SCOPE = syncScopeHash(CONTEXT);
const SHARE: ShareLink = {
  id: "share-1",
  workspaceId: "ws-1",
  permission: "edit",
  allowMathOcr: false,
  expiresAt: null,
  createdAt: 1,
  updatedAt: 1,
  hasPassword: false,
  participants: [],
  activeCount: 0,
};
const workspace = (layers: string[]) => ({
  id: "ws-1",
  kind: "board",
  title: "工作区",
  syncState: "synced",
  createdAt: 1,
  updatedAt: 1,
  layers: layers.map((id) => ({ id, name: id, visible: true, locked: false, opacity: 1 })),
});
const put = (opId: string, timestamp: number, layers: string[]): SyncOp =>
  ({
    opId,
    timestamp,
    documentId: "ws-1",
    collection: "documents",
    entityId: "ws-1",
    action: "put",
    value: workspace(layers),
  }) as SyncOp;

let db: VeltoDB;
let unmount: (() => void) | null = null;
beforeEach(async () => {
  registerStandInSeams();
  configureStoreServices({
    db: currentDatabase,
    publish: () => {},
    persistence: new PersistencePipeline(persistenceHost(useVelStore)),
    awaitDocumentWrites: () => useVelStore.getState().waitForWorkspaceWrites(),
    activeWorkspaceId: () => activeWorkspaceIdOf(useVelStore.getState()),
    clock: systemClock,
  });
  db = currentDatabase();
  await db.open();
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response("{}", { status: 200 })),
  );
});
afterEach(async () => {
  unmount?.();
  unmount = null;
  FakeSocket.all = [];
  vi.unstubAllGlobals();
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE, activeShareByWorkspace: {} });
  useVelStore.setState({ ...INITIAL_VEL_DATA });
  await Promise.all(db.tables.map((table) => table.clear()));
});

describe("the owner's room and a workspace made on this device", () => {
  it("stays whole when the room took its first write and a guest's newer write follows", async () => {
    // Made here, never pushed: its first write waits in the queue.
    await db.documents.put(workspace([]) as unknown as Row);
    await db.syncOpsV2.put(put("0001-own", 10, []) as unknown as Row);
    await writeWorkspaceSyncState(db, SCOPE, {
      ...emptyWorkspaceSyncState(),
      metadataBootstrapped: true,
    });
    unmount = mountOwnerCollabRoom(CONTEXT, SHARE, "房主", {
      WebSocketImpl: FakeSocket as unknown as new (url: string) => RoomSocket,
    });
    const socket = FakeSocket.all[FakeSocket.all.length - 1]!;
    socket.welcome({ permission: "edit" });
    await vi.waitFor(() =>
      expect(socket.sent.filter((m) => m.type === "op")).toMatchObject([
        { op: { opId: "0001-own" } },
      ]),
    );
    socket.receive({ type: "op-ack", opId: "0001-own" });
    useCollabStore.setState({ permission: "edit" });
    // A guest adds a layer of its own: the room relays its put of the workspace.
    socket.receive({
      type: "op",
      clientId: "guest-client",
      op: { ...put("0002-guest", 20, ["custom:guest"]), authorUserId: "guest:g1" },
    });
    await vi.waitFor(async () =>
      expect(await db.syncVersions.get(syncVersionKey(SCOPE, "documents", "ws-1"))).toMatchObject({
        opId: "0002-guest",
      }),
    );
    expect(await db.syncOpsV2.count()).toBe(0);
    expect(await workspaceDownloadState(db, SCOPE, "ws-1")).toBe("ready");
  });
});

import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../tools/sync-server/server";
import { currentDatabase } from "../db/database";
import type { Row, VeltoDB } from "../db/schema";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "../sync/model/scope";
import { INITIAL_VEL_DATA, useVelStore } from "../store/useVelStore";
import { bootStore } from "./boot";
import { useMainScreenNotices } from "./importFlows";
import { ensureActiveWorkspaceDownloaded, useActiveDownload } from "./screenSync";

let server: SyncServer;
let db: VeltoDB;

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
beforeEach(async () => {
  db = currentDatabase();
  await db.open();
  bootStore({ bus: { publish: () => {} } });
});
afterEach(async () => {
  server.faults.clear();
  server.log.length = 0;
  useVelStore.setState({ ...INITIAL_VEL_DATA });
  useActiveDownload.setState({ workspaceId: null, state: "ready" });
  useMainScreenNotices.setState({ notice: "" });
  await Promise.all(db.tables.map((table) => table.clear()));
});

const settings = { serverUrl: "", authToken: "tok", accountId: "acct-1" };

/** A workspace the server holds and this device never downloaded, opened as the active tab. */
async function openRequiredWorkspace() {
  settings.serverUrl = server.url;
  const doc = { id: "ws1", kind: "board", title: "工作区", syncState: "synced", createdAt: 1 };
  await db.documents.put(doc as unknown as Row);
  const scope = syncScopeHash(settings);
  await writeWorkspaceSyncState(db, scope, {
    ...emptyWorkspaceSyncState(),
    metadataBootstrapped: true,
    cursor: 5,
  });
  await db.syncVersions.put({
    key: syncVersionKey(scope, "documents", "ws1"),
    timestamp: 1,
    opId: "op-ws1",
    documentId: "ws1",
    deleted: false,
  } as unknown as Row);
  useVelStore.setState({
    documents: [doc] as never,
    activeTabId: "ws1",
    workspaceSettings: {
      ...INITIAL_VEL_DATA.workspaceSettings,
      syncEnabled: true,
      ...settings,
    },
  });
  // Every sync call of the download fails.
  server.faults.add({ path: /^\/api\/sync\//, status: 503, times: 1000 });
}

describe("the open workspace's download when it fails", () => {
  it.each([
    { name: "an editor not yet shown gets the failure screen", shown: false, want: "failed" },
    { name: "an editor already shown stays", shown: true, want: "ready" },
  ])("$name", async ({ shown, want }) => {
    await openRequiredWorkspace();
    if (shown) useActiveDownload.setState({ workspaceId: "ws1", state: "ready" });
    const states: string[] = [];
    const off = useActiveDownload.subscribe((s) => states.push(s.state));
    try {
      await ensureActiveWorkspaceDownloaded("ws1");
    } finally {
      off();
    }
    expect(useActiveDownload.getState()).toEqual({ workspaceId: "ws1", state: want });
    // A shown editor is never replaced, not even by the loading overlay.
    expect(states.includes("loading")).toBe(!shown);
    expect(useMainScreenNotices.getState().notice).toBe(
      shown ? "无法同步当前工作区，仍可使用本地内容" : "",
    );
    expect(server.log.some((r) => r.path.startsWith("/api/sync/"))).toBe(true);
  });

  it("hands a sync run the failure while a shown editor stays", async () => {
    await openRequiredWorkspace();
    useActiveDownload.setState({ workspaceId: "ws1", state: "ready" });
    await expect(
      ensureActiveWorkspaceDownloaded("ws1", new AbortController().signal),
    ).rejects.toThrow();
    expect(useActiveDownload.getState()).toEqual({ workspaceId: "ws1", state: "ready" });
  });
});

// Joins the store to the sync layer: the image loader's downloads go through
// the sync client; the queue sees the documents in memory, and blob downloads
// learn the active workspace and the user's on-demand cache limits. Called
// once at boot.
import { NOT_CACHED, SHARED_UNAVAILABLE } from "../db/imageLoader";
import { DEFAULT_ON_DEMAND_MAX_BYTES, DEFAULT_ON_DEMAND_TTL_DAYS } from "../db/onDemandCache";
import { useCollabStore } from "../collab/model/useCollabStore";
import { createSyncClient } from "../sync/model/client";
import type { ShareHeaders } from "../sync/model/http";
import { registerSyncSeams } from "../sync/model/seams";
import { isValidDocumentRecord } from "../store/libraryRecords";
import { readAuthToken } from "../store/appSettings";
import { activeWorkspaceIdOf } from "../store/guards";
import { configureStoreServices } from "../store/services";
import { useVelStore } from "../store/useVelStore";
import { setDiskSnapshotClient, setRestoreContentRefresh } from "../store/slices/timeMachine";
import type { DiskSnapshotClient } from "../store/snapshots";
import { diskSnapshotClient } from "../sync/model/diskSnapshotClient";
import { ensureWorkspaceDownloaded, refreshContent } from "./screenSync";

const limit = (value: unknown, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : fallback;

/** The client for a blob: the share for a guest, else the account's sync server. */
function blobClient(from: "share" | "server") {
  if (from === "share") {
    const room = useCollabStore.getState();
    if (!room.shareToken || !room.serverUrl) throw new Error(SHARED_UNAVAILABLE);
    const shareHeaders: ShareHeaders = { "X-Velto-Share-Token": room.shareToken };
    if (room.shareSessionToken) shareHeaders["X-Velto-Share-Session"] = room.shareSessionToken;
    return createSyncClient({ serverUrl: room.serverUrl, authToken: "", shareHeaders });
  }
  const settings = useVelStore.getState().workspaceSettings;
  if (!settings.syncEnabled || settings.serverUrl.trim() === "") throw new Error(NOT_CACHED);
  return createSyncClient({
    serverUrl: settings.serverUrl,
    authToken: readAuthToken(settings),
    accountId: settings.accountId,
  });
}

async function downloadStoreBlob(
  sha256: string,
  from: "share" | "server",
  signal?: AbortSignal,
): Promise<Blob> {
  return blobClient(from).downloadBlob(sha256, undefined, { signal });
}

/** The server's snapshot store while sync is configured for a signed-in account. */
function diskSnapshots(): DiskSnapshotClient | null {
  const settings = useVelStore.getState().workspaceSettings;
  const token = readAuthToken(settings);
  if (!settings.syncEnabled || settings.serverUrl.trim() === "" || !token) return null;
  if (useCollabStore.getState().mode === "guest") return null;
  return diskSnapshotClient({
    serverUrl: settings.serverUrl,
    authToken: token,
    ...(settings.accountId ? { accountId: settings.accountId } : {}),
  }) as unknown as DiskSnapshotClient;
}

export function installSyncStoreWiring(): void {
  configureStoreServices({ downloadBlob: downloadStoreBlob, ensureWorkspaceDownloaded });
  setDiskSnapshotClient(diskSnapshots);
  // A restore reloads what it rewrote the way a sync run reloads remote changes.
  setRestoreContentRefresh(refreshContent);
  registerSyncSeams({
    // The queue skips operations of local-only documents as the store knows them.
    storeDocuments: () => useVelStore.getState().documents,
    activeWorkspaceId: () => activeWorkspaceIdOf(useVelStore.getState()),
    isValidDocumentRecord,
    receiveRemoteSession: (record) => useVelStore.getState().receiveRemoteSession(record),
    // A download shows its rows in the open workspace before it writes them.
    remoteWorkspaceBatches: {
      begin: (id) => useVelStore.getState().beginRemoteWorkspaceBatches(id),
      apply: (id, batch) => useVelStore.getState().applyRemoteWorkspaceBatch(id, batch),
      finish: (id) => useVelStore.getState().finishRemoteWorkspaceBatches(id),
      hasUnsavedEdit: (id, collection, entityId) =>
        useVelStore.getState().hasUnflushedWorkspaceEdit(id, collection, entityId),
    },
    onDemandCacheLimits: () => {
      const settings = useVelStore.getState().workspaceSettings;
      return {
        maxBytes: limit(settings.onDemandCacheMaxBytes, DEFAULT_ON_DEMAND_MAX_BYTES),
        ttlDays: limit(settings.onDemandCacheTtlDays, DEFAULT_ON_DEMAND_TTL_DAYS),
      };
    },
  });
}

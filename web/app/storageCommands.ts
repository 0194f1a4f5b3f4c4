// The library's storage commands on the store and the screen's sync run:
// the card's four modes, the trash's permanent delete and the purge at start.
import { storeDatabase } from "../store/services";
import { flushPersistence, useVelStore } from "../store/useVelStore";
import { downloadDocumentBlob } from "../sync/model/blobDownload";
import { waitForSyncIdle } from "../sync/model/syncRun";
import {
  freeWorkspaceLocalSpace,
  keepWorkspaceLocal,
  pinWorkspaceOffline,
  purgeExpiredTrash,
  purgeTrashedDocuments,
  registerStoragePort,
  uploadWorkspaceToCloud,
  type StoragePort,
} from "../sync/model/storageModes";
import type { StorageMode } from "../library/model/libraryCommands";
import { downloadWorkspaceNow, pushForQuit, screenSyncIdle, usableSettings } from "./screenSync";

const store = () => useVelStore.getState();

const port: StoragePort = {
  db: storeDatabase,
  flush: flushPersistence,
  reload: async () => void (await store().reloadLibrary(true)),
  deleteForever: (ids, skipQueue) => store().deleteDocumentsForever(ids, skipQueue),
  download: (_settings, workspaceId) => downloadWorkspaceNow(workspaceId),
  sync: () => pushForQuit(),
  waitForSyncIdle: async () => {
    await screenSyncIdle();
    await waitForSyncIdle();
  },
  fetchBlob: (settings, sha256) => downloadDocumentBlob(settings, sha256),
};

registerStoragePort(port);

export const storageConfigured = () => usableSettings() !== null;

export function runStorageMode(mode: StorageMode, workspaceId: string): Promise<void> {
  const settings = usableSettings();
  switch (mode) {
    case "local":
      return keepWorkspaceLocal(port, workspaceId, settings);
    case "upload":
      return uploadWorkspaceToCloud(port, workspaceId, settings);
    case "free":
      return freeWorkspaceLocalSpace(port, workspaceId, settings);
    case "pin":
      return pinWorkspaceOffline(port, workspaceId, settings);
  }
}

export const purgeFromLibrary = (ids: readonly string[], all: boolean) =>
  purgeTrashedDocuments(port, ids, usableSettings(), all);

export const purgeExpiredFromLibrary = () => purgeExpiredTrash(port, usableSettings());

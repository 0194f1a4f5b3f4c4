// The quit machine's reach on the desktop: the host's close request and
// exit, the store's pending writes and the sync queue in the database.
import type { DesktopPlatformAdapter } from "../platform/adapter";
import { storeDatabase } from "../store/services";
import { flushPersistence, hasPendingPersistence, useVelStore } from "../store/useVelStore";
import { hasActiveUploads, useTransferStore } from "../sync/model/transferStore";
import type { ExitDirtyState, ExitGuardAdapter } from "./exitGuard";

export const PENDING_SYNC_ON_EXIT_KEY = "pending-sync-on-exit";

const localDirty = () =>
  hasPendingPersistence() || useVelStore.getState().hasPendingWorkspaceWrites();

async function readOnce(): Promise<{ state: ExitDirtyState; wasDirty: boolean }> {
  const wasDirty = localDirty();
  const pendingSyncOps = await storeDatabase().syncOpsV2.count();
  return {
    wasDirty,
    state: {
      pendingSyncOps,
      hasActiveUploads: hasActiveUploads(useTransferStore.getState().items),
      dirtyLocalPersistence: localDirty(),
    },
  };
}

export function desktopExitAdapter(
  platform: DesktopPlatformAdapter,
  push: () => Promise<void>,
): ExitGuardAdapter {
  return {
    listen: (handler) => platform.onCloseRequested(handler),
    exit: () => platform.exitApp(),
    async readState() {
      const first = await readOnce();
      // A flush that finished while the queue was counted queued more: count again.
      if (first.wasDirty && !first.state.dirtyLocalPersistence) return (await readOnce()).state;
      return first.state;
    },
    flush: () => flushPersistence(),
    push,
    async persistPending(state) {
      await storeDatabase().kv.put({
        key: PENDING_SYNC_ON_EXIT_KEY,
        value: { ...state, savedAt: Date.now() },
      });
    },
  };
}

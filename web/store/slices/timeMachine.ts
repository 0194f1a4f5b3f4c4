// The time machine's view state and its actions: the snapshot list of the
// open workspace, the previewed snapshot with its difference toggle, and
// taking, deleting and restoring snapshots through the snapshot modules.
import {
  configureSnapshotServices,
  deleteWorkspaceSnapshot,
  listWorkspaceSnapshots,
  loadSnapshotForPreview,
  syncWorkspaceDiskSnapshots,
  takeWorkspaceSnapshot,
  type DiskSnapshotClient,
} from "../snapshots";
import {
  restoreWorkspaceSnapshot,
  type RestoreScope,
  type RestoreServices,
} from "../snapshotRestore";
import { activeWorkspaceIdOf } from "../guards";
import { storeDatabase, storeService } from "../services";
import type { SliceContext } from "./context";
import type { TimeMachineActions, TimeMachineData } from "./timeMachineTypes";
import { isGuestMode } from "./workspaceShared";

export const INITIAL_TIME_MACHINE_DATA: TimeMachineData = {
  timeMachineOpen: false,
  timeMachinePreview: null,
  workspaceSnapshots: [],
};

/** The server's snapshot store; the composition root sets it once sync is wired. */
let diskSnapshotClient: () => DiskSnapshotClient | null = () => null;

export function setDiskSnapshotClient(client: () => DiskSnapshotClient | null): void {
  diskSnapshotClient = client;
}

/** The store's content reload after a restore; the composition root hands in the sync run's. */
let restoreRefresh: (() => Promise<void>) | null = null;

export function setRestoreContentRefresh(refresh: (() => Promise<void>) | null): void {
  restoreRefresh = refresh;
}

export function createTimeMachineSlice({ get, set }: SliceContext): TimeMachineActions {
  /** Bumped by every preview request and close, so a late load is dropped. */
  let previewEpoch = 0;

  const flush = async () => {
    await storeService("awaitDocumentWrites")();
    await storeService("persistence").flushPersistence();
  };

  const refreshIfShown = (workspaceId: string) => {
    if (activeWorkspaceIdOf(get()) === workspaceId)
      void get()
        .refreshWorkspaceSnapshots(workspaceId)
        .catch(() => {});
  };

  configureSnapshotServices({
    db: storeDatabase,
    now: () => Date.now(),
    flush,
    isGuest: isGuestMode,
    diskSnapshots: () => diskSnapshotClient(),
    snapshotsChanged: refreshIfShown,
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    account: () => get().workspaceSettings,
  });

  const reload = async (workspaceId: string) => {
    await syncWorkspaceDiskSnapshots(workspaceId);
    if (restoreRefresh) await restoreRefresh();
    else {
      await get().reloadLibrary(true);
      await get().hydrateWorkspace(workspaceId, { force: true });
    }
  };

  const afterRestore = async (workspaceId: string, scope: RestoreScope) => {
    await reload(workspaceId);
    if (scope === "workspace" && activeWorkspaceIdOf(get()) === workspaceId)
      get().applyWorkspaceToolWheel(workspaceId, false);
    await get().refreshWorkspaceSnapshots(workspaceId);
  };

  const afterRollback = async (workspaceId: string) => {
    await reload(workspaceId);
    await get().refreshWorkspaceSnapshots(workspaceId);
  };

  const restoreServices: RestoreServices = {
    db: storeDatabase,
    now: () => Date.now(),
    flush,
    afterRestore,
    afterRollback,
  };

  return {
    setTimeMachineOpen(open) {
      if (open) set({ timeMachineOpen: true });
      else {
        previewEpoch += 1;
        set({ timeMachineOpen: false, timeMachinePreview: null });
      }
    },

    async enterTimeMachinePreview(meta) {
      const epoch = ++previewEpoch;
      const workspace = activeWorkspaceIdOf(get());
      const snapshot = await loadSnapshotForPreview(meta);
      if (epoch !== previewEpoch || activeWorkspaceIdOf(get()) !== workspace) return;
      set({
        timeMachinePreview: { workspaceId: snapshot.workspaceId, snapshot, showDiff: false },
      });
    },

    toggleTimeMachineDiff() {
      const preview = get().timeMachinePreview;
      if (preview) set({ timeMachinePreview: { ...preview, showDiff: !preview.showDiff } });
    },

    exitTimeMachinePreview() {
      previewEpoch += 1;
      set({ timeMachinePreview: null });
    },

    async refreshWorkspaceSnapshots(workspaceId) {
      const list = await listWorkspaceSnapshots(workspaceId);
      set({ workspaceSnapshots: list });
      return list;
    },

    takeWorkspaceSnapshot: (workspaceId, kind, label) =>
      takeWorkspaceSnapshot(workspaceId, kind, label),

    async deleteWorkspaceSnapshot(snapshotId) {
      if (get().timeMachinePreview?.snapshot.id === snapshotId) get().exitTimeMachinePreview();
      await deleteWorkspaceSnapshot(snapshotId);
    },

    restoreWorkspaceSnapshot: (workspaceId, snapshotId, scope, targetId, options) =>
      restoreWorkspaceSnapshot(restoreServices, workspaceId, snapshotId, scope, targetId, options),
  };
}

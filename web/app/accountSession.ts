// Signing in and out of the account: what a verified sign-in stores, what a
// session end does to this page's memory, and the pending-work count of the
// sign-out dialog.
import { mainDatabase } from "../db/database";
import { SETTINGS_KV_KEY, accountKey, readAuthToken } from "../store/appSettings";
import { flushPersistence, pendingAccountEditCount, useVelStore } from "../store/useVelStore";
import { storeDatabase } from "../store/services";
import { countPendingAccountSyncOps } from "../sync/model/queue";
import { useTransferStore } from "../sync/model/transferStore";
import { createSyncClient } from "../sync/model/client";
import { abortAccountWorkspaceSync } from "../sync/model/syncRun";
import { resetSsoProfileCache } from "../account/model/ssoProfile";
import {
  lockAccountCache,
  prepareLocalAccountCache,
  wipeAccountData,
} from "../sync/model/accountCache";
import {
  sessionGuard,
  type SessionCredentials,
  type SessionEndDisposition,
  type SessionEndEvent,
} from "../sync/model/sessionGuard";

const store = () => useVelStore.getState();
const onMainDatabase = () => storeDatabase() === mainDatabase();

function patchWorkspaceSettings(patch: Record<string, unknown>) {
  const current = store().workspaceSettings;
  store().applySettingsPatch({ workspaceSettings: { ...current, ...patch } });
}

let startSettings: SessionCredentials | null = null;
let preparedAtStart: Promise<void> | null = null;

/** The account settings stored before the store loaded them. */
export const settingsAtStart = () => startSettings;

/**
 * Once per page, before the library first loads: owners are attributed and, signed out, the
 * caches of accounts not kept locked go.
 */
export function prepareAccountCacheAtStart(): Promise<void> {
  preparedAtStart ??= (async () => {
    const db = mainDatabase();
    const stored = (await db.kv.get(SETTINGS_KV_KEY))?.value as
      { workspaceSettings?: { authToken?: unknown; accountId?: unknown } } | undefined;
    const settings = stored?.workspaceSettings ?? {};
    const authToken = typeof settings.authToken === "string" ? settings.authToken : "";
    const accountId = typeof settings.accountId === "string" ? settings.accountId : "";
    startSettings = { authToken, ...(accountId ? { accountId } : {}) };
    await prepareLocalAccountCache(db, accountKey({ authToken, accountId }));
  })();
  return preparedAtStart;
}

/** After the dialog stored a sign-in: the library loads again as that account sees it. */
export async function completeSignIn(): Promise<void> {
  await flushPersistence();
  sessionGuard().markSessionReady();
  const accountId = accountKey(store().workspaceSettings);
  if (onMainDatabase()) await prepareLocalAccountCache(mainDatabase(), accountId);
  await reloadAccountLibrary();
}

async function reloadAccountLibrary(): Promise<void> {
  await store().clearAccountWorkspaceMemory();
  await store().initLibrary();
}

/** Drops the ended session from this page: token, library and workspaces in memory, transfers. */
async function endInThisPage(event: SessionEndEvent): Promise<void> {
  // No write of the ended session's run may follow.
  await abortAccountWorkspaceSync();
  if (!onMainDatabase()) return;
  // Unsaved strokes are written under their account first: a kept cache gets them back at the
  // next sign-in, and a wipe removes them with the rest.
  await flushPersistence().catch(() => {});
  patchWorkspaceSettings({ authToken: "", accountId: "", syncEnabled: false, accountProfile: {} });
  await flushPersistence().catch(() => {});
  if (event.disposition === "keep-locked") await lockAccountCache(mainDatabase(), event.accountId);
  useTransferStore.getState().resetTransferStore();
  resetSsoProfileCache();
  await reloadAccountLibrary();
}

export function configureAccountSession(): void {
  const guard = sessionGuard();
  guard.configure({
    clearAccountCache: async (event) => {
      await abortAccountWorkspaceSync();
      await wipeAccountData(event.accountId, mainDatabase());
      if (onMainDatabase()) await reloadAccountLibrary();
    },
  });
  guard.onSessionEnd(endInThisPage);
}

/** Queued operations of the account, unsaved edits and uploads still to go. */
export async function countPendingWork(): Promise<number> {
  const settings = store().workspaceSettings;
  const queued = await countPendingAccountSyncOps(settings, mainDatabase());
  const uploads = Object.values(useTransferStore.getState().items).filter(
    (item) => item.direction === "upload" && (item.status === "active" || item.status === "queued"),
  ).length;
  return queued + pendingAccountEditCount() + uploads;
}

/** Ends the session with the user's choice, then tells the server (its failure does not matter). */
export async function signOut(disposition: SessionEndDisposition): Promise<void> {
  const settings = store().workspaceSettings;
  const authToken = readAuthToken(settings);
  const serverUrl = settings.serverUrl.trim();
  const accountId = accountKey(settings);
  await sessionGuard().endSession(disposition, false);
  if (authToken && serverUrl && navigator.onLine !== false) {
    await createSyncClient(
      { serverUrl, authToken, ...(accountId ? { accountId } : {}) },
      { notifyQuota: false },
    )
      .logout()
      .catch(() => {});
  }
}

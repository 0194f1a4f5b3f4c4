// How the shell reaches the store, the bus and the window at start-up. The
// pieces are plain functions so tests can start them with stand-ins.
import { systemClock } from "../core/clock";
import { windowBus } from "../platform/multiWindowBus";
import { flushPersistence, useVelStore } from "../store/useVelStore";
import { installFlushOnHide } from "./flushOnHide";
import { startWindowRefreshLoop } from "./refreshLoop";
import {
  currentSessionSettings,
  sessionGuard,
  type SessionCredentials,
} from "../sync/model/sessionGuard";
import { mainDatabase } from "../db/database";
import { storeDatabase } from "../store/services";
import { readAuthToken } from "../store/appSettings";
import { configureAccountSession, settingsAtStart } from "./accountSession";
import { installAuthFetchWrapper } from "../sync/model/authFetch";

const store = () => useVelStore.getState();

export const reportPersistenceError = (message: string) => store().reportPersistenceError(message);

/** The refresh loop of this window, wired to the bus, the store and the database. */
export function startDefaultRefreshLoop(): () => void {
  return startWindowRefreshLoop({
    bus: windowBus(),
    clock: systemClock,
    events: window,
    reloadLibrary: (keepGoing) => store().reloadLibrary(false, keepGoing),
    refreshWindowContent: (targetIds, workspaceIds, keepGoing) =>
      store().refreshWindowContent(targetIds, workspaceIds, keepGoing),
    reportError: reportPersistenceError,
  });
}

export function installDefaultFlushOnHide(): () => void {
  return installFlushOnHide({
    document,
    window,
    flushPersistence,
    awaitDocumentWrites: () => store().waitForWorkspaceWrites(),
  });
}

/** The account credentials the page uses now. */
export function currentSessionCredentials(): SessionCredentials {
  const settings = store().workspaceSettings;
  const { accountId } = settings;
  return currentSessionSettings({
    onAccountDatabase: storeDatabase() === mainDatabase(),
    store: { authToken: readAuthToken(settings), ...(accountId ? { accountId } : {}) },
    stored: settingsAtStart(),
  });
}

let fetchWatched = false;

/**
 * Lets the session guard see the credentials the page uses now; an ended
 * session takes the page's clipboard with it, so no copy outlives its account.
 */
export function configureShellSession(): void {
  sessionGuard().configure({ currentCredentials: currentSessionCredentials });
  sessionGuard().onSessionEnd(() => store().forgetClipboard());
  configureAccountSession();
  // Installed before any view mounts, so the first requests of the views are watched too.
  if (fetchWatched) return;
  fetchWatched = true;
  installAuthFetchWrapper({
    credentials: () => ({
      ...currentSessionCredentials(),
      serverUrl: store().workspaceSettings.serverUrl,
    }),
    report: (error, used) => sessionGuard().reportSyncAuthError(error, used),
  });
}

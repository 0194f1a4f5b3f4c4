// How the shell reaches the store, the bus and the window at start-up. The
// pieces are plain functions so tests can start them with stand-ins.
import { systemClock } from "../core/clock";
import { windowBus } from "../platform/multiWindowBus";
import { flushPersistence, useVelStore } from "../store/useVelStore";
import { installFlushOnHide } from "./flushOnHide";
import { awaitLibraryWrites, reloadLibrary } from "./library";
import { startWindowRefreshLoop } from "./refreshLoop";
import { sessionGuard } from "../sync/model/sessionGuard";
import { refreshWindowContent } from "./windowContent";
import { readAuthToken } from "../store/appSettings";

export const reportPersistenceError = (message: string) =>
  useVelStore.setState({ persistenceError: message });

/** The refresh loop of this window, wired to the bus, the store and the database. */
export function startDefaultRefreshLoop(): () => void {
  return startWindowRefreshLoop({
    bus: windowBus(),
    clock: systemClock,
    events: window,
    reloadLibrary,
    refreshWindowContent,
    reportError: reportPersistenceError,
  });
}

export function installDefaultFlushOnHide(): () => void {
  return installFlushOnHide({
    document,
    window,
    flushPersistence,
    awaitLibraryWrites,
  });
}

/** The account credentials the page uses now. */
export function currentSessionCredentials() {
  const settings = useVelStore.getState().workspaceSettings;
  const { accountId } = settings;
  return { authToken: readAuthToken(settings), ...(accountId ? { accountId } : {}) };
}

/** Lets the session guard see the credentials the page uses now. */
export function configureShellSession(): void {
  sessionGuard().configure({ currentCredentials: currentSessionCredentials });
}

// The account session guard: whether the signed-in session is usable, ending
// it on authorisation failures or when another tab ends it, and the epoch
// that long operations compare to drop results of an ended session.
import { SyncHttpError } from "./errors";

export type SessionState = "ready" | "signing-out" | "revoked";

export const REVOKED_FLAG_KEY = "velto:session-guard:revoked";
/** A session end recorded for this device and not yet applied here. */
export const PENDING_END_KEY = "velto:session-guard:pending-end";
export const SESSION_CHANNEL = "velto-session-guard";

const ENDING_CODES = new Set([4401, 4403]);
const ENDING_403 = /ACCOUNT_SUSPENDED|USER_BANNED|SESSION_REVOKED/;

export interface SessionCredentials {
  readonly authToken: string;
  readonly accountId?: string;
}

export interface SessionGuardEnvironment {
  readonly storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  readonly events: Pick<EventTarget, "addEventListener" | "removeEventListener"> | null;
  readonly openChannel: () => BroadcastChannel | null;
  /** Clears what the ended account left on this device; throws when it cannot. */
  clearAccountCache: () => Promise<void>;
  /** The credentials the page currently uses. */
  currentCredentials: () => SessionCredentials | null;
}

type Listener = () => void;

function defaultEnvironment(): SessionGuardEnvironment {
  const win = typeof window === "undefined" ? null : window;
  let storage: Storage | null;
  try {
    storage = win?.localStorage ?? null;
  } catch {
    storage = null;
  }
  return {
    storage,
    events: win,
    openChannel: () => {
      try {
        return typeof BroadcastChannel === "function"
          ? new BroadcastChannel(SESSION_CHANNEL)
          : null;
      } catch {
        return null;
      }
    },
    clearAccountCache: async () => {},
    currentCredentials: () => null,
  };
}

export class SessionGuard {
  private state: SessionState;
  private epoch = 0;
  private running: Promise<void> | null = null;
  private readonly listeners = new Set<Listener>();
  private readonly endCallbacks = new Set<() => void | Promise<void>>();
  private readonly authErrorHandlers = new Set<(error: unknown) => void>();

  constructor(private env: SessionGuardEnvironment = defaultEnvironment()) {
    this.state = this.read(REVOKED_FLAG_KEY) ? "revoked" : "ready";
  }

  /** Replaces parts of the environment (the account cache wipe and credentials come later at start). */
  configure(overrides: Partial<SessionGuardEnvironment>): void {
    this.env = { ...this.env, ...overrides };
  }

  sessionState(): SessionState {
    return this.state;
  }

  sessionEpoch(): number {
    return this.epoch;
  }

  subscribeSessionState(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  hasPendingSessionEnd(): boolean {
    return this.running !== null || this.read(PENDING_END_KEY) !== null;
  }

  onSessionEnd(callback: () => void | Promise<void>): () => void {
    this.endCallbacks.add(callback);
    return () => this.endCallbacks.delete(callback);
  }

  onSyncAuthError(handler: (error: unknown) => void): () => void {
    this.authErrorHandlers.add(handler);
    return () => this.authErrorHandlers.delete(handler);
  }

  /** Called by the sync client when the server refused its credentials. */
  reportSyncAuthError(error: unknown): void {
    for (const handler of [...this.authErrorHandlers]) handler(error);
  }

  /** Listens for session ends of other tabs; returns the uninstall function. */
  installSessionGuard(): () => void {
    const channel = this.env.openChannel();
    const onChannel = () => void this.applyRemoteEnd();
    const onStorage = (event: Event) => {
      const e = event as StorageEvent;
      if (e.key === PENDING_END_KEY && e.newValue) void this.applyRemoteEnd();
    };
    channel?.addEventListener("message", onChannel);
    this.env.events?.addEventListener("storage", onStorage);
    return () => {
      channel?.removeEventListener("message", onChannel);
      channel?.close();
      this.env.events?.removeEventListener("storage", onStorage);
    };
  }

  /** Ends the session when the failure refuses the current credentials; returns whether it did. */
  async endSessionOnAuthFailure(error: unknown, credentials: SessionCredentials): Promise<boolean> {
    const current = this.env.currentCredentials();
    if (!current || !current.authToken || current.authToken !== credentials.authToken) return false;
    if (!isAuthorisationFailure(error)) return false;
    await this.endSession();
    return true;
  }

  /** Ends the session here and in the other tabs (sign-out or a refused token). */
  async endSession(): Promise<void> {
    this.write(PENDING_END_KEY, String(Date.now()));
    const channel = this.env.openChannel();
    try {
      channel?.postMessage({ type: "session-ended" });
    } catch {
      // Other tabs still see the stored marker through the storage event.
    }
    channel?.close();
    await this.completePendingSessionEnd();
  }

  /** Applies a recorded session end not yet applied, or waits for a running one. */
  completePendingSessionEnd(): Promise<void> {
    if (this.running) return this.running;
    if (this.read(PENDING_END_KEY) === null) return Promise.resolve();
    return this.startEnd();
  }

  markSessionReady(): void {
    this.remove(REVOKED_FLAG_KEY);
    this.setState("ready");
  }

  private startEnd(): Promise<void> {
    if (this.running) return this.running;
    const run = this.runEnd().finally(() => {
      this.running = null;
    });
    this.running = run;
    return run;
  }

  private async applyRemoteEnd(): Promise<void> {
    // The tab that ended the session may already have cleared the stored
    // marker; this tab still has to drop its session.
    if (this.state === "revoked" && !this.running) return;
    try {
      await this.startEnd();
    } catch (err) {
      console.error("session end from another tab failed", err);
    }
  }

  private async runEnd(): Promise<void> {
    this.epoch += 1;
    this.setState("signing-out");
    try {
      for (const callback of [...this.endCallbacks]) {
        try {
          await callback();
        } catch (err) {
          console.error("session-end callback failed", err);
        }
      }
      await this.env.clearAccountCache();
      this.remove(PENDING_END_KEY);
    } finally {
      // Revoked even when the wipe failed: the gate then offers to retry it.
      this.write(REVOKED_FLAG_KEY, "1");
      this.setState("revoked");
    }
  }

  private setState(next: SessionState): void {
    if (this.state === next) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private read(key: string): string | null {
    try {
      return this.env.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, value: string): void {
    try {
      this.env.storage?.setItem(key, value);
    } catch {
      // Without storage the end still applies in this tab.
    }
  }

  private remove(key: string): void {
    try {
      this.env.storage?.removeItem(key);
    } catch {
      // Nothing stored to remove.
    }
  }
}

export function isAuthorisationFailure(error: unknown): boolean {
  if (typeof error !== "object" || error === null) return false;
  const e = error as { status?: unknown; code?: unknown; message?: unknown };
  if (typeof e.code === "number" && ENDING_CODES.has(e.code)) return true;
  if (typeof e.code === "string" && ENDING_CODES.has(Number(e.code))) return true;
  const status = error instanceof SyncHttpError ? error.status : e.status;
  if (status === 401) return true;
  if (status !== 403) return false;
  return ENDING_403.test(`${String(e.code ?? "")} ${String(e.message ?? "")}`);
}

let shared: SessionGuard | null = null;

/** The one session guard of this page. */
export function sessionGuard(): SessionGuard {
  shared ??= new SessionGuard();
  return shared;
}

// The account session guard: whether the signed-in session is usable, ending
// it on authorisation failures or when another tab ends it, and the epoch
// that long operations compare to drop results of an ended session.
import { SyncHttpError } from "./errors";

export type SessionState = "ready" | "signing-out" | "revoked";
export type SessionEndDisposition = "wipe" | "keep-locked";

/** One account session's end, shared by every tab of the browser profile. */
export interface SessionEndEvent {
  readonly id: string;
  readonly accountId: string | null;
  readonly disposition: SessionEndDisposition;
  readonly revoked: boolean;
}

export const REVOKED_FLAG_KEY = "velto:session-guard:revoked";
/** The last session end, as JSON; applied here once its id is the applied one. */
export const SESSION_EVENT_KEY = "velto:session-guard:event";
export const PENDING_END_KEY = SESSION_EVENT_KEY;
/** The id of the last end whose stored data work finished on this device. */
export const APPLIED_EVENT_KEY = "velto:session-guard:applied";
export const SESSION_CHANNEL = "velto-session-guard";

const ENDING_CODES = new Set([4401, 4403]);
const ENDING_403 = /\b(ACCOUNT_SUSPENDED|USER_BANNED|SESSION_REVOKED)\b/i;

export interface SessionCredentials {
  readonly authToken: string;
  readonly accountId?: string;
}

export interface SessionGuardEnvironment {
  readonly storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  readonly events: Pick<EventTarget, "addEventListener" | "removeEventListener"> | null;
  readonly openChannel: () => BroadcastChannel | null;
  /** Wipes what the ended account left on this device; throws when it cannot. */
  clearAccountCache: (event: SessionEndEvent) => Promise<void>;
  /** The credentials the page currently uses. */
  currentCredentials: () => SessionCredentials | null;
}

type Listener = () => void;
type AuthErrorHandler = (error: unknown, used?: SessionCredentials) => void;
type EndCallback = (event: SessionEndEvent) => void | Promise<void>;

export function parseSessionEndEvent(value: unknown): SessionEndEvent | null {
  let v = value;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (typeof v !== "object" || v === null) return null;
  const e = v as Record<string, unknown>;
  if (typeof e.id !== "string" || !e.id) return null;
  if (e.accountId !== null && typeof e.accountId !== "string") return null;
  if (e.disposition !== "wipe" && e.disposition !== "keep-locked") return null;
  if (typeof e.revoked !== "boolean") return null;
  return { id: e.id, accountId: e.accountId, disposition: e.disposition, revoked: e.revoked };
}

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
  private readonly handled = new Set<string>();
  private readonly listeners = new Set<Listener>();
  private readonly endCallbacks = new Set<EndCallback>();
  private readonly authErrorHandlers = new Set<AuthErrorHandler>();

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

  /** The session generation: raised at every end, so work of an ended session can tell. */
  sessionEpoch(): number {
    return this.epoch;
  }

  subscribeSessionState(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  hasPendingSessionEnd(): boolean {
    return this.running !== null || this.unappliedEvent() !== null;
  }

  onSessionEnd(callback: EndCallback): () => void {
    this.endCallbacks.add(callback);
    return () => this.endCallbacks.delete(callback);
  }

  onSyncAuthError(handler: AuthErrorHandler): () => void {
    this.authErrorHandlers.add(handler);
    return () => this.authErrorHandlers.delete(handler);
  }

  /** Called by the clients when the server refused the credentials a request used. */
  reportSyncAuthError(error: unknown, used?: SessionCredentials): void {
    for (const handler of [...this.authErrorHandlers]) handler(error, used);
  }

  /** Listens for session ends of other tabs; returns the uninstall function. */
  installSessionGuard(): () => void {
    const channel = this.env.openChannel();
    const onChannel = (message: Event) => {
      const event = parseSessionEndEvent((message as MessageEvent).data?.event);
      if (event) void this.applyRemoteEnd(event);
    };
    const onStorage = (e: Event) => {
      const { key, newValue } = e as StorageEvent;
      const event = key === SESSION_EVENT_KEY ? parseSessionEndEvent(newValue) : null;
      if (event) void this.applyRemoteEnd(event);
    };
    channel?.addEventListener("message", onChannel);
    this.env.events?.addEventListener("storage", onStorage);
    return () => {
      channel?.removeEventListener("message", onChannel);
      channel?.close();
      this.env.events?.removeEventListener("storage", onStorage);
    };
  }

  /**
   * Ends the session when the failure refuses the credentials the request used and they are
   * still the current ones. A refused token keeps the account's data locked on this device (its
   * unsaved edits and queue come back at the next sign-in); a banned or revoked account is wiped.
   */
  async endSessionOnAuthFailure(error: unknown, credentials: SessionCredentials): Promise<boolean> {
    const current = this.env.currentCredentials();
    if (!current?.authToken.trim() || current.authToken.trim() !== credentials.authToken.trim())
      return false;
    if (current.accountId && credentials.accountId && current.accountId !== credentials.accountId)
      return false;
    if (!isAuthorisationFailure(error)) return false;
    await this.endSession(isExpiredCredential(error) ? "keep-locked" : "wipe", true);
    return true;
  }

  /** Ends the current account's session here and in the other tabs. */
  async endSession(disposition: SessionEndDisposition = "wipe", revoked = true): Promise<void> {
    const accountId = this.env.currentCredentials()?.accountId?.trim() || null;
    const event: SessionEndEvent = { id: randomId(), accountId, disposition, revoked };
    this.write(SESSION_EVENT_KEY, JSON.stringify(event));
    const channel = this.env.openChannel();
    try {
      channel?.postMessage({ type: "session-ended", event });
    } catch {
      // Other tabs still see the stored event through the storage event.
    }
    channel?.close();
    await this.apply(event);
  }

  /** Applies a stored session end not yet applied here, or waits for a running one. */
  completePendingSessionEnd(): Promise<void> {
    if (this.running) return this.running;
    const event = this.unappliedEvent();
    return event ? this.apply(event) : Promise.resolve();
  }

  markSessionReady(): void {
    this.remove(REVOKED_FLAG_KEY);
    this.setState("ready");
  }

  private unappliedEvent(): SessionEndEvent | null {
    const event = parseSessionEndEvent(this.read(SESSION_EVENT_KEY));
    return event && this.read(APPLIED_EVENT_KEY) !== event.id ? event : null;
  }

  private async applyRemoteEnd(event: SessionEndEvent): Promise<void> {
    try {
      await this.apply(event);
    } catch (err) {
      console.error("session end from another tab failed", err);
    }
  }

  private apply(event: SessionEndEvent): Promise<void> {
    if (this.handled.has(event.id)) return this.running ?? Promise.resolve();
    this.handled.add(event.id);
    const previous = this.running ?? Promise.resolve();
    const run = previous
      .catch(() => {})
      .then(() => this.runEnd(event))
      .finally(() => {
        if (this.running === run) this.running = null;
      });
    this.running = run;
    return run;
  }

  private concerns(event: SessionEndEvent): boolean {
    const mine = this.env.currentCredentials()?.accountId?.trim();
    return !mine || !event.accountId || mine === event.accountId;
  }

  private async runEnd(event: SessionEndEvent): Promise<void> {
    const concerns = this.concerns(event);
    if (concerns) {
      this.epoch += 1;
      if (event.revoked) {
        this.write(REVOKED_FLAG_KEY, event.id);
        this.setState("revoked");
      } else {
        this.setState("signing-out");
      }
    }
    try {
      if (concerns) {
        for (const callback of [...this.endCallbacks]) {
          try {
            await callback(event);
          } catch (err) {
            console.error("session-end callback failed", err);
          }
        }
      }
      if (this.read(APPLIED_EVENT_KEY) !== event.id) {
        if (event.disposition === "wipe") await this.env.clearAccountCache(event);
        this.write(APPLIED_EVENT_KEY, event.id);
      }
      if (concerns && !event.revoked && this.state === "signing-out") this.setState("ready");
    } catch (err) {
      // Forgotten, so the next start or retry applies it again.
      this.handled.delete(event.id);
      if (concerns) {
        this.write(REVOKED_FLAG_KEY, event.id);
        this.setState("revoked");
      }
      throw err;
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

function randomId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** A 401 (or the room's 4401): the token expired or was signed out elsewhere, not a ban. */
export function isExpiredCredential(error: unknown): boolean {
  if (typeof error !== "object" || error === null) return false;
  const e = error as { status?: unknown; code?: unknown };
  const status = error instanceof SyncHttpError ? error.status : e.status;
  return status === 401 || e.code === 4401 || e.code === "4401";
}

export function isAuthorisationFailure(error: unknown): boolean {
  if (typeof error !== "object" || error === null) return false;
  // Being offline never ends a session.
  if (typeof navigator !== "undefined" && navigator.onLine === false) return false;
  if (error instanceof TypeError) return false;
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

/** Gives the account settings a guest database's page works with. */
export type SessionSettingsProvider = () => SessionCredentials | null;

const settingsProviders: SessionSettingsProvider[] = [];

export function addSessionSettingsProvider(provider: SessionSettingsProvider): () => void {
  settingsProviders.push(provider);
  return () => {
    const at = settingsProviders.indexOf(provider);
    if (at >= 0) settingsProviders.splice(at, 1);
  };
}

/**
 * The settings a session check compares with: on the account database the store's while they
 * hold a token, else those stored before the store loaded; on a guest database the first
 * provider's, else the stored ones.
 */
export function currentSessionSettings(input: {
  readonly onAccountDatabase: boolean;
  readonly store: SessionCredentials;
  readonly stored: SessionCredentials | null;
}): SessionCredentials {
  if (input.onAccountDatabase)
    return input.store.authToken.trim() ? input.store : (input.stored ?? input.store);
  for (const provider of settingsProviders) {
    const settings = provider();
    if (settings) return settings;
  }
  return input.stored ?? { authToken: "" };
}

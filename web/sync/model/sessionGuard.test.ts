import { describe, expect, it } from "vitest";
import { SyncHttpError } from "./errors";
import {
  isAuthorisationFailure,
  PENDING_END_KEY,
  REVOKED_FLAG_KEY,
  SESSION_CHANNEL,
  SessionGuard,
  addSessionSettingsProvider,
  currentSessionSettings,
  type SessionCredentials,
  type SessionGuardEnvironment,
} from "./sessionGuard";

function memoryStorage(seed: Record<string, string> = {}) {
  const data = new Map(Object.entries(seed));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

function environment(
  storage = memoryStorage(),
  overrides: Partial<SessionGuardEnvironment> = {},
): SessionGuardEnvironment {
  return {
    storage,
    events: null,
    openChannel: () => new BroadcastChannel(SESSION_CHANNEL),
    clearAccountCache: async () => {},
    currentCredentials: () => ({ authToken: "tok-1", accountId: "acc" }),
    ...overrides,
  };
}

const storedEnd = JSON.stringify({
  id: "end-1",
  accountId: null,
  disposition: "wipe",
  revoked: true,
});

describe("session guard", () => {
  it("starts revoked when the revoked flag is stored, and ready otherwise", () => {
    expect(
      new SessionGuard(environment(memoryStorage({ [REVOKED_FLAG_KEY]: "1" }))).sessionState(),
    ).toBe("revoked");
    expect(new SessionGuard(environment()).sessionState()).toBe("ready");
  });

  it("ends a revoked session as revoked, raising the epoch and running callbacks", async () => {
    const storage = memoryStorage();
    const guard = new SessionGuard(environment(storage));
    const seen: string[] = [];
    guard.subscribeSessionState(() => seen.push(guard.sessionState()));
    let aborted = 0;
    guard.onSessionEnd(() => void (aborted += 1));
    await guard.endSession();
    expect(seen).toEqual(["revoked"]);
    expect(guard.sessionEpoch()).toBe(1);
    expect(aborted).toBe(1);
    expect(guard.hasPendingSessionEnd()).toBe(false);
    const event = JSON.parse(storage.data.get(PENDING_END_KEY)!);
    expect(event).toMatchObject({ accountId: "acc", disposition: "wipe", revoked: true });
    expect(storage.data.get(REVOKED_FLAG_KEY)).toBe(event.id);
    guard.markSessionReady();
    expect(guard.sessionState()).toBe("ready");
    expect(storage.data.has(REVOKED_FLAG_KEY)).toBe(false);
  });

  it("keeps the end pending when the account cache cannot be cleared, and a retry completes it", async () => {
    let fail = true;
    const guard = new SessionGuard(
      environment(memoryStorage({ [PENDING_END_KEY]: storedEnd }), {
        clearAccountCache: async () => {
          if (fail) throw new Error("wipe failed");
        },
      }),
    );
    expect(guard.hasPendingSessionEnd()).toBe(true);
    await expect(guard.completePendingSessionEnd()).rejects.toThrow("wipe failed");
    expect(guard.hasPendingSessionEnd()).toBe(true);
    expect(guard.sessionState()).toBe("revoked");
    fail = false;
    await guard.completePendingSessionEnd();
    expect(guard.hasPendingSessionEnd()).toBe(false);
  });

  it("revokes another tab's session when one tab ends it", async () => {
    const shared = memoryStorage();
    const here = new SessionGuard(environment(shared));
    const there = new SessionGuard(environment(shared));
    const uninstall = there.installSessionGuard();
    const revoked = new Promise<void>((resolve) =>
      there.subscribeSessionState(() => there.sessionState() === "revoked" && resolve()),
    );
    await here.endSession();
    await revoked;
    expect(there.sessionEpoch()).toBe(1);
    uninstall();
  });

  it("ends only for the current credentials", async () => {
    const guard = new SessionGuard(environment());
    expect(await guard.endSessionOnAuthFailure(new SyncHttpError(401), { authToken: "old" })).toBe(
      false,
    );
    expect(guard.sessionState()).toBe("ready");
    expect(
      await guard.endSessionOnAuthFailure(new SyncHttpError(401), { authToken: "tok-1" }),
    ).toBe(true);
    expect(guard.sessionState()).toBe("revoked");
  });

  it.each<[string, unknown, "keep-locked" | "wipe" | null]>([
    // An expired token keeps the account's edits and queue locked for its next sign-in.
    ["the current token's 401", new SyncHttpError(401), "keep-locked"],
    ["the room's 4401", { code: 4401 }, "keep-locked"],
    ["a ban", new SyncHttpError(403, { code: "USER_BANNED" }), "wipe"],
    ["the room's 4403", { code: 4403 }, "wipe"],
    ["a plain 403", new SyncHttpError(403, { code: "FORBIDDEN" }), null],
  ])("%s ends the session with %s", async (_name, error, disposition) => {
    const storage = memoryStorage();
    const wiped: string[] = [];
    const guard = new SessionGuard(
      environment(storage, {
        clearAccountCache: async (event) => void wiped.push(event.accountId ?? ""),
      }),
    );
    const ended = await guard.endSessionOnAuthFailure(error, { authToken: "tok-1" });
    expect(ended).toBe(disposition !== null);
    if (disposition === null) {
      expect(guard.sessionState()).toBe("ready");
      expect(storage.data.has(PENDING_END_KEY)).toBe(false);
      return;
    }
    expect(JSON.parse(storage.data.get(PENDING_END_KEY)!)).toMatchObject({
      accountId: "acc",
      disposition,
      revoked: true,
    });
    expect(guard.sessionState()).toBe("revoked");
    expect(wiped).toEqual(disposition === "wipe" ? ["acc"] : []);
  });

  it("a sign-out passes through signing-out back to ready, and reaches a tab of the same account only", async () => {
    const shared = memoryStorage();
    const here = new SessionGuard(environment(shared));
    const same = new SessionGuard(environment(shared));
    const other = new SessionGuard(
      environment(shared, { currentCredentials: () => ({ authToken: "t2", accountId: "other" }) }),
    );
    const offSame = same.installSessionGuard();
    const offOther = other.installSessionGuard();
    const seen: string[] = [];
    here.subscribeSessionState(() => seen.push(here.sessionState()));
    const sameEnded = new Promise<void>((resolve) => same.onSessionEnd(() => resolve()));
    let otherEnded = 0;
    other.onSessionEnd(() => void (otherEnded += 1));
    await here.endSession("keep-locked", false);
    await sameEnded;
    expect(seen).toEqual(["signing-out", "ready"]);
    expect(shared.data.has(REVOKED_FLAG_KEY)).toBe(false);
    expect(same.sessionEpoch()).toBe(1);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(otherEnded).toBe(0);
    expect(other.sessionEpoch()).toBe(0);
    offSame();
    offOther();
  });

  it.each<[string, boolean, unknown]>([
    ["401", true, new SyncHttpError(401)],
    ["403 suspended", true, new SyncHttpError(403, { code: "ACCOUNT_SUSPENDED" })],
    ["403 banned in the message", true, { status: 403, message: "USER_BANNED" }],
    ["403 other", false, new SyncHttpError(403, { code: "FORBIDDEN" })],
    ["sync 4401", true, { code: 4401 }],
    ["sync 4403", true, { code: "4403" }],
    ["500", false, new SyncHttpError(500)],
    ["network failure", false, new TypeError("Failed to fetch")],
  ])("%s ends the session: %s", (_name, expected, error) => {
    expect(isAuthorisationFailure(error)).toBe(expected);
  });
});

describe("the settings a session check compares with", () => {
  const store = { authToken: "store-token", accountId: "acct-store" };
  const stored = { authToken: "stored-token", accountId: "acct-stored" };
  const guest = { authToken: "guest-token", accountId: "acct-guest" };
  const blank = { authToken: "  " };
  it.each<
    [string, boolean, SessionCredentials, SessionCredentials | null, boolean, SessionCredentials]
  >([
    ["the store's while it holds a token", true, store, stored, true, store],
    ["the stored ones while the store has none yet", true, blank, stored, true, stored],
    ["the store's when nothing was stored", true, blank, null, true, blank],
    ["a guest database's provider", false, store, stored, true, guest],
    ["a guest database without a provider: the stored ones", false, store, stored, false, stored],
    ["a guest database with nothing: empty", false, store, null, false, { authToken: "" }],
  ])("%s", (_name, onAccountDatabase, storeSettings, storedSettings, withProvider, expected) => {
    const remove = withProvider
      ? [addSessionSettingsProvider(() => null), addSessionSettingsProvider(() => guest)]
      : [];
    try {
      expect(
        currentSessionSettings({ onAccountDatabase, store: storeSettings, stored: storedSettings }),
      ).toEqual(expected);
    } finally {
      for (const r of remove) r();
    }
  });
});

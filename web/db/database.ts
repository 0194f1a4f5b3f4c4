// Exactly one database handle is current: the main VeltoDB, or a guest
// database while a shared session runs. Every access goes through it, and
// long operations compare the handle they started on with the current one.
import { newId } from "../core/ids";
import { GUEST_DATABASE_PREFIX, MAIN_DATABASE_NAME, VeltoDB } from "./schema";

type CurrentListener = (current: VeltoDB, previous: VeltoDB) => void;

let mainHandle: VeltoDB | null = null;
let currentHandle: VeltoDB | null = null;
const listeners = new Set<CurrentListener>();

/** The main database; it opens on first use and stays open. */
export function mainDatabase(): VeltoDB {
  if (!mainHandle) mainHandle = new VeltoDB(MAIN_DATABASE_NAME);
  return mainHandle;
}

export function currentDatabase(): VeltoDB {
  return currentHandle ?? mainDatabase();
}

export function isCurrentDatabase(db: VeltoDB): boolean {
  return currentDatabase() === db;
}

function makeCurrent(db: VeltoDB): void {
  const previous = currentDatabase();
  currentHandle = db;
  if (previous === db) return;
  for (const listener of Array.from(listeners)) {
    try {
      listener(db, previous);
    } catch (err) {
      console.error("database change listener failed", err);
    }
  }
}

/** Called after the current handle changed (the store resets its per-database state). */
export function onCurrentDatabaseChange(listener: CurrentListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export interface GuestDatabase {
  readonly db: VeltoDB;
  /** Makes the guest database current. */
  activate(): void;
  /** Makes the main database current again (if this one is), then closes and deletes this one. */
  dispose(): Promise<void>;
}

/** Each live guest database is held by its page under this lock name; a dead page's is not. */
export const GUEST_DATABASE_LOCK_PREFIX = "velto-guest-database:";

/** Takes a Web Lock until the returned release runs (nothing to take where locks are missing). */
function holdLock(name: string): Promise<() => void> {
  const locks = globalThis.navigator?.locks;
  if (!locks) return Promise.resolve(() => {});
  return new Promise((granted) => {
    void locks.request(name, () => new Promise<void>((release) => granted(release)));
  });
}

export async function createGuestDatabase(): Promise<GuestDatabase> {
  const name = `${GUEST_DATABASE_PREFIX}${newId()}`;
  // Held before the database exists, so a sweep never takes it for abandoned.
  const release = await holdLock(`${GUEST_DATABASE_LOCK_PREFIX}${name}`);
  const db = new VeltoDB(name);
  try {
    await db.open();
  } catch (error) {
    release();
    throw error;
  }
  let disposed: Promise<void> | null = null;
  return {
    db,
    activate() {
      if (disposed) throw new Error("Guest database already disposed");
      makeCurrent(db);
    },
    dispose() {
      disposed ??= (async () => {
        if (currentHandle === db) makeCurrent(mainDatabase());
        db.close();
        try {
          await db.delete({ disableAutoOpen: true });
        } finally {
          release();
        }
      })();
      return disposed;
    },
  };
}

/**
 * Deletes the guest databases that no live page holds: those of a tab that
 * was killed or crashed during a shared session. Returns their names.
 */
export async function deleteAbandonedGuestDatabases(): Promise<string[]> {
  const locks = globalThis.navigator?.locks;
  const idb = globalThis.indexedDB;
  if (!locks || typeof idb?.databases !== "function") return [];
  const [databases, state] = await Promise.all([idb.databases(), locks.query()]);
  const held = new Set([...(state.held ?? []), ...(state.pending ?? [])].map((lock) => lock.name));
  const abandoned = databases
    .map((info) => info.name ?? "")
    .filter(
      (name) =>
        name.startsWith(GUEST_DATABASE_PREFIX) && !held.has(`${GUEST_DATABASE_LOCK_PREFIX}${name}`),
    );
  for (const name of abandoned)
    await new Promise<void>((resolve, reject) => {
      const request = idb.deleteDatabase(name);
      request.onsuccess = () => resolve();
      request.onerror = () => reject(request.error ?? new Error(`could not delete ${name}`));
    });
  return abandoned;
}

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

export async function createGuestDatabase(): Promise<GuestDatabase> {
  const db = new VeltoDB(`${GUEST_DATABASE_PREFIX}${newId()}`);
  await db.open();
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
        await db.delete({ disableAutoOpen: true });
      })();
      return disposed;
    },
  };
}

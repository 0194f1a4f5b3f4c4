// The sync queue's dirty flag: set whenever `syncOpsV2` may have changed, in
// this window or another, so queue compaction runs only when there is work.
import Dexie, { type DBCore, type DBCoreMutateRequest } from "dexie";

export const SYNC_QUEUE_TABLE = "syncOpsV2";
const MIDDLEWARE_NAME = "syncOpsDirty";
const MIDDLEWARE_LEVEL = 20;

const dirtyFlags = new WeakMap<Dexie, boolean>();
const installed = new WeakSet<Dexie>();
const openHandles = new Map<string, Set<Dexie>>();

export function markSyncOpsDirty(db: Dexie): void {
  dirtyFlags.set(db, true);
}

/** Returns the flag and clears it; a handle never seen counts as dirty. */
export function consumeSyncOpsDirty(db: Dexie): boolean {
  const dirty = dirtyFlags.get(db) ?? true;
  dirtyFlags.set(db, false);
  return dirty;
}

function register(db: Dexie): void {
  let handles = openHandles.get(db.name);
  if (!handles) openHandles.set(db.name, (handles = new Set()));
  handles.add(db);
}

function unregister(db: Dexie): void {
  const handles = openHandles.get(db.name);
  if (!handles) return;
  handles.delete(db);
  if (handles.size === 0) openHandles.delete(db.name);
}

/** Changed ranges arrive as "idb://<database>/<table>/<range>"; Dexie also relays other windows' writes. */
function onStorageMutated(parts: Record<string, unknown>): void {
  if (openHandles.size === 0) return;
  for (const [name, handles] of openHandles) {
    const prefix = `idb://${name}/${SYNC_QUEUE_TABLE}/`;
    for (const path of Object.keys(parts)) {
      if (!path.startsWith(prefix)) continue;
      for (const db of handles) markSyncOpsDirty(db);
      break;
    }
  }
}

let listening = false;
function listenForMutations(): void {
  if (listening) return;
  listening = true;
  Dexie.on("storagemutated", onStorageMutated);
}

/** Called once per handle, from its constructor. */
export function installSyncOpsDirty(db: Dexie): void {
  if (installed.has(db)) return;
  installed.add(db);
  markSyncOpsDirty(db);
  listenForMutations();
  db.use({
    stack: "dbcore",
    name: MIDDLEWARE_NAME,
    level: MIDDLEWARE_LEVEL,
    create(down: DBCore): DBCore {
      return {
        ...down,
        table(tableName) {
          const table = down.table(tableName);
          if (tableName !== SYNC_QUEUE_TABLE) return table;
          return {
            ...table,
            mutate: async (request: DBCoreMutateRequest) => {
              const result = await table.mutate(request);
              markSyncOpsDirty(db);
              return result;
            },
          };
        },
      };
    },
  });
  db.on(
    "ready",
    () => {
      register(db);
      markSyncOpsDirty(db);
    },
    true,
  );
  db.on("close", () => unregister(db));
}

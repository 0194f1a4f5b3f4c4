// Drives the local database in a real browser for db.spec.mjs.
import Dexie from "dexie";
import {
  createGuestDatabase,
  currentDatabase,
  mainDatabase,
  onCurrentDatabaseChange,
} from "../../../db/database";
import { CURRENT_TABLES, VeltoDB } from "../../../db/schema";
import { consumeSyncOpsDirty } from "../../../db/syncOpsDirty";
import { expose, report } from "./report";

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

expose({
  async openMain() {
    const db = mainDatabase();
    await db.open();
    return {
      name: db.name,
      verno: db.verno,
      tables: db.tables.map((t) => t.name).sort(),
      expected: [...CURRENT_TABLES].sort(),
      idbVersion: db.backendDB().version,
    };
  },
  consumeDirty: () => consumeSyncOpsDirty(mainDatabase()),
  async putKv(key: string) {
    await mainDatabase().kv.put({ key, value: { at: Date.now() } });
  },
  async queueOp(opId: string) {
    await mainDatabase().syncOps.put({
      opId,
      documentId: "d1",
      collection: "strokes",
      entityId: "s1",
    });
  },
  /** Polls until the flag is seen, then reads it a second time. */
  async waitForDirty(timeoutMs: number) {
    const db = mainDatabase();
    for (const started = Date.now(); Date.now() - started < timeoutMs; await sleep(10)) {
      if (consumeSyncOpsDirty(db)) return { first: true, second: consumeSyncOpsDirty(db) };
    }
    return { first: false, second: consumeSyncOpsDirty(db) };
  },
  async guestLifecycle() {
    const guest = await createGuestDatabase();
    guest.activate();
    await guest.db.kv.put({ key: "settings", value: "guest only" });
    const atSwitch: Array<{ current: string; guestStillOpen: boolean }> = [];
    const stop = onCurrentDatabaseChange((now) => {
      // Synchronous on purpose: the switch must happen while the guest still exists.
      atSwitch.push({ current: now.name, guestStillOpen: guest.db.isOpen() });
    });
    const namesBefore = (await indexedDB.databases()).map((d) => d.name);
    await guest.dispose();
    stop();
    const namesAfter = (await indexedDB.databases()).map((d) => d.name);
    return {
      guestName: guest.db.name,
      atSwitch,
      listedBefore: namesBefore.includes(guest.db.name),
      listedAfter: namesAfter.includes(guest.db.name),
      current: currentDatabase().name,
      mainSettings: (await mainDatabase().kv.get("settings"))?.value ?? null,
    };
  },
  async upgradeFromVersion7(name: string) {
    const old = new Dexie(name);
    old.version(7).stores({
      strokes: "id, targetId, [targetId+layerId], cluster_id",
      kv: "key",
      syncOps: "opId, documentId, [collection+entityId]",
    });
    await old.table("syncOps").bulkPut([
      { opId: "1", documentId: "d1" },
      { opId: "2", documentId: "d2" },
    ]);
    await old.table("kv").bulkPut([
      { key: "workspace-sync:abc", value: { cursor: "c1", seeded: true } },
      { key: "workspace-sync:text", value: "kept" },
    ]);
    old.close();
    const db = new VeltoDB(name);
    await db.open();
    const result = {
      stores: Array.from(db.backendDB().objectStoreNames).sort(),
      queued: await db.syncOpsV2.count(),
      objectValue: (await db.kv.get("workspace-sync:abc"))?.value,
      stringValue: (await db.kv.get("workspace-sync:text"))?.value,
    };
    db.close();
    return result;
  },
});

void report(() => "ready");

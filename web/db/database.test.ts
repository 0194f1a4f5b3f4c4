import "fake-indexeddb/auto";
import Dexie from "dexie";
import { describe, expect, it } from "vitest";
import {
  createGuestDatabase,
  currentDatabase,
  isCurrentDatabase,
  mainDatabase,
  onCurrentDatabaseChange,
} from "./database";
import { GUEST_DATABASE_PREFIX, MAIN_DATABASE_NAME, VeltoDB } from "./schema";
import { consumeSyncOpsDirty, markSyncOpsDirty } from "./syncOpsDirty";

const UUID = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

describe("current database handle", () => {
  it("starts as VeltoDB and moves to a guest database and back", async () => {
    expect(currentDatabase()).toBe(mainDatabase());
    expect(mainDatabase().name).toBe(MAIN_DATABASE_NAME);

    const changes: string[] = [];
    const stop = onCurrentDatabaseChange((now, before) =>
      changes.push(`${before.name} -> ${now.name}`),
    );
    const guest = await createGuestDatabase();
    expect(guest.db.name).toMatch(new RegExp(`^${GUEST_DATABASE_PREFIX}${UUID}$`));
    expect(currentDatabase()).toBe(mainDatabase());

    guest.activate();
    expect(isCurrentDatabase(guest.db)).toBe(true);
    await guest.db.kv.put({ key: "settings", value: "guest" });
    expect(await mainDatabase().kv.get("settings")).toBeUndefined();

    await guest.dispose();
    stop();
    expect(currentDatabase()).toBe(mainDatabase());
    expect(changes).toEqual([
      `${MAIN_DATABASE_NAME} -> ${guest.db.name}`,
      `${guest.db.name} -> ${MAIN_DATABASE_NAME}`,
    ]);
    expect(await Dexie.getDatabaseNames()).not.toContain(guest.db.name);
    expect(() => guest.activate()).toThrow("Guest database already disposed");
  });

  it("leaves the current handle alone when disposing a guest that is not current", async () => {
    const first = await createGuestDatabase();
    const second = await createGuestDatabase();
    second.activate();
    await first.dispose();
    expect(currentDatabase()).toBe(second.db);
    await second.dispose();
    expect(currentDatabase()).toBe(mainDatabase());
  });
});

describe("sync-queue dirty flag", () => {
  it("is set at creation, by queue writes only, and consumed once", async () => {
    const db = new VeltoDB(`dirty-${Math.random()}`);
    expect(consumeSyncOpsDirty(db)).toBe(true);
    await db.open();
    // Opening marks the handle dirty again: another window may have queued work.
    expect(consumeSyncOpsDirty(db)).toBe(true);
    expect(consumeSyncOpsDirty(db)).toBe(false);

    await db.kv.put({ key: "settings", value: {} });
    await db.strokes.put({ id: "s1", targetId: "board:d1" });
    expect(consumeSyncOpsDirty(db)).toBe(false);

    await db.syncOps.put({ opId: "o1", documentId: "d1", collection: "strokes", entityId: "s1" });
    expect(consumeSyncOpsDirty(db)).toBe(true);
    expect(consumeSyncOpsDirty(db)).toBe(false);

    await db.syncOpsV2.where("documentId").equals("d1").delete();
    expect(await db.syncOpsV2.count()).toBe(0);
    expect(consumeSyncOpsDirty(db)).toBe(true);

    markSyncOpsDirty(db);
    expect(consumeSyncOpsDirty(db)).toBe(true);
    db.close();
  });

  it("marks every open handle of the same database after a queue write through one of them", async () => {
    const name = `dirty-pair-${Math.random()}`;
    const writer = new VeltoDB(name);
    const reader = new VeltoDB(name);
    const other = new VeltoDB(`dirty-other-${Math.random()}`);
    await Promise.all([writer.open(), reader.open(), other.open()]);
    for (const db of [writer, reader, other]) consumeSyncOpsDirty(db);

    await writer.syncOpsV2.put({ opId: "o1", documentId: "d1" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(consumeSyncOpsDirty(reader)).toBe(true);
    expect(consumeSyncOpsDirty(other)).toBe(false);
    for (const db of [writer, reader, other]) db.close();
  });

  it("treats a handle it has never seen as dirty", () => {
    expect(consumeSyncOpsDirty(new Dexie(`plain-${Math.random()}`))).toBe(true);
  });
});

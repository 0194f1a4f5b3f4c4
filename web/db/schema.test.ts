import "fake-indexeddb/auto";
import Dexie from "dexie";
import { describe, expect, it } from "vitest";
import { CURRENT_TABLES, SCHEMA_VERSIONS, VeltoDB } from "./schema";

describe("VeltoDB schema", () => {
  it("opens with the 18 current tables and binds syncOps to syncOpsV2", async () => {
    const db = new VeltoDB(`schema-${Math.random()}`);
    await db.open();
    expect(db.tables.map((t) => t.name).sort()).toEqual([...CURRENT_TABLES].sort());
    expect(db.syncOps).toBe(db.syncOpsV2);
    expect(db.verno).toBe(12);
    db.close();
  });

  it("upgrades a version-7 database: syncOps dropped, workspace-sync objects unseeded", async () => {
    const name = `upgrade-${Math.random()}`;
    const old = new Dexie(name);
    old.version(7).stores({
      strokes: "id, targetId, [targetId+layerId], cluster_id",
      kv: "key",
      syncOps: "opId, documentId, [collection+entityId]",
    });
    await old.open();
    await old.table("syncOps").put({ opId: "1", documentId: "d1" });
    await old.table("kv").bulkPut([
      { key: "workspace-sync:abc", value: { cursor: "c1", seeded: true } },
      { key: "workspace-sync:text", value: "kept" },
      { key: "settings", value: { settingsVersion: 11 } },
    ]);
    await old.table("strokes").put({ id: "s1", targetId: "board:d1" });
    old.close();

    const db = new VeltoDB(name);
    await db.open();
    expect(db.tables.some((t) => t.name === "syncOps")).toBe(false);
    expect(await db.syncOpsV2.count()).toBe(0);
    expect((await db.kv.get("workspace-sync:abc"))?.value).toEqual({ cursor: "c1", seeded: false });
    expect((await db.kv.get("workspace-sync:text"))?.value).toBe("kept");
    expect((await db.kv.get("settings"))?.value).toEqual({ settingsVersion: 11 });
    expect(await db.strokes.get("s1")).toEqual({ id: "s1", targetId: "board:d1" });
    db.close();
  });
});

describe("VeltoDB version ladder", () => {
  it("has the 13 steps in order, 6.1 between 6 and 7", () => {
    expect(SCHEMA_VERSIONS.map((step) => step.version)).toEqual([
      1, 2, 3, 4, 5, 6, 6.1, 7, 8, 9, 10, 11, 12,
    ]);
  });

  it.each(SCHEMA_VERSIONS.slice(0, -1).map((step) => step.version))(
    "a database left at version %s opens at 12 with its strokes and documents kept",
    async (version) => {
      const name = `ladder-${version}-${Math.random()}`;
      const old = new Dexie(name);
      for (const step of SCHEMA_VERSIONS.filter((s) => s.version <= version)) {
        old.version(step.version).stores(step.stores);
      }
      await old.open();
      await old.table("strokes").put({ id: "s1", targetId: "board:d1" });
      if (version >= 3) await old.table("documents").put({ id: "d1", folderId: null });
      old.close();

      const db = new VeltoDB(name);
      await db.open();
      expect(db.verno).toBe(12);
      expect(db.tables.map((t) => t.name).sort()).toEqual([...CURRENT_TABLES].sort());
      expect(await db.strokes.get("s1")).toEqual({ id: "s1", targetId: "board:d1" });
      if (version >= 3) expect(await db.documents.get("d1")).toEqual({ id: "d1", folderId: null });
      db.close();
    },
  );
});

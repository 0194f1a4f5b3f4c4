import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { withWorkspaceSyncLock } from "../core/workspaceSyncLock";
import type { VeltoDB } from "../db/schema";
import {
  compareSnapshotStrokes,
  formatSnapshotDelta,
  restoreWorkspaceSnapshot,
  type RestoreServices,
  type SnapshotRestoreError,
} from "./snapshotRestore";
import { listWorkspaceSnapshots, loadSnapshot, takeWorkspaceSnapshot } from "./snapshots";
import { BOARD, clock, putStrokes, workspaceDb, WS } from "./slices/testSupport/snapshots";

let db: VeltoDB;
let calls: string[];
let services: RestoreServices;
beforeEach(async () => {
  db = await workspaceDb();
  calls = [];
  services = {
    db: () => db,
    now: () => clock.now,
    flush: async () => {},
    afterRestore: async (id, scope) => void calls.push(`restored ${id} ${scope}`),
    afterRollback: async (id) => void calls.push(`rolled back ${id}`),
  };
});

const strokeIds = async () => ((await db.strokes.toArray()).map((s) => s.id) as string[]).sort();
const queued = () => db.syncOpsV2.toArray() as Promise<Record<string, unknown>[]>;

describe("restoring a workspace", () => {
  it("puts an erased stroke back after a safety snapshot of what was there", async () => {
    await putStrokes(db, 2);
    const milestone = await takeWorkspaceSnapshot(WS, "manual", "里程碑一");
    await db.strokes.delete("k1");
    await putStrokes(db, 1, 7);
    clock.now += 1000;
    const { safetySnapshot } = await restoreWorkspaceSnapshot(
      services,
      WS,
      milestone.id,
      "workspace",
    );
    expect(await strokeIds()).toEqual(["k0", "k1"]);
    const safety = await loadSnapshot(safetySnapshot);
    expect(safety.kind).toBe("safety");
    expect(safety.label).toBe("恢复前自动备份");
    expect(safety.payload.strokesByTarget[BOARD]!.map((s) => s.id).sort()).toEqual(["k0", "k7"]);
    const ops = (await queued()).map((op) => [op.collection, op.entityId, op.action]);
    expect(ops).toEqual(
      expect.arrayContaining([
        ["strokes", "k7", "delete"],
        ["strokes", "k1", "put"],
      ]),
    );
    expect(ops).toHaveLength(2);
    expect(calls).toEqual(["restored ws1 workspace"]);
    expect((await listWorkspaceSnapshots(WS)).map((m) => m.kind)).toEqual(["safety", "manual"]);
  });

  it("plans nothing for a stroke whose stored transcription is in its older form", async () => {
    const [row] = await putStrokes(db, 1);
    await db.strokes.put({ ...row!, transcription: { text: "x", strokeIds: ["k0", "k0"] } });
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    // The stored row keeps the older form; the snapshot holds the compacted one.
    expect((await db.strokes.get("k0"))!.transcription).toHaveProperty("strokeIds");
    await restoreWorkspaceSnapshot(services, WS, milestone.id, "workspace");
    expect(await queued()).toEqual([]);
    expect((await db.strokes.get("k0"))!.transcription).toHaveProperty("strokeIds");
  });

  it("keeps a cloud-only child cloud-only when its record is restored", async () => {
    await db.documents.update("doc1", { syncState: "cloud-only" });
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    await db.documents.update("doc1", { title: "改过的画布" });
    await restoreWorkspaceSnapshot(services, WS, milestone.id, "workspace");
    expect(await db.documents.get("doc1")).toMatchObject({
      title: "画布",
      syncState: "cloud-only",
    });
  });

  it.each([
    ["syncs", "synced", true],
    ["is kept on this device only", "local-only", false],
  ])(
    "queues what it wrote only when the workspace %s, a child it brings back included",
    async (_name, syncState, queues) => {
      await db.documents.update(WS, { syncState });
      await db.documents.put({
        id: "doc2",
        title: "第二块画布",
        kind: "board",
        parentWorkspaceId: WS,
        syncState,
        updatedAt: 10,
      });
      await putStrokes(db, 2);
      await db.strokes.put({ ...(await db.strokes.get("k0"))!, id: "m0", targetId: "board:doc2" });
      const milestone = await takeWorkspaceSnapshot(WS, "manual");
      await db.documents.delete("doc2");
      await db.strokes.bulkDelete(["k1", "m0"]);
      await putStrokes(db, 1, 7);
      clock.now += 1000;
      await restoreWorkspaceSnapshot(services, WS, milestone.id, "workspace");
      expect(await strokeIds()).toEqual(["k0", "k1", "m0"]);
      expect(await db.documents.get("doc2")).toMatchObject({ title: "第二块画布" });
      const ops = await queued();
      const wanted = [
        ["documents", "doc2", "doc2", "put"],
        ["strokes", "doc1", "k1", "put"],
        ["strokes", "doc1", "k7", "delete"],
        ["strokes", "doc2", "m0", "put"],
      ];
      expect(
        ops.map((op) => [op.collection, op.documentId, op.entityId, op.action]).sort(),
      ).toEqual(queues ? wanted : []);
      expect(new Set(ops.map((op) => op.timestamp)).size).toBeLessThanOrEqual(1);
      if (queues)
        expect(ops.find((op) => op.entityId === "k1")!.value).toHaveProperty("compactPoints");
    },
  );

  it("rolls back both written batches when aborted after the second", async () => {
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    await putStrokes(db, 250);
    const controller = new AbortController();
    const error = (await restoreWorkspaceSnapshot(
      services,
      WS,
      milestone.id,
      "workspace",
      undefined,
      {
        signal: controller.signal,
        onProgress: (p) => {
          if (p.collection === "strokes" && p.processed === 200) controller.abort();
        },
      },
    ).catch((e: unknown) => e)) as SnapshotRestoreError;
    expect(error.name).toBe("AbortError");
    expect(error.rollback).toBe("restored");
    expect(await db.strokes.count()).toBe(250);
    expect(calls).toEqual(["rolled back ws1"]);
    expect(await queued()).toEqual([]);
  });

  it("fails and rolls back when another page changes a row meanwhile", async () => {
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    await putStrokes(db, 150);
    const before = await db.strokes.toArray();
    let changed = false;
    const error = (await restoreWorkspaceSnapshot(
      services,
      WS,
      milestone.id,
      "workspace",
      undefined,
      {
        onProgress: () => {
          if (changed) return;
          changed = true;
          // The rows of the second batch, written by someone else after planning.
          void db.strokes.toCollection().modify({ updatedAt: 99 });
        },
      },
    ).catch((e: unknown) => e)) as SnapshotRestoreError;
    expect(error.message).toBe("恢复期间数据发生变化");
    expect(error.name).toBe("SnapshotRestoreError");
    expect(error.rollback).toBe("restored");
    const after = await db.strokes.toArray();
    expect(after).toHaveLength(150);
    // The first batch is back as it was; the rows the other page changed keep its change.
    const firstBatch = before.filter(
      (s) => !after.some((a) => a.id === s.id && a.updatedAt === 99),
    );
    expect(firstBatch).toHaveLength(100);
    for (const row of firstBatch) expect(after.find((a) => a.id === row.id)).toEqual(row);
  });

  it.each([
    ["alone in its key range", 0],
    ["among many rows of other surfaces", 400],
  ])("refuses a snapshot row whose id another surface holds, %s", async (_name, others) => {
    await putStrokes(db, 5);
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    await db.strokes.clear();
    const elsewhere = { ...(await putStrokes(db, 1, 2))[0]!, targetId: "board:elsewhere" };
    await db.strokes.put(elsewhere);
    const fillers = Array.from({ length: others }, (_, i) => ({
      ...elsewhere,
      id: `k1-${String(i).padStart(4, "0")}`,
    }));
    await db.strokes.bulkPut(fillers);
    await expect(restoreWorkspaceSnapshot(services, WS, milestone.id, "workspace")).rejects.toThrow(
      "快照记录与当前工作区之外的数据冲突",
    );
    expect(await db.strokes.get("k2")).toEqual(elsewhere);
    expect(await db.strokes.count()).toBe(1 + others);
  });

  it("fails the last check when a written row changed after its batch, and says what it kept", async () => {
    await putStrokes(db, 150);
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    await db.strokes.clear();
    const error = (await restoreWorkspaceSnapshot(
      services,
      WS,
      milestone.id,
      "workspace",
      undefined,
      {
        onProgress: (p) => {
          if (p.processed === 150) void db.strokes.update("k0", { updatedAt: 99 });
        },
      },
    ).catch((e: unknown) => e)) as SnapshotRestoreError;
    expect(error.message).toBe("恢复期间数据发生变化");
    expect(error.rollback).toBe("failed");
    // Every other written row is taken back; the one changed meanwhile keeps that change.
    expect(await db.strokes.toArray()).toEqual([
      expect.objectContaining({ id: "k0", updatedAt: 99 }),
    ]);
    expect(await queued()).toEqual([]);
  });

  it.each([
    ["no page", undefined],
    ["a page of another workspace", "board:elsewhere"],
    ["a malformed page", "pdf-page:doc1:02x"],
  ])("writes nothing, safety snapshot included, for %s", async (_name, target) => {
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    await putStrokes(db, 3);
    await expect(
      restoreWorkspaceSnapshot(services, WS, milestone.id, "page", target),
    ).rejects.toThrow("页面不属于此工作区");
    expect(await db.workspaceSnapshots.count()).toBe(1);
    expect(await db.strokes.count()).toBe(3);
  });

  it("restores one page and leaves the others", async () => {
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    await putStrokes(db, 2);
    await db.strokes.put({ ...(await db.strokes.get("k0"))!, id: "other", targetId: "board:ws1" });
    await restoreWorkspaceSnapshot(services, WS, milestone.id, "page", BOARD);
    expect(await strokeIds()).toEqual(["other"]);
  });

  it("holds the sync lock, so a sync run waits for it", async () => {
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    await putStrokes(db, 5);
    const order: string[] = [];
    const restore = restoreWorkspaceSnapshot(services, WS, milestone.id, "workspace").then(() =>
      order.push("restore"),
    );
    const sync = withWorkspaceSyncLock(undefined, async () => {
      order.push(`sync sees ${await db.strokes.count()} strokes`);
    });
    await Promise.all([restore, sync]);
    expect(order).toEqual(["restore", "sync sees 0 strokes"]);
  });

  it("refuses a second restore while one runs", async () => {
    const milestone = await takeWorkspaceSnapshot(WS, "manual");
    const first = restoreWorkspaceSnapshot(services, WS, milestone.id, "workspace");
    await expect(restoreWorkspaceSnapshot(services, WS, milestone.id, "workspace")).rejects.toThrow(
      "正在恢复快照",
    );
    await first;
  });
});

describe("showing differences", () => {
  const s = (id: string, x = 1) => ({ id, targetId: BOARD, points: [{ x, y: 0 }] });

  it("tells unchanged, added and removed strokes apart by content", () => {
    const same = s("a");
    const result = compareSnapshotStrokes(
      [same, { ...s("b"), points: [{ y: 0, x: 1 }] }, s("c", 2), s("new")],
      [same, s("b"), s("c", 3), s("gone")],
    );
    expect(result.unchangedIds).toEqual(["a", "b"]);
    expect(result.addedIds).toEqual(["c", "new"]);
    expect(result.removedStrokes.map((r) => r.id)).toEqual(["c", "gone"]);
  });

  it.each([
    [{ strokesDelta: 3, linksDelta: -1 }, "+3 笔迹 · -1 关联"],
    [{ strokesDelta: 0, notesDelta: 0, clipsDelta: 0, linksDelta: 0 }, "无变化"],
    [
      {
        linksDelta: 1,
        pageFramesDelta: -2,
        docRefsDelta: 4,
        clipsDelta: 1,
        notesDelta: -5,
        strokesDelta: 2,
      },
      "+2 笔迹 · -5 笔记 · +1 摘录 · +4 文档引用卡 · -2 PDF 页框 · +1 关联",
    ],
  ])("formats %j as %s", (summary, text) => {
    expect(formatSnapshotDelta(summary)).toBe(text);
  });
});

// The store and the engine together: a remote write never takes the place of
// an edit made here, even one made while the pull that carries it is held.
import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { reducedState } from "../../../tools/sync-server/accountSync";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import type { Row } from "../../db/schema";
import { CHILD, TARGET, WORKSPACE, freshStore } from "../../store/testSupport";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import type { TargetId } from "../../core/targetId";
import type { ContentItem } from "../../store/types";
import { flushPersistence, useVelStore } from "../../store/useVelStore";
import { makeSyncOp } from "./ops";
import { emptyWorkspaceSyncState, syncScopeHash, writeWorkspaceSyncState } from "./scope";
import { syncWorkspace } from "./syncRun";

let server: SyncServer;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
afterEach(() => {
  server.faults.clear();
  server.syncLogs.logOf("acct-1").ops.length = 0;
});

const settings = { serverUrl: "", authToken: "tok", accountId: "acct-1" };
const note = (content: string, updatedAt: number) => ({
  id: "n1",
  targetId: TARGET,
  x: 0,
  y: 0,
  width: 120,
  height: 80,
  content,
  collapsed: false,
  createdAt: 1,
  updatedAt,
});
const storeNote = () =>
  (useVelStore.getState().notesByTarget[TARGET] ?? []).find((n) => n.id === "n1");

/** A store with the workspace open and a scope already seeded and bootstrapped. */
async function openWorkspace() {
  settings.serverUrl = server.url;
  const { db } = await freshStore([WORKSPACE, CHILD]);
  await db.documents.bulkPut([WORKSPACE, CHILD] as unknown as Row[]);
  await writeWorkspaceSyncState(db, syncScopeHash(settings), {
    ...emptyWorkspaceSyncState(),
    seeded: true,
    metadataBootstrapped: true,
  });
  return db;
}

describe("remote merges into the store", () => {
  it("keeps B's note edit made while a pull with an older version is held, and sends it on", async () => {
    const db = await openWorkspace();
    useVelStore.getState().addNote(note("原文", 2));
    await flushPersistence();
    await syncWorkspace(settings, async () => {}, { db });

    // Another device's edit: newer than what B pushed, older than the edit B is about to make.
    const log = server.syncLogs.logOf("acct-1");
    const remoteTime = Date.now();
    log.ops.push({
      ...makeSyncOp("notes", CHILD.id, "n1", note("A 的旧版", remoteTime), remoteTime),
      cursor: log.headCursor + 1,
    } as never);
    server.faults.add({ path: "/api/sync/ops", method: "GET", delayMs: 400, times: 1 });
    const refresh = async () => {
      await useVelStore.getState().refreshWindowContent([TARGET], []);
    };
    const run = syncWorkspace(settings, refresh, { db });
    await new Promise((resolve) => setTimeout(resolve, 100));
    useVelStore.getState().updateNote(TARGET, "n1", { content: "B 的修改" });
    await run;
    await refresh();
    await flushPersistence();

    expect(storeNote()?.content).toBe("B 的修改");
    expect((await db.notes.get("n1"))?.content).toBe("B 的修改");
    await syncWorkspace(settings, refresh, { db });
    const onServer = reducedState(log.ops).notes?.n1 as { content?: string } | undefined;
    expect(onServer?.content).toBe("B 的修改");
    expect(await db.syncOpsV2.count()).toBe(0);
  });

  /** The stroke moved by dx, as a lasso drag leaves it. */
  const moved = (s: ContentItem, dx: number): ContentItem => {
    const points = (s.points as { x: number }[]).map((p) => ({ ...p, x: p.x + dx }));
    const box = s.bbox as { minX: number; maxX: number };
    return { ...s, points, bbox: { ...box, minX: box.minX + dx, maxX: box.maxX + dx } };
  };
  const storeStroke = (id: string) =>
    (useVelStore.getState().strokesByTarget[TARGET] ?? []).find((s) => s.id === id);
  const minX = (s: ContentItem | undefined) => (s?.bbox as { minX: number } | undefined)?.minX;

  it.each([
    { name: "a newer move from the other device is shown and stored", local: false, wins: 50 },
    {
      name: "a move made here while an older one is held stays and goes up",
      local: true,
      wins: 20,
    },
  ])("$name", async ({ local, wins }) => {
    const db = await openWorkspace();
    const drawn = makeStroke({
      id: `moved-${Number(local)}`,
      targetId: TARGET as TargetId,
      layerId: "base",
    }) as unknown as ContentItem;
    useVelStore.getState().addStroke(drawn, "base");
    await flushPersistence();
    await syncWorkspace(settings, async () => {}, { db });

    const log = server.syncLogs.logOf("acct-1");
    const remoteTime = Date.now();
    log.ops.push({
      ...makeSyncOp("strokes", CHILD.id, drawn.id, moved(drawn, 50), remoteTime),
      cursor: log.headCursor + 1,
    } as never);
    if (local) server.faults.add({ path: "/api/sync/ops", method: "GET", delayMs: 400 });
    const refresh = async () => {
      await useVelStore.getState().refreshWindowContent([TARGET], []);
    };
    const run = syncWorkspace(settings, refresh, { db });
    if (local) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const shown = storeStroke(drawn.id)!;
      expect(
        useVelStore.getState().transformSelection(TARGET, { strokes: [moved(shown, 20)] }),
      ).toBe(true);
    }
    await run;
    await refresh();
    await flushPersistence();
    await syncWorkspace(settings, refresh, { db });

    const origin = minX(drawn)!;
    expect(minX(storeStroke(drawn.id))).toBe(origin + wins);
    expect(minX((await db.strokes.get(drawn.id)) as ContentItem)).toBe(origin + wins);
    const onServer = reducedState(log.ops).strokes?.[drawn.id] as ContentItem | undefined;
    expect(minX(onServer)).toBe(origin + wins);
    expect(await db.syncOpsV2.count()).toBe(0);
  });
});

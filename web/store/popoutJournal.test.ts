import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { JOURNAL_QUOTA_MESSAGE, POPOUT_KEY_PREFIX } from "./persistence";
import { makeOp } from "../sync/model/ops";
import { TARGET, freshStore, stroke, type Counted } from "./testSupport";
import { storePersistence } from "./services";
import { useVelStore } from "./useVelStore";
import { replayPopoutJournal } from "./popoutJournal";

const store = () => useVelStore.getState();
const KEY = POPOUT_KEY_PREFIX + "p1";

function memoryStorage(): Storage {
  const data = new Map<string, string>();
  const storage = {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
    key: () => null,
    length: 0,
  };
  return storage as Storage;
}

let ctx: Counted;
let storage: Storage;
const strokeRowWrites = () =>
  ctx.writes
    .filter((w) => w.table === "strokes" && w.type === "put")
    .reduce((n, w) => n + w.count, 0);

beforeEach(async () => {
  ctx = await freshStore();
  storage = memoryStorage();
  globalThis.localStorage = storage;
  storePersistence().configurePopoutVelCheckpoint(`p1`);
});

describe("pop-out journal", () => {
  it("writes a checkpointed revision once when the main window replays before the pop-out flushes", async () => {
    store().addStroke(stroke());
    await storePersistence().flushPersistence();
    const before = strokeRowWrites();
    const b = stroke();
    store().addStroke(b);
    storePersistence().recordToolWheel({ slots: ["gel"] });
    expect(storePersistence().checkpointPopoutVel()).toBe(true);
    const journal = JSON.parse(storage.getItem(KEY)!);
    expect(journal.batches.map((x: { revision: number }) => x.revision)).toEqual([2]);

    const replay = await replayPopoutJournal("p1", { db: ctx.db, storage });
    expect([...replay.targets]).toEqual([[TARGET, "doc1"]]);
    expect(storage.getItem(KEY)).toBeNull();
    expect(await ctx.db.strokes.get(b.id)).toBeTruthy();
    expect(strokeRowWrites()).toBe(before + 1);

    await storePersistence().flushPersistence();
    expect(strokeRowWrites()).toBe(before + 1);
    // Settings and the wheel are not in the journal, so the skipped batch still writes them.
    expect((await ctx.db.kv.get("last-active-tool-wheel"))?.value).toEqual({ slots: ["gel"] });
  });

  it("a replay after the pop-out's own flush changes no row but reports the targets", async () => {
    store().addStroke(stroke());
    storePersistence().checkpointPopoutVel();
    await storePersistence().flushPersistence();
    const before = ctx.writes.length;
    const replay = await replayPopoutJournal("p1", { db: ctx.db, storage });
    expect([...replay.targets.keys()]).toEqual([TARGET]);
    const rowWrites = ctx.writes.slice(before).filter((w) => w.table !== "kv" || w.type !== "put");
    expect(rowWrites).toEqual([]);
  });

  it("edits made after a replayed checkpoint are still written by the next flush", async () => {
    store().addStroke(stroke());
    storePersistence().checkpointPopoutVel();
    const journalled = JSON.parse(storage.getItem(KEY)!).batches[0].revision as number;
    await replayPopoutJournal("p1", { db: ctx.db, storage });
    const late = stroke();
    store().addStroke(late);
    await storePersistence().flushPersistence();
    expect(await ctx.db.strokes.get(late.id)).toBeTruthy();
    expect((await ctx.db.kv.get(KEY))?.value).toMatchObject({ revision: journalled + 1 });
  });

  it("reports a journal that storage refuses for lack of space", () => {
    store().addStroke(stroke());
    storage.setItem = () => {
      throw Object.assign(new Error("full"), { name: "QuotaExceededError" });
    };
    expect(storePersistence().checkpointPopoutVel()).toBe(false);
    expect(store().persistenceError).toBe(JOURNAL_QUOTA_MESSAGE);
  });

  it("keeps a newer journal written during the replay", async () => {
    store().addStroke(stroke());
    storePersistence().checkpointPopoutVel();
    const replaying = replayPopoutJournal("p1", { db: ctx.db, storage });
    storage.setItem(KEY, JSON.stringify({ writerId: "w", batches: [] }));
    await replaying;
    expect(storage.getItem(KEY)).toContain('"writerId":"w"');
  });

  it("skips invalid operations and older puts, and drops a journal of the wrong shape", async () => {
    const current = stroke({ updatedAt: 5000 });
    await ctx.db.strokes.put(current);
    const newerQueued = makeOp("strokes", "doc1", current.id, current, 5000);
    await ctx.db.syncOpsV2.put(newerQueued as never);
    const older = makeOp("strokes", "doc1", current.id, { ...current, dirty: true }, 10);
    const wrongId = makeOp("notes", "doc1", "n1", { id: "n2", targetId: TARGET });
    const notePatch = { ...makeOp("notes", "doc1", "n3", { id: "n3" }), action: "patch" };
    storage.setItem(
      KEY,
      JSON.stringify({
        writerId: "w",
        batches: [{ revision: 1, ops: [older, wrongId, notePatch], targetIds: [] }],
      }),
    );
    await replayPopoutJournal("p1", { db: ctx.db, storage });
    expect((await ctx.db.strokes.get(current.id))?.dirty).toBe(false);
    expect(await ctx.db.notes.count()).toBe(0);
    expect(await ctx.db.syncOpsV2.count()).toBe(1);

    storage.setItem(KEY, JSON.stringify({ writerId: 7, batches: "x" }));
    await replayPopoutJournal("p1", { db: ctx.db, storage });
    expect(storage.getItem(KEY)).toBeNull();
  });
});

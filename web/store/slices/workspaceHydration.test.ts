import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { freshStore, sleep, stroke, type Counted } from "../testSupport";
import { flushPersistence } from "../useVelStore";
import { libraryRecord, store } from "./testSupport/workspace";

let ctx: Counted;
const IDS = ["A", "B", "C", "D"];
beforeEach(async () => {
  const roots = IDS.map((id) => libraryRecord(id));
  ctx = await freshStore(roots);
  await ctx.db.documents.bulkPut(roots);
});

const surface = (id: string) => `board:${id}`;

describe("which workspaces stay in memory", () => {
  it("keeps three while the extra one is active or pinned, and evicts the least recently requested spare one, its stroke flushed first", async () => {
    const kept = stroke({ targetId: surface("A") });
    await ctx.db.strokes.put(kept);
    store().setActiveWorkspaceId("A");
    await store().hydrateWorkspace("A");
    const release = store().pinWorkspace("B");
    await store().hydrateWorkspace("B");
    await store().hydrateWorkspace("C");
    expect(store().hydratedWorkspaceIds).toEqual(["A", "B", "C"]);
    expect(store().strokesByTarget[surface("A")]).toEqual([kept]);

    const drawn = stroke({ targetId: surface("C") });
    expect(store().addStroke(drawn)).toBe(true);
    await sleep(10);
    expect(await ctx.db.strokes.get(drawn.id)).toBeUndefined();
    await store().hydrateWorkspace("D");
    expect(store().hydratedWorkspaceIds).toEqual(["A", "B", "D"]);
    expect(surface("C") in store().strokesByTarget).toBe(false);
    expect(await ctx.db.strokes.get(drawn.id)).toMatchObject({ id: drawn.id });

    // Once released, the pinned workspace is the least recently requested spare one.
    release();
    await sleep(20);
    expect(store().hydratedWorkspaceIds).toEqual(["A", "D"]);
  });

  it("puts stored strokes in front of two drawn before the first load, and undo still takes the last one drawn", async () => {
    const stored = [1, 2, 3].map((n) => stroke({ targetId: surface("A"), createdAt: n }));
    await ctx.db.strokes.bulkPut(stored);
    const first = stroke({ targetId: surface("A") });
    const second = stroke({ targetId: surface("A") });
    store().addStroke(first);
    store().addStroke(second);
    await store().hydrateWorkspace("A");
    const ids = () => store().strokesByTarget[surface("A")]!.map((s) => s.id);
    expect(ids()).toEqual([...stored.map((s) => s.id), first.id, second.id]);
    expect(store().undo(surface("A"))).toBe(true);
    expect(ids()).toEqual([...stored.map((s) => s.id), first.id]);
    expect(store().redo(surface("A"))).toBe(true);
    expect(ids()).toEqual([...stored.map((s) => s.id), first.id, second.id]);
  });

  it("re-reads a hydrated workspace when forced: another window's row joins and the surface's history goes", async () => {
    await store().hydrateWorkspace("A");
    const mine = stroke({ targetId: surface("A") });
    store().addStroke(mine);
    await flushPersistence();
    const theirs = stroke({ targetId: surface("A"), createdAt: 1 });
    await ctx.db.strokes.put(theirs);
    await store().hydrateWorkspace("A");
    expect(store().strokesByTarget[surface("A")]!.map((s) => s.id)).toEqual([mine.id]);
    await store().hydrateWorkspace("A", { force: true });
    expect(store().strokesByTarget[surface("A")]!.map((s) => s.id)).toEqual([theirs.id, mine.id]);
    expect(store().undoByTarget[surface("A")]).toBeUndefined();
  });
});

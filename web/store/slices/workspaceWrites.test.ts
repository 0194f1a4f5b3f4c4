import "fake-indexeddb/auto";
import { describe, expect, it, beforeEach } from "vitest";
import { VeltoDB } from "../../db/schema";
import { configureStoreServices } from "../services";
import { freshStore, published, type Counted } from "../testSupport";
import { useVelStore } from "../useVelStore";
import { READING_STATE_DELAY_MS, WORKSPACE_SWITCHED, mergeReadingState } from "./workspaceWrites";
import {
  childOf,
  docOf,
  importPdf,
  libraryRecord,
  store,
  useManualClock,
} from "./testSupport/workspace";

let ctx: Counted;
beforeEach(async () => {
  ctx = await freshStore([]);
});

describe("the write queue", () => {
  it("fails a job queued before the database was switched, and goes on with later jobs", async () => {
    let release!: () => void;
    let started!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const running = new Promise<void>((resolve) => (started = resolve));
    const first = store().enqueueWorkspaceWrite(() => {
      started();
      return gate;
    });
    const second = store().enqueueWorkspaceWrite(async () => "ran");
    await running;
    const guest = new VeltoDB(`guest-${Math.random()}`);
    configureStoreServices({ db: () => guest });
    const third = store().enqueueWorkspaceWrite(async () => "ran on the guest database");
    const failure = second.then(
      () => null,
      (err: unknown) => err,
    );
    release();
    await first;
    expect(await failure).toMatchObject({ name: "AbortError", message: WORKSPACE_SWITCHED });
    expect(store().persistenceError).toBe(WORKSPACE_SWITCHED);
    await expect(third).resolves.toBe("ran on the guest database");
    configureStoreServices({ db: () => ctx.db });
  });

  it("writes nothing for a change that repeats the current values", async () => {
    const doc = libraryRecord("w1", "board", { updatedAt: 5 });
    await ctx.db.documents.put(doc);
    useVelStore.setState({ documents: [doc] });
    const before = ctx.transactions.length;
    await store().updateDocument("w1", { title: doc.title, pinned: false });
    await store().waitForWorkspaceWrites();
    expect(docOf("w1")).toBe(doc);
    expect(ctx.transactions.length).toBe(before);
  });

  it("announces a written workspace to the other windows once per transaction", async () => {
    const root = await importPdf();
    const announced = published.filter((m) => m.type === "workspace-state-updated");
    expect(announced.every((m) => m.workspaceId === root.id)).toBe(true);
    // One import writes root and child in one transaction: one message for it.
    const count = announced.length;
    await store().updateDocument(root.id, { title: "新名字" });
    expect(published.filter((m) => m.type === "workspace-state-updated")).toHaveLength(count + 1);
  });
});

describe("reading state", () => {
  it("writes ten changes within 100 ms once, 180 ms after the last", async () => {
    const root = await importPdf();
    const child = childOf(root.id)!;
    const clock = useManualClock();
    await ctx.db.syncOpsV2.clear();
    // Document writes open one transaction over the documents and the sync queue.
    const documentWrites = () =>
      ctx.transactions.filter((t) => t.includes("documents") && t.includes("syncOpsV2")).length;
    const before = documentWrites();
    for (let page = 2; page <= 11; page++) {
      if (page > 2) clock.advance(10);
      store().patchReadingState(child.id, { page });
    }
    expect((docOf(child.id).readingState as { page: number }).page).toBe(11);
    clock.advance(READING_STATE_DELAY_MS - 1);
    await new Promise((r) => setTimeout(r, 20));
    expect(documentWrites()).toBe(before);
    clock.advance(1);
    await store().waitForWorkspaceWrites();
    const row = await ctx.db.documents.get(child.id);
    expect((row?.readingState as { page: number }).page).toBe(11);
    expect(documentWrites()).toBe(before + 1);
    // A page turned in a PDF child reaches the other devices.
    expect((await ctx.db.syncOpsV2.toArray()).map((op) => op.entityId)).toEqual([child.id]);
  });

  it.each([
    ["a page", { page: 4 }, 0],
    ["the margin", { marginPx: 40 }, 1],
  ])("syncs %s of a workspace root only when it is the margin", async (_name, patch, ops) => {
    const root = await importPdf();
    await ctx.db.syncOpsV2.clear();
    const before = (await ctx.db.documents.get(root.id))!.updatedAt;
    store().patchReadingState(root.id, patch);
    await store().waitForWorkspaceWrites();
    expect(await ctx.db.syncOpsV2.count()).toBe(ops);
    const after = (await ctx.db.documents.get(root.id))!;
    expect(after.readingState).toMatchObject(patch);
    expect(after.updatedAt === before).toBe(ops === 0);
  });

  it.each([
    [{ marginPx: 999 }, { marginPx: 320 }],
    [{ marginPx: "wide" }, { marginPx: 0 }],
    [
      { pageScratchpadCameras: { "3": { x: 1 } } },
      { pageScratchpadCameras: { "2": {}, "3": { x: 1 } } },
    ],
  ])("merges %j into a reading state as %j", (patch, expected) => {
    expect(mergeReadingState({ page: 1, pageScratchpadCameras: { "2": {} } }, patch)).toMatchObject(
      expected,
    );
  });
});

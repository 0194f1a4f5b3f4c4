import "fake-indexeddb/auto";
import { createHash } from "node:crypto";
import { beforeEach, describe, expect, it } from "vitest";
import { useCollabStore } from "../collab/model/useCollabStore";
import type { VeltoDB } from "../db/schema";
import { FLUSH_DELAY_MS } from "./persistence";
import type { SyncOp } from "../sync/model/ops";
import { TARGET, freshStore, published, sleep, stroke, type Counted } from "./testSupport";
import { storePersistence } from "./services";
import { useVelStore } from "./useVelStore";

const store = () => useVelStore.getState();
const queued = async (db: VeltoDB) => (await db.syncOpsV2.toArray()) as unknown as SyncOp[];
const strokeWrites = (c: Counted) => c.transactions.filter((t) => t.includes("strokes"));

describe("the flush", () => {
  let ctx: Counted;
  beforeEach(async () => {
    ctx = await freshStore();
  });

  it("writes ten strokes drawn within 50 ms in one transaction with ten queued puts", async () => {
    for (let i = 0; i < 10; i++) {
      store().addStroke(stroke());
      await sleep(4);
    }
    expect(strokeWrites(ctx)).toHaveLength(0);
    await sleep(FLUSH_DELAY_MS + 60);
    expect(strokeWrites(ctx)).toHaveLength(1);
    expect(strokeWrites(ctx)[0]).toEqual(expect.arrayContaining(["strokes", "syncOpsV2", "kv"]));
    expect(await ctx.db.strokes.count()).toBe(10);
    const ops = await queued(ctx.db);
    expect(ops).toHaveLength(10);
    expect(ops.every((op) => op.action === "put" && op.documentId === "doc1")).toBe(true);
    expect(storePersistence().hasPendingPersistence()).toBe(false);
  });

  it("a stroke added then erased before the flush leaves one delete and no row", async () => {
    const s = stroke();
    store().addStroke(s);
    store().eraseStrokeIds(TARGET, [s.id]);
    await storePersistence().flushPersistence();
    expect(await ctx.db.strokes.count()).toBe(0);
    const ops = await queued(ctx.db);
    expect(ops.map((op) => [op.action, op.entityId])).toEqual([["delete", s.id]]);
  });

  it("a transcription-only edit queues a patch with the metadata fields", async () => {
    const s = stroke();
    store().addStroke(s);
    await storePersistence().flushPersistence();
    await ctx.db.syncOpsV2.clear();
    const placed = store().strokesByTarget[TARGET]![0]!;
    expect(
      store().saveLocalTranscription([placed], { clusterId: "k1", updatedAt: 5000, text: "x+1" }),
    ).toBe(true);
    expect(store().undoByTarget[TARGET]).toHaveLength(1);
    await storePersistence().flushPersistence();
    const [op] = await queued(ctx.db);
    expect(op?.action).toBe("patch");
    expect(op?.value).toEqual({
      id: s.id,
      targetId: TARGET,
      updatedAt: 5000,
      cluster_id: "k1",
      dirty: false,
      transcription: { text: "x+1" },
    });
    expect((await ctx.db.strokes.get(s.id))?.cluster_id).toBe("k1");
  });

  it("a flush that fails on a closed database merges back; the next writes old and new, newer winning", async () => {
    const a = stroke();
    const b = stroke();
    store().addStroke(a);
    store().addStroke(b);
    ctx.db.close();
    await expect(storePersistence().flushPersistence()).rejects.toThrow();
    expect(storePersistence().hasPendingPersistence()).toBe(true);
    expect(store().persistenceError).toMatch(/closed/i);

    await ctx.db.open();
    const newer = { ...store().strokesByTarget[TARGET]![1]!, dirty: true, updatedAt: 9999 };
    store().replaceStrokeWithSlices(TARGET, b.id, [
      { ...newer, brush: { kind: "gel", color: "#A34239" } },
    ]);
    const c = stroke();
    store().addStroke(c);
    await storePersistence().flushPersistence();
    expect(store().persistenceError).toBeNull();
    const rows = await ctx.db.strokes.toArray();
    expect(rows.map((r) => r.id).sort()).toEqual([a.id, b.id, c.id].sort());
    expect((await ctx.db.strokes.get(b.id))?.brush).toEqual({ kind: "gel", color: "#A34239" });
    const ops = await queued(ctx.db);
    expect(ops).toHaveLength(3);
    expect((ops.find((op) => op.entityId === b.id)?.value as { brush?: unknown })?.brush).toEqual({
      kind: "gel",
      color: "#A34239",
    });
  });

  it("writes strokes at once while a room is connected for their workspace", async () => {
    useCollabStore.setState({ mode: "owner", connectionStatus: "connected", workspaceId: "ws1" });
    store().addStroke(stroke());
    await sleep(20);
    expect(strokeWrites(ctx)).toHaveLength(1);
    expect(await ctx.db.strokes.count()).toBe(1);
  });

  it("keeps the 80 ms delay for a room of another workspace", async () => {
    useCollabStore.setState({ mode: "owner", connectionStatus: "connected", workspaceId: "other" });
    store().addStroke(stroke());
    await sleep(20);
    expect(strokeWrites(ctx)).toHaveLength(0);
    await storePersistence().flushPersistence();
  });

  it("moves a pasted data-URL image into the blob table under its SHA-256", async () => {
    const bytes = Buffer.from("\x89PNG\r\n\x1a\n fake image body");
    const url = `data:IMAGE/PNG;base64,${bytes.toString("base64")}`;
    expect(store().addImage({ id: "i1", targetId: TARGET, imageDataUrl: url, createdAt: 1 })).toBe(
      true,
    );
    await storePersistence().flushPersistence();
    const sha = createHash("sha256").update(bytes).digest("hex");
    const row = await ctx.db.images.get("i1");
    expect(row).toMatchObject({ imageSha256: sha, imageMime: "image/png", imageDataUrl: "" });
    expect(row?.imageBytes).toBe(bytes.byteLength);
    const blob = (await ctx.db.blobs.get(sha))?.blob as Blob;
    expect(Buffer.from(await blob.arrayBuffer()).equals(bytes)).toBe(true);
    expect(blob.type).toBe("image/png");
    const [op] = await queued(ctx.db);
    expect(op?.value).toMatchObject({ imageSha256: sha, imageDataUrl: "" });
  });

  it("announces each written surface and new clip once the transaction committed", async () => {
    store().addClipCard({ id: "c9", targetId: TARGET, sourceDocId: "pdf1", sourcePage: 2 });
    expect(published).toEqual([]);
    await storePersistence().flushPersistence();
    expect(published).toEqual(
      expect.arrayContaining([
        expect.objectContaining({
          type: "vel-target-updated",
          workspaceId: "ws1",
          targetId: TARGET,
          docId: "doc1",
        }),
        expect.objectContaining({
          type: "pdf-clip-created",
          clipId: "c9",
          sourceDocId: "pdf1",
          pageNumber: 2,
        }),
        { type: "spatial-links-updated", workspaceId: "ws1" },
      ]),
    );
    expect(await ctx.db.spatialLinks.get("clip-link:c9")).toBeTruthy();
  });
});

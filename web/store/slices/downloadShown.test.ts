import "fake-indexeddb/auto";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { EditSession, isStrokeHidden, registerEditSession } from "../../canvas/model/editSession";
import type { Row } from "../../db/schema";
import { createSyncClient } from "../../sync/model/client";
import {
  emptyWorkspaceSyncState,
  syncScopeHash,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "../../sync/model/scope";
import { registerSyncSeams, type RemoteBatch } from "../../sync/model/seams";
import { ensureWorkspaceSynced } from "../../sync/model/workspaceDownload";
import { freshStore, stroke, type Counted } from "../testSupport";
import type { StoreDocument } from "../types";
import { flushPersistence, useVelStore } from "../useVelStore";

const store = () => useVelStore.getState();
const WS: StoreDocument = { id: "ws1", title: "工作区", kind: "board", syncState: "synced" };
const BOARD = "board:ws1";
const settings = () => ({ serverUrl: server.url, authToken: "tok", accountId: "acct-1" });

const note = (content: string, updatedAt: number) => ({
  id: "n1",
  targetId: BOARD,
  layerId: "tool:text",
  content,
  x: 0,
  y: 0,
  width: 10,
  height: 10,
  collapsed: false,
  createdAt: 1,
  updatedAt,
});

let server: SyncServer;
let ctx: Counted;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());

beforeEach(async () => {
  ctx = await freshStore([WS]);
  await ctx.db.documents.put(WS as unknown as Row);
  const scope = syncScopeHash(settings());
  await writeWorkspaceSyncState(ctx.db, scope, {
    ...emptyWorkspaceSyncState(),
    metadataBootstrapped: true,
    cursor: 10,
  });
  // The bootstrap listed the workspace: this device must download it.
  await ctx.db.syncVersions.put({
    key: syncVersionKey(scope, "documents", "ws1"),
    timestamp: 1,
    opId: "op",
    documentId: "ws1",
    deleted: false,
  } as unknown as Row);
});

describe("a workspace download seen from the open workspace", () => {
  it("shows each batch before it is written, keeps the note edited here, and fades the new strokes in", async () => {
    store().setActiveWorkspaceId("ws1");
    expect(store().addNote(note("本地", 2))).toBe(true);
    await flushPersistence();
    await store().hydrateWorkspace("ws1");
    // Edited again and not yet written when the download starts.
    store().updateNote(BOARD, "n1", { content: "本地改过" });

    const gel = {
      id: "gel",
      name: "gel",
      kind: "gel",
      color: "#202124",
      size: 2,
      opacity: 1,
      smoothing: 0,
    };
    const incoming = [1, 2].map(() => stroke({ targetId: BOARD, layerId: "tool:gel", brush: gel }));
    server.workspaces.fixtures.set("ws1", {
      stream: [
        { type: "meta", workspaceId: "ws1", documentIds: ["ws1"], cursor: 10, snapshotCursor: 10 },
        {
          type: "batch",
          collection: "notes",
          items: [note("服务器", 9)],
          // Older than the edit here, as a pull page held back on its way would be.
          versions: { n1: { documentId: "ws1", timestamp: 5, opId: "op-n1" } },
        },
        { type: "batch", collection: "strokes", items: incoming },
        { type: "done", cursor: 10, snapshotCursor: 10, deltaIncluded: true },
      ],
    });

    const session = new EditSession(() => (store().strokesByTarget[BOARD] ?? []).map((s) => s.id));
    const unregister = registerEditSession(session, [BOARD]);
    const seen: { shown: string[]; onDisk: Promise<unknown>[]; hidden: boolean[] }[] = [];
    const sink = {
      begin: (id: string) => store().beginRemoteWorkspaceBatches(id),
      finish: (id: string) => store().finishRemoteWorkspaceBatches(id),
      hasUnsavedEdit: (id: string, c: string, e: string) =>
        store().hasUnflushedWorkspaceEdit(id, c, e),
      apply(id: string, batch: RemoteBatch) {
        store().applyRemoteWorkspaceBatch(id, batch);
        if (batch.collection !== "strokes") return;
        const shown = (store().strokesByTarget[BOARD] ?? []).map((s) => s.id);
        // Read inside the write's transaction before its puts: what the disk holds now.
        const onDisk = incoming.map((s) => ctx.db.strokes.get(s.id));
        seen.push({
          shown,
          onDisk,
          hidden: incoming.map((s) => isStrokeHidden(session.getState(), s.id)),
        });
      },
    };
    registerSyncSeams({ remoteWorkspaceBatches: sink });
    try {
      const context = {
        client: createSyncClient(settings()),
        db: ctx.db,
        scope: syncScopeHash(settings()),
        accountId: "acct-1",
      };
      expect(await ensureWorkspaceSynced(context, "ws1")).toBe("ready");
    } finally {
      registerSyncSeams({ remoteWorkspaceBatches: undefined });
      unregister();
    }

    expect(seen).toHaveLength(1);
    expect(seen[0]!.shown).toEqual(incoming.map((s) => s.id));
    expect(await Promise.all(seen[0]!.onDisk)).toEqual([undefined, undefined]);
    expect(seen[0]!.hidden).toEqual([true, true]);
    expect(await ctx.db.strokes.count()).toBe(2);
    expect(session.getState()).toMatchObject({
      phase: "FADE_IN_NEW",
      newStrokeIds: new Set(incoming.map((s) => s.id)),
    });

    expect(store().notesByTarget[BOARD]).toEqual([
      expect.objectContaining({ content: "本地改过" }),
    ]);
    await flushPersistence();
    expect(await ctx.db.notes.get("n1")).toMatchObject({ content: "本地改过" });
    // The local edit is queued, so it reaches the other device.
    const queued = await ctx.db.syncOpsV2
      .where("[collection+entityId]")
      .equals(["notes", "n1"])
      .toArray();
    expect(queued.at(-1)).toMatchObject({ action: "put", value: { content: "本地改过" } });
  });
});

import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../tools/sync-server/server";
import { diskSnapshotClient } from "../sync/model/diskSnapshotClient";
import { WORKSPACE_SYNC_ACCOUNT_KEY } from "../sync/model/scope";
import type { VeltoDB } from "../db/schema";
import { kvKey } from "../db/keys";
import {
  deleteWorkspaceSnapshot,
  listWorkspaceSnapshots,
  loadSnapshotForPreview,
  noteWorkspaceEdit,
  syncWorkspaceDiskSnapshots,
  takeWorkspaceSnapshot,
} from "./snapshots";
import type { DiskSnapshotClient } from "./snapshots";
import {
  BOARD,
  clock,
  memoryServer,
  putStrokes,
  settle,
  workspaceDb,
  WS,
} from "./slices/testSupport/snapshots";

let db: VeltoDB;
beforeEach(async () => {
  clock.now = 1_700_000_000_000;
  db = await workspaceDb();
});

const rowsOf = async () =>
  (await db.workspaceSnapshots.where("workspaceId").equals(WS).toArray()) as Record<
    string,
    unknown
  >[];

async function edit(times: number) {
  for (let i = 0; i < times; i++) {
    await putStrokes(db, 1, Math.floor(Math.random() * 1e9));
    noteWorkspaceEdit(WS);
  }
  await settle();
}

describe("automatic snapshots", () => {
  it("come after 12 edits and at most once per 180 s", async () => {
    await edit(11);
    expect(await rowsOf()).toHaveLength(0);
    await edit(1);
    expect((await rowsOf()).map((r) => r.kind)).toEqual(["auto"]);
    clock.now += 60_000;
    await edit(20);
    expect(await rowsOf()).toHaveLength(1);
    clock.now += 121_000;
    await edit(1);
    expect(await rowsOf()).toHaveLength(2);
  });

  it("return the newest snapshot when nothing changed", async () => {
    await putStrokes(db, 2);
    const first = await takeWorkspaceSnapshot(WS, "auto");
    clock.now += 1;
    const again = await takeWorkspaceSnapshot(WS, "auto");
    expect(again.id).toBe(first.id);
    expect(await rowsOf()).toHaveLength(1);
  });

  it("keep every milestone and the 40 newest others", async () => {
    const autos = Array.from({ length: 41 }, (_, i) => ({
      id: `auto-${String(i).padStart(2, "0")}`,
      workspaceId: WS,
      kind: "auto",
      label: "自动快照",
      createdAt: 1000 + i,
      summary: {},
      payload: { rootDoc: { id: WS }, childDocs: [], spatialLinks: [], strokesByTarget: {} },
    }));
    const manual = ["m1", "m2"].map((id, i) => ({
      ...autos[0]!,
      id,
      kind: "manual",
      createdAt: 10 + i,
    }));
    await db.workspaceSnapshots.bulkPut([...autos, ...manual]);
    await putStrokes(db, 1);
    await takeWorkspaceSnapshot(WS, "auto");
    const ids = (await listWorkspaceSnapshots(WS)).map((m) => m.id);
    expect(ids).toHaveLength(42);
    expect(ids).not.toContain("auto-00");
    expect(ids).not.toContain("auto-01");
    expect(ids).toEqual(expect.arrayContaining(["m1", "m2", "auto-02", "auto-40"]));
    // Automatic ones were dropped without a pending server deletion.
    expect(await db.kv.get(kvKey.snapshotDelete("auto-00"))).toBeUndefined();
  });
});

describe("payload storage", () => {
  it.each([
    [70_000, "payloadGzip"],
    [60_000, "payload"],
  ])("stores a payload with a %i-character note as %s", async (chars, field) => {
    await db.notes.put({
      id: "n1",
      targetId: BOARD,
      text: "页".repeat(1) + "x".repeat(chars),
      createdAt: 1,
    });
    const taken = await takeWorkspaceSnapshot(WS, "manual", "大");
    const row = (await db.workspaceSnapshots.get(taken.id))!;
    expect(Object.keys(row)).toContain(field);
    expect(Object.keys(row)).not.toContain(field === "payload" ? "payloadGzip" : "payload");
    if (field === "payloadGzip") {
      const dir = await mkdtemp(path.join(tmpdir(), "velto-gz-"));
      try {
        const file = path.join(dir, "payload.gz");
        await writeFile(file, row.payloadGzip as Uint8Array);
        const text = execFileSync("gzip", ["-dc", file], { encoding: "utf8", maxBuffer: 1 << 24 });
        expect(JSON.parse(text)).toEqual(taken.payload);
      } finally {
        await rm(dir, { recursive: true, force: true });
      }
    }
  });

  it("keeps a data-URL image once as media, shows it in previews and collects it when unused", async () => {
    const url = "data:image/png;base64,iVBORw0KGgo=";
    await db.clips.bulkPut([
      { id: "c1", targetId: BOARD, imageDataUrl: url },
      { id: "c2", targetId: BOARD, imageDataUrl: url },
    ]);
    const taken = await takeWorkspaceSnapshot(WS, "manual");
    const clips = taken.payload.clipsByTarget[BOARD]!;
    expect(clips.map((c) => c.imageDataUrl)).toEqual(["", ""]);
    const hash = clips[0]!.imageBlobHash as string;
    expect(hash).toMatch(/^[0-9a-f]{64}$/);
    expect((await db.kv.get(kvKey.snapshotMedia(hash)))?.value).toBe(url);
    await db.clips.clear();
    const preview = await loadSnapshotForPreview(taken);
    expect(preview.payload.clipsByTarget[BOARD]!.map((c) => c.imageDataUrl)).toEqual([url, url]);
    await deleteWorkspaceSnapshot(taken.id);
    await new Promise((r) => setTimeout(r, 250));
    expect(await db.kv.get(kvKey.snapshotMedia(hash))).toBeUndefined();
  });
});

describe("server copies", () => {
  it("uploads milestones, deletes a deleted one on the server, and a 404 clears the pending deletion", async () => {
    const server = memoryServer();
    db = await workspaceDb(server.client);
    await putStrokes(db, 1);
    const milestone = await takeWorkspaceSnapshot(WS, "manual", "里程碑一");
    await syncWorkspaceDiskSnapshots(WS);
    expect(server.stored.has(milestone.id)).toBe(true);
    expect((await db.workspaceSnapshots.get(milestone.id))?.storageSource).toBe("cloud");

    await deleteWorkspaceSnapshot(milestone.id);
    expect(server.stored.has(milestone.id)).toBe(false);
    expect(await db.kv.get(kvKey.snapshotDelete(milestone.id))).toBeUndefined();

    await db.kv.put({ key: kvKey.snapshotDelete("gone"), value: WS });
    await syncWorkspaceDiskSnapshots(WS);
    expect(server.calls).toContain("remove gone");
    expect(await db.kv.get(kvKey.snapshotDelete("gone"))).toBeUndefined();
  });

  it("sends a milestone's documents in the form the server keeps, the local copy unchanged", async () => {
    const server = memoryServer();
    db = await workspaceDb(server.client);
    const local = { id: "r1", kind: "pdf", docId: "doc1", sourceLocalOnly: true };
    const shared = { id: "r2", kind: "canvas", docId: "doc1" };
    await db.documents.update(WS, { workspace: { resources: [local, shared] } });
    const milestone = await takeWorkspaceSnapshot(WS, "manual", "里程碑一");
    await syncWorkspaceDiskSnapshots(WS);
    // A file kept on this device only is not the server's to know of.
    expect(server.stored.get(milestone.id)!.payload!.rootDoc.workspace).toEqual({
      resources: [shared],
    });
    const kept = await loadSnapshotForPreview((await listWorkspaceSnapshots(WS))[0]!);
    expect(kept.payload.rootDoc.workspace).toEqual({ resources: [local, shared] });
  });

  it("lists a server milestone as cloud-only and loads its payload on demand", async () => {
    const server = memoryServer();
    db = await workspaceDb(server.client);
    const stroke = {
      ...(await putStrokes(db, 1))[0]!,
      layerId: "base",
      brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1, smoothing: 0.5 },
    };
    server.stored.set("remote1", {
      id: "remote1",
      workspaceId: WS,
      kind: "manual",
      label: "别处保存",
      createdAt: 5,
      payload: {
        rootDoc: { id: WS },
        childDocs: [],
        spatialLinks: [],
        strokesByTarget: { [BOARD]: [stroke] },
        notesByTarget: {},
        clipsByTarget: {},
        imagesByTarget: {},
        docRefsByTarget: {},
        pageFramesByTarget: {},
      },
    });
    await syncWorkspaceDiskSnapshots(WS);
    const [meta] = await listWorkspaceSnapshots(WS);
    expect(meta).toMatchObject({ id: "remote1", cloudOnly: true, storageSource: "cloud" });
    const loaded = await loadSnapshotForPreview(meta!);
    expect(loaded.payload.strokesByTarget[BOARD]).toHaveLength(1);
    expect((await db.workspaceSnapshots.get("remote1"))?.cloudOnly).toBeUndefined();
  });

  const payloadWith = (strokes: unknown[]) => ({
    rootDoc: { id: WS },
    childDocs: [],
    spatialLinks: [],
    strokesByTarget: { [BOARD]: strokes },
  });
  it.each([
    ["another workspace", { workspaceId: "other", payload: payloadWith([]) }],
    ["no payload", {}],
    [
      "a stroke without its layer",
      { payload: payloadWith([{ id: "x", targetId: BOARD, points: [] }]) },
    ],
  ])("refuses a server payload with %s and stores nothing", async (_name, reply) => {
    const server = memoryServer();
    db = await workspaceDb(server.client);
    const row = {
      id: "r2",
      workspaceId: WS,
      kind: "manual",
      label: "x",
      createdAt: 1,
      summary: {},
      cloudOnly: true,
    };
    await db.workspaceSnapshots.put(row);
    server.stored.set("r2", {
      id: "r2",
      workspaceId: WS,
      kind: "manual",
      createdAt: 1,
      ...reply,
    } as never);
    await expect(loadSnapshotForPreview({ id: "r2" })).rejects.toThrow(
      "云端快照与当前工作区不匹配",
    );
    expect(await db.workspaceSnapshots.get("r2")).toEqual(row);
  });
});

describe("another account's cache", () => {
  it("is never mixed with this account's server copies", async () => {
    const server = memoryServer();
    db = await workspaceDb(server.client, {
      serverUrl: "https://s",
      authToken: "t",
      accountId: "b",
    });
    await db.kv.put({ key: WORKSPACE_SYNC_ACCOUNT_KEY, value: "hash-of-account-a" });
    await db.workspaceSnapshots.put({
      id: "r3",
      workspaceId: WS,
      kind: "manual",
      label: "x",
      createdAt: 1,
      summary: {},
      cloudOnly: true,
    });
    await expect(loadSnapshotForPreview({ id: "r3" })).rejects.toThrow(
      "此本机旧版缓存仍关联原账户",
    );
    await syncWorkspaceDiskSnapshots(WS);
    expect(server.client.get).not.toHaveBeenCalled();
    expect(server.client.list).not.toHaveBeenCalled();
  });
});

describe("with the stand-in sync server", () => {
  let server: SyncServer;
  beforeAll(async () => {
    server = await startSyncServer({ tokens: ["tok"] });
  });
  afterAll(() => server.close());

  it("mirrors a milestone and deletes it there when it is deleted here", async () => {
    const client = diskSnapshotClient({ serverUrl: server.url, authToken: "tok" });
    db = await workspaceDb(client as unknown as DiskSnapshotClient);
    const onServer = async () =>
      ((await client.list(WS)) as { id: string; label: string }[]).map((s) => [s.id, s.label]);
    await putStrokes(db, 2);
    const milestone = await takeWorkspaceSnapshot(WS, "manual", "里程碑一");
    await syncWorkspaceDiskSnapshots(WS);
    expect(await onServer()).toEqual([[milestone.id, "里程碑一"]]);
    expect(await client.get(milestone.id)).toMatchObject({
      payload: { strokesByTarget: { [BOARD]: [{ id: "k0" }, { id: "k1" }] } },
    });
    await deleteWorkspaceSnapshot(milestone.id);
    expect(await onServer()).toEqual([]);
    expect(await db.kv.get(kvKey.snapshotDelete(milestone.id))).toBeUndefined();
  });
});

import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createGuestDatabase, type GuestDatabase } from "../../db/database";
import type { Row, VeltoDB } from "../../db/schema";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import { encodeCompactPoints } from "../../ink/compactPoints";
import type { SyncOp, Value } from "../../sync/model/ops";
import { applyRemoteOperations } from "../../sync/model/pull";
import {
  BAD_SHARE_DATA,
  GUEST_SCOPE,
  GuestHydration,
  applyShareBootstrap,
  collectAllowedBlobHashes,
} from "./guestBootstrap";
import type { ShareBootstrap } from "./shareClient";
import type { ShareTargetContent } from "./shareDownload";

// The guest database as the shared session fills it: the same IndexedDB
// stand-in the sync engine's database tests use, and the engine's own apply
// for the live operations that race the download.
const WS = "ws-1";
const CANVAS = "board:ws-1";
const HASH = (c: string) => c.repeat(64);
const PNG = "data:image/png;base64,iVBORw0KGgo=";

let guest: GuestDatabase;
let db: VeltoDB;
beforeEach(async () => {
  guest = await createGuestDatabase();
  db = guest.db;
});
afterEach(() => guest.dispose());

const stroke = (id: string, extra: Record<string, unknown> = {}, targetId = CANVAS) =>
  ({ ...makeStroke({ id, targetId: targetId as never }), ...extra }) as unknown as Value;

function bootstrap(extra: Partial<Record<string, unknown>> = {}): ShareBootstrap {
  return {
    share: { id: "share-1", workspaceId: WS, permission: "edit" },
    cursor: 4,
    workspace: {
      id: WS,
      kind: "board",
      title: "共享",
      workspace: { resources: [{ id: "r1", docId: "pdf-1", kind: "pdf" }] },
      readingState: { zoom: 2 },
      syncError: "old",
    },
    documents: [
      { id: "pdf-1", kind: "pdf", title: "讲义", sourceSha256: HASH("a") },
      { id: "gone", kind: "board", title: "废纸", parentWorkspaceId: WS, trashedAt: 5 },
    ],
    strokes: [],
    notes: [],
    clips: [],
    images: [],
    spatialLinks: [],
    blobHashes: [],
    participants: [],
    ...extra,
  } as unknown as ShareBootstrap;
}

const version = (timestamp: number, opId = `v-${timestamp}`) => ({
  timestamp,
  opId,
  documentId: WS,
});

const pendingPut = (id: string, timestamp: number, value: Value): SyncOp => ({
  opId: `${String(timestamp).padStart(16, "0")}-${id}`,
  documentId: WS,
  collection: "strokes",
  entityId: id,
  timestamp,
  action: "put",
  value,
});

describe("applying a bootstrap", () => {
  it("writes the shared workspace: synced documents of the set, its surfaces' content and links, versions as guest", async () => {
    const docs = await applyShareBootstrap(
      db,
      bootstrap({
        strokes: [
          (() => {
            const { points, ...rest } = makeStroke({ id: "wire", targetId: CANVAS as never });
            return { ...rest, compactPoints: encodeCompactPoints(points) };
          })(),
          stroke("foreign", {}, "board:elsewhere"),
        ],
        spatialLinks: [
          {
            id: "l1",
            workspaceId: WS,
            from: { docId: WS, targetId: CANVAS, kind: "region" },
            to: { docId: "pdf-1", targetId: "doc:pdf-1", kind: "document" },
          },
          {
            id: "l2",
            workspaceId: WS,
            from: { docId: "x", targetId: "board:x", kind: "region" },
            to: { docId: WS, targetId: CANVAS, kind: "region" },
          },
        ],
        versions: {
          strokes: {
            wire: version(10),
            deadStroke: version(11),
            other: { ...version(12), documentId: "x" },
          },
        },
      }),
      false,
    );
    expect([...docs.keys()].sort()).toEqual(["pdf-1", WS]);
    const ws = (await db.documents.get(WS))!;
    expect(ws).toMatchObject({ syncState: "synced", trashedAt: null, coverDataUrl: null });
    expect(ws.syncError).toBeUndefined();
    expect((ws.readingState as Value).zoom).toBe(2);
    expect((ws.readingState as Value).scratchpadSplitRatio).toBe(0.34);
    expect(await db.documents.get("gone")).toBeUndefined();
    const wire = (await db.strokes.get("wire"))!;
    expect((wire.points as unknown[]).length).toBe(2);
    expect(wire.compactPoints).toBeUndefined();
    expect(await db.strokes.get("foreign")).toBeUndefined();
    expect((await db.spatialLinks.toArray()).map((l) => l.id)).toEqual(["l1"]);
    const versions = await db.syncVersions.toArray();
    expect(versions.map((v) => [v.key, v.deleted]).sort()).toEqual([
      [`${GUEST_SCOPE}:strokes:deadStroke`, true],
      [`${GUEST_SCOPE}:strokes:wire`, false],
    ]);
  });

  it.each([
    ["names another workspace than its share", { workspace: { id: "ws-2", kind: "board" } }],
    ["is trashed", { workspace: { id: WS, kind: "board", trashedAt: 9 } }],
    [
      "sits inside another workspace",
      { workspace: { id: WS, kind: "board", parentWorkspaceId: "p" } },
    ],
  ])("refuses a workspace that %s", async (_, extra) => {
    await expect(applyShareBootstrap(db, bootstrap(extra), false)).rejects.toThrow(BAD_SHARE_DATA);
    expect(await db.documents.count()).toBe(0);
  });

  it("keeps a newer pending stroke through a replacement and drops an older one from the queue", async () => {
    await applyShareBootstrap(
      db,
      bootstrap({
        strokes: [stroke("mine", { color: "v1" }), stroke("theirs", { color: "v1" })],
        versions: { strokes: { mine: version(100), theirs: version(100) } },
      }),
      false,
    );
    await db.documents.update(WS, { readingState: { zoom: 3 } });
    const newer = pendingPut("mine", 300, stroke("mine", { color: "local" }));
    const older = pendingPut("theirs", 150, stroke("theirs", { color: "local" }));
    const patch: SyncOp = {
      opId: "patch-1",
      documentId: WS,
      collection: "strokes",
      entityId: "theirs",
      timestamp: 400,
      action: "patch",
      value: { id: "theirs", targetId: CANVAS, cluster_id: "c9" },
    };
    await db.syncOpsV2.bulkPut([newer, older, patch] as unknown as Row[]);

    await applyShareBootstrap(
      db,
      bootstrap({
        cursor: 9,
        strokes: [stroke("mine", { color: "server" }), stroke("theirs", { color: "server" })],
        versions: { strokes: { mine: version(200), theirs: version(200) } },
      }),
      true,
    );
    expect((await db.strokes.get("mine"))!.color).toBe("local");
    const theirs = (await db.strokes.get("theirs"))!;
    expect(theirs.color).toBe("server");
    expect(theirs.cluster_id).toBe("c9");
    expect((await db.syncOpsV2.toArray()).map((o) => o.opId).sort()).toEqual(
      [newer.opId, "patch-1"].sort(),
    );
    expect((await db.syncVersions.get(`${GUEST_SCOPE}:strokes:mine`))!.timestamp).toBe(300);
    expect(((await db.documents.get(WS))!.readingState as Value).zoom).toBe(3);
  });
});

describe("the two-stage download's chunks", () => {
  const chunk = (strokes: Value[], targetId = CANVAS): ShareTargetContent => ({
    targetId,
    strokes,
    notes: [],
    clips: [],
    images: [],
    docRefs: [],
    pageFrames: [],
  });
  const live = (ops: SyncOp[]) =>
    db.transaction("rw", [db.strokes, db.syncVersions, db.syncOpsV2, db.documents], () =>
      applyRemoteOperations(db, GUEST_SCOPE, "", ops),
    );

  it("never overwrites a live create, keeps a live delete, and holds a live patch until its stroke comes", async () => {
    await applyShareBootstrap(db, bootstrap(), false);
    const hydration = new GuestHydration(db, WS);
    await live([
      pendingPut("created", 500, stroke("created", { color: "live" })),
      { ...pendingPut("deleted", 501, {}), action: "delete", value: undefined },
    ]);
    const patch: SyncOp = {
      opId: "p-1",
      documentId: WS,
      collection: "strokes",
      entityId: "patched",
      timestamp: 502,
      action: "patch",
      value: { id: "patched", targetId: CANVAS, cluster_id: "c1" },
    };
    expect(await hydration.holdPatch(patch)).toBe(true);

    const written = await hydration.hydrateTargetChunk(
      chunk([
        stroke("created", { color: "chunk" }),
        stroke("deleted", { color: "chunk" }),
        stroke("patched", { color: "chunk" }),
        stroke("plain", { color: "first" }),
        stroke("plain", { color: "second" }),
      ]),
    );
    expect(written).toBe(2);
    expect((await db.strokes.get("created"))!.color).toBe("live");
    expect(await db.strokes.get("deleted")).toBeUndefined();
    expect(await db.strokes.get("patched")).toMatchObject({ color: "chunk", cluster_id: "c1" });
    expect((await db.strokes.get("plain"))!.color).toBe("first");
    // Once its surface is here, a patch of a missing stroke is not held.
    expect(await hydration.holdPatch({ ...patch, entityId: "never" })).toBe(false);
  });

  it("refuses a surface outside the workspace and writes only the workspace's links", async () => {
    await applyShareBootstrap(db, bootstrap(), false);
    const hydration = new GuestHydration(db, WS);
    await expect(
      hydration.hydrateTargetChunk(chunk([stroke("x", {}, "board:other")], "board:other")),
    ).rejects.toThrow(BAD_SHARE_DATA);
    const link = (id: string, workspaceId: string) => ({
      id,
      workspaceId,
      from: { docId: WS, targetId: CANVAS, kind: "region" },
      to: { docId: WS, targetId: CANVAS, kind: "region" },
    });
    const hashes = await hydration.applyMetaChunk({
      spatialLinks: [link("in", WS), link("out", "ws-2")],
      blobHashes: [HASH("b"), 7],
    });
    expect(hashes).toEqual([HASH("b")]);
    expect((await db.spatialLinks.toArray()).map((l) => l.id)).toEqual(["in"]);
  });
});

describe("allowed blobs", () => {
  it("are the documents' sources and the blobs of live images and clips on the workspace's surfaces", async () => {
    const image = (id: string, targetId: string, extra: Record<string, unknown> = {}) => ({
      id,
      targetId,
      x: 0,
      y: 0,
      width: 10,
      height: 10,
      createdAt: 1,
      imageDataUrl: PNG,
      ...extra,
    });
    await applyShareBootstrap(
      db,
      bootstrap({
        images: [
          image("i1", CANVAS, { imageSha256: HASH("c"), meta: { blobSha256: HASH("d") } }),
          image("i2", CANVAS, { imageSha256: HASH("e"), deleted: true }),
          image("i3", "board:elsewhere", { imageSha256: HASH("f") }),
        ],
      }),
      false,
    );
    expect([...(await collectAllowedBlobHashes(db, WS))].sort()).toEqual(
      [HASH("a"), HASH("c"), HASH("d")].sort(),
    );
  });
});

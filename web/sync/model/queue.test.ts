import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { VeltoDB, type Row } from "../../db/schema";
import { makePatchOp, makeSyncOp, strokeSetHash, type SyncOp } from "./ops";
import {
  compactSyncQueue,
  enqueueSyncOps,
  readAccountSyncOperations,
  readSyncQueue,
} from "./queue";
import { drainLegacyStrokeCleanup } from "./legacyCleanup";
import { registerSyncSeams } from "./seams";
import { registerStandInSeams } from "./testSupport/seams";
import { strokeFromWire, strokeToWire } from "../../ink/compactPoints";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import {
  isTargetInScope,
  readWorkspaceScopeContent,
  readWorkspaceSyncState,
  syncScopeHash,
  workspaceScopeOf,
  writeWorkspaceSyncState,
  emptyWorkspaceSyncState,
} from "./scope";

let db: VeltoDB;
beforeEach(async () => {
  registerStandInSeams();
  db = new VeltoDB(`queue-${Math.random()}`);
  await db.open();
});
afterEach(() => db.delete());

const queued = async () => (await db.syncOps.toArray()) as unknown as SyncOp[];

function op(fields: Partial<SyncOp>): SyncOp {
  return {
    opId: "0000000000000001-a",
    documentId: "d1",
    collection: "strokes",
    entityId: "s1",
    timestamp: 1,
    action: "put",
    value: { id: "s1" },
    ...fields,
  };
}

describe("making operations", () => {
  it("gives put and delete ids that sort by creation, and patches plain UUIDs", () => {
    const a = makeSyncOp("notes", "d1", "n1", { id: "n1" }, 5);
    const b = makeSyncOp("notes", "d1", "n1", undefined, 5);
    expect(a.opId).toMatch(/^\d{16}-[0-9a-f-]{36}$/);
    expect(b.action).toBe("delete");
    expect(b.opId > a.opId).toBe(true);
    expect(makePatchOp("strokes", "d1", "s1", { dirty: false }).opId).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("puts strokes with points in their compact wire form", () => {
    const stroke = makeStroke({
      points: [point(1, 2), point(3.5, 4, { pressure: 0.8, timestamp: 16 })],
    });
    const put = makeSyncOp("strokes", "doc-1", stroke.id, stroke);
    expect(put.value).not.toHaveProperty("points");
    expect(put.value).toEqual(strokeToWire(stroke));
    expect(strokeFromWire(put.value)?.points).toEqual(stroke.points);
    const empty = makeStroke({ id: "s2", points: [] });
    expect(makeSyncOp("strokes", "doc-1", "s2", empty).value).toEqual(empty);
  });

  it("replaces a legacy strokeIds list by its count and hash (checked against Python)", () => {
    const ids = ["b", "a", "b", "笔画"];
    const put = makeSyncOp("strokes", "d1", "s1", {
      id: "s1",
      transcription: { text: "x", strokeIds: ids },
    });
    const python = execFileSync("python3", [
      "-c",
      `import sys
data = "\\0".join(sorted(set(sys.argv[1:]))).encode()
out = ""
for h in (0x811c9dc5, 0x9e3779b1):
    for b in data:
        h = ((h ^ b) * 16777619) & 0xffffffff
    out += "%08x" % h
print(out)`,
      ...ids,
    ])
      .toString()
      .trim();
    expect(strokeSetHash(ids)).toBe(python);
    expect(put.value).toEqual({
      id: "s1",
      transcription: { text: "x", strokeCount: 3, strokeHash: python },
    });
  });
});

describe("enqueueSyncOps", () => {
  it("a put then a later patch leaves one put holding the patched fields", async () => {
    await enqueueSyncOps(
      [op({ opId: "0000000000000001-a", value: { id: "s1", color: "red", dirty: true } })],
      db.syncOps,
    );
    await enqueueSyncOps(
      [
        op({
          opId: "p-1",
          action: "patch",
          timestamp: 2,
          value: { dirty: false, cluster_id: "C1" },
        }),
      ],
      db.syncOps,
    );
    expect(await queued()).toEqual([
      op({
        opId: "p-1",
        action: "put",
        timestamp: 2,
        value: { id: "s1", color: "red", dirty: false, cluster_id: "C1" },
      }),
    ]);
  });

  it.each([
    {
      name: "two puts in one flush keep the newer",
      ops: [
        op({ opId: "1-b", timestamp: 2, value: { v: 2 } }),
        op({ opId: "1-a", timestamp: 1, value: { v: 1 } }),
      ],
      expected: [op({ opId: "1-b", timestamp: 2, value: { v: 2 } })],
    },
    {
      name: "a delete after a put leaves only the delete",
      ops: [
        op({ opId: "1-a", timestamp: 1 }),
        op({ opId: "1-b", timestamp: 2, action: "delete", value: undefined }),
      ],
      expected: [op({ opId: "1-b", timestamp: 2, action: "delete", value: undefined })],
    },
    {
      name: "equal time stamps: the greater opId wins",
      ops: [
        op({ opId: "1-b", timestamp: 7, value: { v: "b" } }),
        op({ opId: "1-a", timestamp: 7, value: { v: "a" } }),
      ],
      expected: [op({ opId: "1-b", timestamp: 7, value: { v: "b" } })],
    },
    {
      name: "workspace snapshots are never queued",
      ops: [op({ collection: "workspaceSnapshots", entityId: "w" })],
      expected: [],
    },
    {
      name: "a document put loses its cover in the queue",
      ops: [
        op({
          collection: "documents",
          entityId: "d1",
          value: { id: "d1", coverDataUrl: "data:x", title: "t" },
        }),
      ],
      expected: [op({ collection: "documents", entityId: "d1", value: { id: "d1", title: "t" } })],
    },
  ])("$name", async ({ ops, expected }) => {
    await enqueueSyncOps(ops, db.syncOps);
    expect(
      (await queued()).map(({ value, ...rest }) =>
        value === undefined ? rest : { ...rest, value },
      ),
    ).toEqual(
      expected.map(({ value, ...rest }) => (value === undefined ? rest : { ...rest, value })),
    );
  });

  it("an older operation arriving later keeps the stored one", async () => {
    await enqueueSyncOps([op({ opId: "1-b", timestamp: 5, value: { v: "new" } })], db.syncOps);
    await enqueueSyncOps([op({ opId: "1-a", timestamp: 3, value: { v: "old" } })], db.syncOps);
    expect(await queued()).toEqual([op({ opId: "1-b", timestamp: 5, value: { v: "new" } })]);
  });

  it.each([
    ["a local-only workspace's child (stored records)", "child", false],
    ["a document a local-only workspace names as a resource (store's records)", "named", true],
    ["the local-only workspace itself (stored records)", "ws", false],
  ])("queues nothing for %s", async (_name, documentId, inStore) => {
    const docs = [
      {
        id: "ws",
        kind: "workspace",
        syncState: "local-only",
        workspace: { resources: [{ id: "r", docId: "named" }] },
      },
      { id: "child", kind: "board", parentWorkspaceId: "ws" },
      { id: "named", kind: "pdf" },
    ];
    await db.documents.bulkPut(docs);
    registerSyncSeams({ storeDocuments: () => (inStore ? docs : []) });
    expect(await enqueueSyncOps([op({ documentId })], db.syncOps)).toEqual([]);
    expect(await queued()).toEqual([]);
  });

  it("a document put that makes itself local-only is skipped with its content", async () => {
    const written = await enqueueSyncOps(
      [
        op({
          collection: "documents",
          documentId: "d9",
          entityId: "d9",
          value: { id: "d9", syncState: "local-only" },
        }),
        op({ documentId: "d9" }),
        op({ documentId: "d1", entityId: "s2" }),
      ],
      db.syncOps,
    );
    expect(written.map((o) => o.entityId)).toEqual(["s2"]);
  });

  it("merges inside the caller's transaction and rolls back with it", async () => {
    await expect(
      db.transaction("rw", db.strokes, db.syncOps, async () => {
        await db.strokes.put({ id: "s1", targetId: "board:d1" });
        await enqueueSyncOps([op({})], db.syncOps);
        throw new Error("flush failed");
      }),
    ).rejects.toThrow("flush failed");
    expect(await queued()).toEqual([]);
    expect(await db.strokes.count()).toBe(0);
  });
});

describe("compactSyncQueue", () => {
  it("12,000 operations with 3,000 deletes keep every delete and the newest 7,000 others", async () => {
    const rows: SyncOp[] = [];
    for (let i = 0; i < 12_000; i++) {
      const isDelete = i % 4 === 0;
      rows.push(
        op({
          opId: `${String(i).padStart(16, "0")}-x`,
          entityId: `e${i}`,
          timestamp: 1_000 + i,
          action: isDelete ? "delete" : "put",
          value: isDelete ? undefined : { i },
        }),
      );
    }
    await db.syncOps.bulkAdd(rows as unknown as Row[]);
    const scopes = ["a", "b"];
    for (const scope of scopes)
      await writeWorkspaceSyncState(db, scope, {
        ...emptyWorkspaceSyncState(),
        seeded: true,
        cursor: 9,
      });

    expect(await compactSyncQueue(db)).toBe(2_000);

    const left = await queued();
    expect(left).toHaveLength(10_000);
    expect(left.filter((o) => o.action === "delete")).toHaveLength(3_000);
    const keptPuts = left.filter((o) => o.action === "put").map((o) => o.timestamp);
    const allPuts = rows.filter((o) => o.action === "put").map((o) => o.timestamp);
    expect(keptPuts.sort((a, b) => a - b)).toEqual(allPuts.slice(-7_000));
    for (const scope of scopes) {
      expect(await readWorkspaceSyncState(db, scope)).toMatchObject({
        needsReplay: true,
        overflowCount: 2_000,
        overflowFromCursor: Math.min(...left.map((o) => o.timestamp)),
        seeded: false,
        cursor: 9,
      });
    }
  });

  it("below the limit drops superseded rows and snapshots, and runs only after a change", async () => {
    await db.syncOps.bulkAdd([
      op({ opId: "1-a", timestamp: 1 }),
      op({ opId: "1-b", timestamp: 2 }),
      op({ opId: "1-c", collection: "workspaceSnapshots", entityId: "w" }),
    ] as unknown as Row[]);
    expect(await compactSyncQueue(db)).toBe(2);
    expect((await queued()).map((o) => o.opId)).toEqual(["1-b"]);
    expect(await compactSyncQueue(db)).toBe(0);
    await db.syncOps.add(op({ opId: "1-0", timestamp: 0 }) as unknown as Row);
    expect(await compactSyncQueue(db)).toBe(1);
  });
});

describe("reading the queue", () => {
  it("gives the newest per entity and leaves out other accounts' documents", async () => {
    await db.documents.bulkPut([
      { id: "mine", ownerAccountId: "me" },
      { id: "theirs", ownerAccountId: "other" },
      { id: "theirs-child", parentWorkspaceId: "theirs" },
    ]);
    await db.syncOps.bulkAdd([
      op({ opId: "1-a", documentId: "mine", timestamp: 1 }),
      op({ opId: "1-b", documentId: "mine", timestamp: 2 }),
      op({ opId: "1-c", documentId: "theirs", entityId: "s2" }),
      op({ opId: "1-d", documentId: "theirs-child", entityId: "s3" }),
      op({ opId: "1-e", documentId: "gone", entityId: "s4", action: "delete", value: undefined }),
      op({ opId: "1-f", documentId: "mine", entityId: "s5", value: { ownerAccountId: "other" } }),
    ] as unknown as Row[]);
    expect((await readSyncQueue(db.syncOps)).map((o) => o.opId)).toEqual([
      "1-b",
      "1-c",
      "1-d",
      "1-e",
      "1-f",
    ]);
    const mine = await readAccountSyncOperations(
      { serverUrl: "https://s.example", authToken: "t", accountId: "me" },
      db,
    );
    expect(mine.map((o) => o.opId)).toEqual(["1-b"]);
  });

  it("the legacy clean-up rewrites queued strokes", async () => {
    await db.syncOps.add(
      op({
        opId: "1-a",
        value: { id: "s1", transcription: { strokeIds: ["x"] } },
      }) as unknown as Row,
    );
    await enqueueSyncOps([op({ opId: "1-0", timestamp: 0, value: { id: "s1" } })], db.syncOps);
    await drainLegacyStrokeCleanup(db);
    const [row] = await queued();
    expect(row!.value).toEqual({
      id: "s1",
      transcription: { strokeCount: 1, strokeHash: strokeSetHash(["x"]) },
    });
  });
});

describe("scopes", () => {
  it("the scope hash equals sha256sum of the same JSON", () => {
    const settings = {
      serverUrl: "https://sync.example.com//",
      authToken: "tok",
      accountId: " 账户-7 ",
    };
    const json = JSON.stringify(["https://sync.example.com", "账户-7"]);
    const expected = execFileSync("sha256sum", { input: Buffer.from(json, "utf8") })
      .toString()
      .split(" ")[0];
    expect(syncScopeHash(settings)).toBe(expected);
    const byToken = execFileSync("sha256sum", {
      input: JSON.stringify(["https://sync.example.com", "tok"]),
    });
    expect(syncScopeHash({ ...settings, accountId: "" })).toBe(byToken.toString().split(" ")[0]);
  });

  it("a workspace scope covers its members' surfaces and reads them in one go", async () => {
    const docs = [
      {
        id: "ws",
        kind: "workspace",
        workspace: {
          resources: [
            { id: "r1", docId: "p1", targetId: "pdf-page:p1:1" },
            { id: "r2", docId: "b1" },
          ],
        },
      },
      { id: "p1", kind: "pdf" },
      { id: "b1", kind: "board", parentWorkspaceId: "ws" },
    ];
    await db.documents.bulkPut(docs);
    await db.strokes.bulkPut([
      { id: "s1", targetId: "workspace-canvas:ws:c1" },
      { id: "s2", targetId: "pdf-page:p1:3" },
      { id: "s3", targetId: "board:b1" },
      { id: "s4", targetId: "board:elsewhere" },
      { id: "s5", targetId: "pdf-scratch-page:p1:2" },
    ]);
    await db.spatialLinks.put({ id: "l1", workspaceId: "ws" });
    const scope = workspaceScopeOf("ws", docs);
    expect(isTargetInScope(scope, "pdf-page:p1:9")).toBe(true);
    expect(isTargetInScope(scope, "board:elsewhere")).toBe(false);
    const content = await readWorkspaceScopeContent("ws", db);
    expect(content.strokes.map((s) => s.id).sort()).toEqual(["s1", "s2", "s3", "s5"]);
    expect(content.spatialLinks?.map((l) => l.id)).toEqual(["l1"]);
  });
});

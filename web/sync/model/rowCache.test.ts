import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { VeltoDB, type Row } from "../../db/schema";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import type { TargetId } from "../../core/targetId";
import type { SyncOp } from "./ops";
import { applyRemoteOperations, inTransaction } from "./pull";
import { registerStandInSeams } from "./testSupport/seams";

let db: VeltoDB;
beforeEach(async () => {
  registerStandInSeams();
  db = new VeltoDB(`row-cache-${Math.random()}`);
  await db.open();
  await db.documents.bulkPut([
    { id: "doc-1", kind: "board", title: "白板", createdAt: 1, updatedAt: 1 },
    { id: "doc-2", kind: "board", title: "白板 2", createdAt: 1, updatedAt: 1 },
  ] as Row[]);
});
afterEach(() => db.delete());

let clock = 100;
const put = (id: string, extra: Record<string, unknown> = {}): SyncOp => ({
  opId: `op-${++clock}`,
  documentId: "doc-1",
  collection: "strokes",
  entityId: id,
  timestamp: clock,
  action: "put",
  value: makeStroke({ id, ...extra }),
});
const patch = (id: string, fields: Record<string, unknown>): SyncOp => ({
  opId: `op-${++clock}`,
  documentId: "doc-1",
  collection: "strokes",
  entityId: id,
  timestamp: clock,
  action: "patch",
  value: fields,
});
const del = (id: string): SyncOp => ({
  opId: `op-${++clock}`,
  documentId: "doc-1",
  collection: "strokes",
  entityId: id,
  timestamp: clock,
  action: "delete",
});

describe("one page naming an entity more than once", () => {
  it.each([
    ["a put, then a patch of it", () => [put("a"), patch("a", { cluster_id: "c9" })], "c9"],
    ["a put, then a delete", () => [put("a"), del("a")], null],
    ["a delete, then a put", () => [del("a"), put("a", { cluster_id: "c2" })], "c2"],
    [
      "a patch of a stored stroke, then another",
      () => [patch("old", { cluster_id: "c3" }), patch("old", { dirty: false })],
      "c3",
    ],
  ] as [string, () => SyncOp[], string | null][])(
    "%s: the row ends as applied one by one",
    async (_name, ops, cluster) => {
      await db.strokes.put(makeStroke({ id: "old" }) as unknown as Row);
      const list = ops();
      const id = list[0]!.entityId;
      await inTransaction(db, () => applyRemoteOperations(db, "scope", "acct-1", list));
      const row = (await db.strokes.get(id)) as Record<string, unknown> | undefined;
      if (cluster === null) expect(row).toBeUndefined();
      else expect(row?.cluster_id).toBe(cluster);
      // Both patches of one stroke land.
      if (list.some((op) => op.action === "patch" && "dirty" in (op.value as object)))
        expect(row?.dirty).toBe(false);
      // The entity's version is the last operation's.
      const version = (await db.syncVersions.get(`scope:strokes:${id}`)) as { opId: string };
      expect(version.opId).toBe(list[list.length - 1]!.opId);
    },
  );

  it("leaves a stroke another document owns, and writes the rest of the page", async () => {
    await db.strokes.put(
      makeStroke({ id: "b", targetId: "board:doc-2" as TargetId }) as unknown as Row,
    );
    await inTransaction(db, () =>
      applyRemoteOperations(db, "scope", "acct-1", [put("b", { cluster_id: "x" }), put("c")]),
    );
    expect(((await db.strokes.get("b")) as Record<string, unknown>).targetId).toBe("board:doc-2");
    expect(await db.strokes.get("c")).toBeDefined();
  });
});

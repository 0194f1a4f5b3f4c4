import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { VeltoDB, type Row } from "../../db/schema";
import type { SyncOp } from "./ops";
import { queuedOpsOfEntities } from "./queueReads";

let db: VeltoDB;
beforeEach(async () => {
  db = new VeltoDB(`queue-reads-${Math.random()}`);
  await db.open();
});
afterEach(() => db.delete());

const op = (opId: string, collection: string, entityId: string): SyncOp => ({
  opId,
  documentId: "d1",
  collection,
  entityId,
  timestamp: 1,
  action: "delete",
});

// Two entries of one stroke, a note sharing the stroke's id, and unrelated rows.
const QUEUE = [
  op("b", "strokes", "s1"),
  op("a", "strokes", "s1"),
  op("c", "notes", "s1"),
  op("d", "strokes", "s2"),
  ...Array.from({ length: 20 }, (_, i) => op(`z${i}`, "strokes", `other${i}`)),
];

describe("queued operations of entities", () => {
  it.each([
    ["a short key list over a longer queue", [["strokes", "s1"]], ["a", "b"]],
    [
      "keys repeated and unordered",
      [
        ["strokes", "s2"],
        ["notes", "s1"],
        ["strokes", "s1"],
        ["notes", "s1"],
      ],
      ["c", "a", "b", "d"],
    ],
    ["a key nobody queued", [["strokes", "missing"]], []],
    ["no keys", [], []],
    // More keys than rows: the queue is read whole and filtered.
    [
      "more keys than queued rows",
      [
        ["strokes", "s1"],
        ["strokes", "s2"],
        ...Array.from({ length: 40 }, (_, i) => ["images", `i${i}`]),
      ],
      ["a", "b", "d"],
    ],
  ] as [string, [string, string][], string[]][])("%s", async (_name, keys, expected) => {
    await db.syncOpsV2.bulkPut(QUEUE as unknown as Row[]);
    const found = await queuedOpsOfEntities(db.syncOpsV2, keys);
    // Key by key as well as by the index's own walk: the same answer.
    expect(await queuedOpsOfEntities(db.syncOpsV2, keys, { mostlyQueued: true })).toEqual(found);
    expect(found.map((o) => o.opId)).toEqual(expected);
    // The same rows, in the same order, as the index's own multi-key read.
    const reference = keys.length
      ? await db.syncOpsV2.where("[collection+entityId]").anyOf(keys).toArray()
      : [];
    expect(found).toEqual(reference);
  });

  it("reads inside a caller's write transaction and sees its writes", async () => {
    const found = await db.transaction("rw", db.syncOpsV2, async () => {
      await db.syncOpsV2.put(op("n", "strokes", "s9") as unknown as Row);
      return queuedOpsOfEntities(db.syncOpsV2, [["strokes", "s9"]]);
    });
    expect(found.map((o) => o.opId)).toEqual(["n"]);
  });
});

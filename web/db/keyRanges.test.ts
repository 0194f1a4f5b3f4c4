import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { VeltoDB, type Row } from "./schema";
import { deleteByKeys, getByKeys } from "./keyRanges";

let db: VeltoDB;
beforeEach(async () => {
  db = new VeltoDB(`key-ranges-${Math.random()}`);
  await db.open();
});
afterEach(() => db.delete());

const id = (i: number) => `k${String(i).padStart(3, "0")}`;
const range = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => id(from + i));
const ids = async () => (await db.syncVersions.toCollection().primaryKeys()) as string[];

describe("reads and deletes by key", () => {
  beforeEach(async () => {
    // k000..k099 stored; k100.. never.
    await db.syncVersions.bulkPut(range(0, 100).map((key) => ({ key, n: key })) as Row[]);
  });

  it.each([
    ["a few keys", [id(5), id(3), id(200)]],
    ["a dense run with a missing key and a repeat", [...range(10, 40), id(150), id(12)]],
    ["keys spread over more rows than the range read takes", range(0, 20).map((_, i) => id(i * 5))],
    ["keys past every row", range(100, 130)],
  ])("reads %s as bulkGet does", async (_name, keys) => {
    expect(await getByKeys(db.syncVersions, keys)).toEqual(await db.syncVersions.bulkGet(keys));
  });

  it.each([
    ["a few keys", [id(1), id(7)]],
    ["one long run", range(20, 60)],
    ["runs broken by rows kept", range(0, 60).filter((key) => !/[37]$/.test(key))],
    ["keys of missing rows among stored ones", [...range(90, 100), ...range(100, 120)]],
  ])("deletes %s and nothing else", async (_name, keys) => {
    const expected = (await ids()).filter((key) => !keys.includes(key));
    await deleteByKeys(db.syncVersions, keys);
    expect(await ids()).toEqual(expected);
  });

  it("deletes inside a caller's transaction and keeps the rows it wrote there", async () => {
    await db.transaction("rw", db.syncVersions, async () => {
      // Lies inside the span deleted, and is no key to delete.
      await db.syncVersions.put({ key: `${id(25)}x` } as Row);
      await deleteByKeys(db.syncVersions, range(20, 40));
    });
    expect(await ids()).toEqual([...range(0, 20), `${id(25)}x`, ...range(40, 100)]);
  });
});

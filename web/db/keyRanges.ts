// Reads and deletes of many rows by primary key. The database answers one
// request a key slowly even when they are sent together, so keys that lie
// close together are read, and rows that lie next to each other are deleted,
// by one request over their range.
import type { Table } from "dexie";
import type { Row } from "./schema";

/** Below this many keys the requests are few anyway. */
const RANGE_FROM_KEYS = 16;
/** A range with up to this many rows a key wanted is read whole. */
const RANGE_ROWS_PER_KEY = 4;

const byKey = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The rows of these string keys, in the keys' order (undefined where none). */
export async function getByKeys<T = Row>(
  table: Table<Row, string>,
  keys: readonly string[],
): Promise<Array<T | undefined>> {
  if (keys.length < RANGE_FROM_KEYS)
    return (await table.bulkGet([...keys])) as Array<T | undefined>;
  const sorted = [...new Set(keys)].sort(byKey);
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  return table.db.transaction("r", table, async () => {
    const range = () => table.where(":id").between(first, last, true, true);
    // Counted by reading at most one key past the bound: a count walks the whole range.
    const most = sorted.length * RANGE_ROWS_PER_KEY;
    if (
      (
        await range()
          .limit(most + 1)
          .primaryKeys()
      ).length > most
    )
      return (await table.bulkGet([...keys])) as Array<T | undefined>;
    const keyPath = table.schema.primKey.keyPath as string;
    const found = new Map<string, T>();
    for (const row of await range().toArray()) found.set(String(row[keyPath]), row as T);
    return keys.map((key) => found.get(key));
  });
}

/** Deletes the rows of these keys; runs of neighbouring rows go by one range each. */
export async function deleteByKeys(
  table: Table<Row, string>,
  keys: readonly string[],
): Promise<void> {
  if (keys.length < RANGE_FROM_KEYS) {
    if (keys.length) await table.bulkDelete([...keys]);
    return;
  }
  const doomed = new Set(keys);
  const sorted = [...doomed].sort(byKey);
  // The keys present across the span and the deletes in one transaction, so no row
  // written meanwhile can fall inside a range deleted.
  await table.db.transaction("rw", table, async () => {
    const present = (await table
      .where(":id")
      .between(sorted[0]!, sorted[sorted.length - 1]!, true, true)
      .primaryKeys()) as string[];
    const single: string[] = [];
    const ranges: Array<[string, string]> = [];
    let run: string[] = [];
    const close = () => {
      if (run.length > 2) ranges.push([run[0]!, run[run.length - 1]!]);
      else single.push(...run);
      run = [];
    };
    for (const key of present) {
      if (doomed.has(key)) run.push(key);
      else close();
    }
    close();
    await Promise.all([
      ...ranges.map(([from, to]) => table.where(":id").between(from, to, true, true).delete()),
      single.length ? table.bulkDelete(single) : undefined,
    ]);
  });
}

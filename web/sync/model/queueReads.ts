// Reads of the operation queue by entity. `anyOf` on the compound index is
// cheap for keys nobody queued but waits for one cursor step per queued row;
// one range read per key, all sent at once, lets the database answer them in a
// stream; and a queue not much longer than the key list is cheapest read whole.
import Dexie, { type Table } from "dexie";
import type { Row } from "../../db/schema";
import { entityKey, type SyncOp } from "./ops";

const INDEX = "[collection+entityId]";
/** Up to this many rows a key, the whole queue is read rather than key by key. */
const WHOLE_READ_ROWS_PER_KEY = 4;

/**
 * Every queued entry of these entities, in key order (collection, then id,
 * then op id). `mostlyQueued` says the caller expects most keys to be queued
 * (what a push just sent), which makes reading key by key the faster way.
 */
export async function queuedOpsOfEntities(
  table: Table<Row, string>,
  keys: readonly (readonly [string, string])[],
  { mostlyQueued = false }: { mostlyQueued?: boolean } = {},
): Promise<SyncOp[]> {
  const unique = new Map<string, [string, string]>();
  for (const [collection, entityId] of keys)
    unique.set(entityKey({ collection, entityId }), [collection, entityId]);
  // A schema without the index fails before any transaction, which its failure would abort.
  if (!table.schema.idxByName[INDEX]) throw new Dexie.SchemaError(`${table.name} lacks ${INDEX}`);
  if (unique.size === 0) return [];
  const sorted = [...unique.values()].sort(([ac, ae], [bc, be]) =>
    ac !== bc ? (ac < bc ? -1 : 1) : ae < be ? -1 : ae > be ? 1 : 0,
  );
  return table.db.transaction("r", table, async () => {
    // Counted by reading at most one key past the bound: a count walks the whole queue.
    const most = sorted.length * WHOLE_READ_ROWS_PER_KEY;
    if (
      (
        await table
          .toCollection()
          .limit(most + 1)
          .primaryKeys()
      ).length <= most
    ) {
      const wanted = new Set(unique.keys());
      const all = (await table.orderBy(INDEX).toArray()) as unknown as SyncOp[];
      return all.filter((op) => wanted.has(entityKey(op)));
    }
    if (!mostlyQueued)
      return (await table.where(INDEX).anyOf(sorted).toArray()) as unknown as SyncOp[];
    const found = await Promise.all(sorted.map((key) => table.where(INDEX).equals(key).toArray()));
    return found.flat() as unknown as SyncOp[];
  });
}

// Sync operations built only for documents the queue keeps: building one
// (a fresh id, the stroke's wire form) for each of a hundred thousand rows
// that the queue then skips as local-only costs more than the check.
import { addLocalOnlyPuts, localOnlyIdsFor } from "../sync/model/queue";
import type { SyncOp } from "../sync/model/ops";
import type { VeltoDB } from "../db/schema";

/**
 * `documentOps` (few, already built) followed by `make(item)` for every item
 * whose document is not local-only by the queue's own rule, including
 * documents that `documentOps` marks local-only. Run inside a transaction
 * that can read `documents`, as the queueing that follows does.
 */
export async function queueableOps<T>(
  db: VeltoDB,
  documentOps: readonly SyncOp[],
  items: readonly T[],
  documentIdOf: (item: T) => string,
  make: (item: T) => SyncOp,
): Promise<SyncOp[]> {
  const ids = new Set(documentOps.map((op) => op.documentId));
  for (const item of items) ids.add(documentIdOf(item));
  const localOnly = await localOnlyIdsFor(ids, db);
  addLocalOnlyPuts(localOnly, documentOps);
  const ops = [...documentOps];
  for (const item of items) if (!localOnly.has(documentIdOf(item))) ops.push(make(item));
  return ops;
}

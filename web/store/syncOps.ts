// Sync operations as the store builds, merges and queues them. The sync engine
// reads the same rows from `syncOpsV2`.
import type { Table } from "dexie";
import type { Row } from "../db/schema";
import { newId } from "../db/ids";

export type SyncAction = "put" | "patch" | "delete";

export interface SyncOp {
  readonly opId: string;
  readonly documentId: string;
  readonly collection: string;
  readonly entityId: string;
  readonly timestamp: number;
  readonly action: SyncAction;
  readonly value?: Readonly<Record<string, unknown>>;
}

let lastOpMillis = 0;

function nextOpMillis(now: number): number {
  lastOpMillis = Math.max(lastOpMillis + 1, now);
  return lastOpMillis;
}

/** A put (with a value) or a delete; the id sorts by creation time. */
export function makeOp(
  collection: string,
  documentId: string,
  entityId: string,
  value?: Readonly<Record<string, unknown>>,
  timestamp: number = Date.now(),
): SyncOp {
  const opId = `${String(nextOpMillis(Date.now())).padStart(16, "0")}-${newId()}`;
  return value === undefined
    ? { opId, documentId, collection, entityId, timestamp, action: "delete" }
    : { opId, documentId, collection, entityId, timestamp, action: "put", value };
}

export function makePatchOp(
  collection: string,
  documentId: string,
  entityId: string,
  value: Readonly<Record<string, unknown>>,
  timestamp: number = Date.now(),
): SyncOp {
  return { opId: newId(), documentId, collection, entityId, timestamp, action: "patch", value };
}

/** Greater timestamp, then greater opId. */
export function isNewerOp(a: SyncOp, b: SyncOp): boolean {
  if (a.timestamp !== b.timestamp) return a.timestamp > b.timestamp;
  return a.opId > b.opId;
}

/** Merges a later operation of an entity into the one still pending. */
export function mergePendingOp(previous: SyncOp | undefined, next: SyncOp): SyncOp {
  if (!previous) return next;
  if (previous.collection !== next.collection || previous.entityId !== next.entityId) return next;
  if (previous.action === "delete" || next.action === "delete") return next;
  if (next.action === "put") return next;
  const value = { ...previous.value, ...next.value };
  return { ...next, action: previous.action === "put" ? "put" : "patch", value };
}

/**
 * Queues operations inside the caller's transaction, keeping one operation per
 * collection and entity: the newest, merged with the one already queued.
 */
export async function enqueueSyncOps(
  ops: readonly SyncOp[],
  queue: Table<Row, string>,
  localOnlyDocumentIds: ReadonlySet<string> = new Set(),
): Promise<void> {
  for (const op of ops) {
    if (op.collection === "workspaceSnapshots" || localOnlyDocumentIds.has(op.documentId)) continue;
    const queued = (await queue
      .where("[collection+entityId]")
      .equals([op.collection, op.entityId])
      .toArray()) as unknown as SyncOp[];
    let merged: SyncOp = op;
    for (const old of queued.sort((a, b) => (isNewerOp(a, b) ? 1 : -1))) {
      merged = isNewerOp(old, merged) ? old : mergePendingOp(old, merged);
    }
    const stale = queued.filter((old) => old.opId !== merged.opId).map((old) => old.opId);
    if (stale.length > 0) await queue.bulkDelete(stale);
    await queue.put(merged as unknown as Row);
  }
}

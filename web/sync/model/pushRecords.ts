// What a push writes once the server took a batch: the versions sent, the
// queue without what they cover, the snapshot and made-here marks. Taken
// batches are recorded while the next one travels, several in one transaction.
import type { VeltoDB } from "../../db/schema";
import { deleteByKeys, getByKeys } from "../../db/keyRanges";
import { entityKey, isNewerSyncOp, type SyncOp } from "./ops";
import { queuedOpsOfEntities } from "./queueReads";
import {
  emptyWorkspaceSyncState,
  isFirstWorkspaceWrite,
  isNewerThanVersion,
  readWorkspaceSyncState,
  recordSyncVersions,
  syncVersionKey,
  writeWorkspaceSyncState,
  type SyncVersion,
} from "./scope";

/** Deletes the queued rows of each sent key that are not newer than what was sent. */
export async function deleteSent(db: VeltoDB, sent: readonly SyncOp[]): Promise<void> {
  if (!sent.length) return;
  // Every queued entry of these entities; an entry goes when a sent one covers it.
  const rows = await queuedOpsOfEntities(
    db.syncOpsV2,
    sent.map((op) => [op.collection, op.entityId] as const),
    { mostlyQueued: true },
  );
  const sentByKey = new Map<string, SyncOp[]>();
  for (const op of sent) {
    const list = sentByKey.get(entityKey(op));
    if (list) list.push(op);
    else sentByKey.set(entityKey(op), [op]);
  }
  const doomed = rows
    .filter((row) =>
      (sentByKey.get(entityKey(row)) ?? []).some(
        (op) => row.documentId === op.documentId && !isNewerSyncOp(row, op),
      ),
    )
    .map((row) => row.opId);
  if (doomed.length) await deleteByKeys(db.syncOpsV2, doomed);
}

/**
 * Records operations the server took, in their order, in one transaction;
 * resolves with the scope's cursor. Stops before any write once the account
 * session is no longer the run's.
 */
export async function recordSent(
  db: VeltoDB,
  scope: string,
  sent: readonly SyncOp[],
  checkBinding?: () => void,
): Promise<number> {
  return db.transaction("rw", db.syncOpsV2, db.syncVersions, db.kv, async () => {
    checkBinding?.();
    const row = (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
    const stored = await getByKeys<SyncVersion>(
      db.syncVersions,
      sent.map((op) => syncVersionKey(scope, op.collection, op.entityId)),
    );
    sent.forEach((op, i) => {
      const version = stored[i];
      if (!isNewerThanVersion(op, version)) return;
      if (op.collection !== "folders" && op.collection !== "toolPresets")
        row.dirtySnapshots[op.documentId] = op.opId;
      if (isFirstWorkspaceWrite(op, version)) row.localWorkspaces[op.entityId] = Date.now();
    });
    await recordSyncVersions(db, scope, sent, stored);
    await deleteSent(db, sent);
    await writeWorkspaceSyncState(db, scope, row);
    return row.cursor;
  });
}

/**
 * Runs `record` over taken batches one transaction at a time: a batch taken
 * while one is written waits and goes with every other taken meanwhile.
 */
export class SentRecorder {
  private waiting: SyncOp[] = [];
  private running: Promise<void> | null = null;
  private failure: { error: unknown } | null = null;

  constructor(private readonly record: (sent: SyncOp[]) => Promise<void>) {}

  add(batch: readonly SyncOp[]): void {
    this.waiting.push(...batch);
    this.running ??= this.run();
  }

  /** Throws what stopped a recording. */
  throwIfFailed(): void {
    if (this.failure) throw this.failure.error;
  }

  /** Waits until every taken batch is recorded; throws when one could not be. */
  async drain(): Promise<void> {
    await this.settle();
    this.throwIfFailed();
  }

  /** Waits until the recordings end, whatever they end in. */
  async settle(): Promise<void> {
    while (this.running) await this.running;
  }

  private async run(): Promise<void> {
    while (this.waiting.length && !this.failure) {
      const sent = this.waiting;
      this.waiting = [];
      try {
        await this.record(sent);
      } catch (error) {
        this.failure = { error };
      }
    }
    this.running = null;
  }
}

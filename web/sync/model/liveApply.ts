// One operation from a live room, applied under the same rules as a pull:
// the newer version wins and an unsent newer local edit is never overwritten.
// A record that fails its checks is refused whole and moves no version.
import type { VeltoDB } from "../../db/schema";
import { strokeFromWire } from "../../ink/compactPoints";
import { isRecord, normalizeSyncOp, type SyncOp, type Value } from "./ops";
import {
  applyRemoteOperations,
  contentFromRemote,
  documentFromRemote,
  inTransaction,
} from "./pull";
import { mergeWorkspaceValue, uploadBatchBlobs, cloudFormOf } from "./push";
import type { AccountSettings } from "./queue";
import { assertWorkspaceSyncAccount, CONTENT_TABLES, readWorkspaceSyncState } from "./scope";
import { checkAccountBinding } from "./syncRun";
import { createSyncClient } from "./client";

const CONTENT: ReadonlySet<string> = new Set(CONTENT_TABLES);

export interface LiveApplyOptions {
  /** The guest's database: no account binding, no owner check. */
  readonly guest: boolean;
  readonly accountId?: string;
}

/** The record as it would be stored, or null when it must be refused. */
async function checkedRecord(db: VeltoDB, op: SyncOp, accountId: string): Promise<SyncOp | null> {
  if (op.action !== "put") return op;
  try {
    if (op.collection === "strokes") {
      const stroke = strokeFromWire(op.value);
      if (!stroke) return null;
      const checked = { ...op, value: stroke as unknown as Value };
      contentFromRemote(checked);
      return checked;
    }
    if (CONTENT.has(op.collection)) {
      contentFromRemote(op);
      return op;
    }
    if (op.collection === "documents") {
      documentFromRemote(op, (await db.documents.get(op.entityId)) as Value | undefined, accountId);
      return op;
    }
  } catch {
    return null;
  }
  return op;
}

/**
 * Applies one live operation in one transaction. `confirm` runs inside it
 * (the room's membership rules); a false result stops. Resolves with
 * `confirm`'s result when the operation was applied, else with null.
 */
export async function applyRemoteOperation<T>(
  db: VeltoDB,
  operation: SyncOp,
  scope: string,
  options: LiveApplyOptions,
  confirm: () => Promise<T | false>,
): Promise<T | null> {
  const op = normalizeSyncOp(operation);
  if (op.collection === "workspaceSnapshots") return null;
  const accountId = options.guest ? "" : (options.accountId ?? "");
  return inTransaction(db, async () => {
    if (!options.guest) checkAccountBinding(scope);
    const confirmed = await confirm();
    if (confirmed === false) return null;
    const checked = await checkedRecord(db, op, accountId);
    if (!checked) return null;
    let reached = false;
    const result = await applyRemoteOperations(db, scope, accountId, [checked], {
      onApply: () => {
        reached = true;
      },
    });
    if (result.dropped.length) throw new Error(`room operation refused: ${result.dropped[0]}`);
    return reached || result.changed ? confirmed : null;
  });
}

export async function scopeNeedsReplay(db: VeltoDB, scope: string): Promise<boolean> {
  return (await readWorkspaceSyncState(db, scope))?.needsReplay === true;
}

/**
 * An owner's queued operation as it goes to the room: the account checked, an
 * old workspace value upgraded, its blobs on the server, in its cloud form.
 */
export async function prepareOperationForRoom(
  settings: AccountSettings,
  operation: SyncOp,
  db: VeltoDB,
): Promise<SyncOp> {
  await assertWorkspaceSyncAccount(settings, db);
  let op = operation;
  if (
    op.collection === "documents" &&
    op.action === "put" &&
    isRecord(op.value) &&
    isRecord(op.value.workspace) &&
    !Array.isArray(op.value.workspace.groups)
  ) {
    const stored = (await db.documents.get(op.entityId)) as Value | undefined;
    op = { ...op, value: mergeWorkspaceValue(op.value, stored) };
  }
  const documents = new Map(
    ((await db.documents.toArray()) as Value[]).map((d) => [String(d.id), d]),
  );
  const lost = await uploadBatchBlobs(settings, createSyncClient(settings), db, [op], documents);
  if (lost.size) throw new Error(`blob missing for ${op.collection}/${op.entityId}`);
  return cloudFormOf(op);
}

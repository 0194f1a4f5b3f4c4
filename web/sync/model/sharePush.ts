// The push before a workspace is shared: local writes flushed, the scope bound
// to the account, and only that workspace's queued operations sent, its own
// document first, so guests find on the server what the owner sees.
import type { VeltoDB } from "../../db/schema";
import { createSyncClient } from "./client";
import { toAbortError } from "./errors";
import { makeSyncOp, type Value } from "./ops";
import { pushAccountOperations } from "./push";
import {
  compactSyncQueue,
  enqueueSyncOps,
  readAccountSyncOperations,
  type AccountSettings,
} from "./queue";
import { syncVersionKey } from "./scope";
import { bindSyncScope, checkAccountBinding, isSyncRunning } from "./syncRun";

export interface SharePushEnv {
  /** The database of the signed-in account. */
  readonly db: VeltoDB;
  /** Writes the store's pending edits and document records to the database. */
  readonly flush: () => Promise<void>;
}

const isForeign = (owner: unknown, account: string) =>
  typeof owner === "string" && owner !== "" && owner !== account;

async function holdsForeignRecords(db: VeltoDB, account: string): Promise<boolean> {
  const records = [
    ...((await db.documents.toArray()) as Value[]),
    ...((await db.folders.toArray()) as Value[]),
  ];
  return records.some((record) => isForeign(record.ownerAccountId, account));
}

/**
 * A workspace the server never saw and that has no queued put of its own gets
 * one from its stored record, so the share has something to open.
 */
async function queueUnknownWorkspace(
  settings: AccountSettings,
  db: VeltoDB,
  scope: string,
  workspaceId: string,
): Promise<void> {
  const queued = await readAccountSyncOperations(settings, db);
  const ownPut = queued.some(
    (op) =>
      op.collection === "documents" &&
      op.entityId === workspaceId &&
      op.action === "put" &&
      !(op.entityId === "default" && op.timestamp === 0),
  );
  if (ownPut) return;
  if (await db.syncVersions.get(syncVersionKey(scope, "documents", workspaceId))) return;
  const stored = (await db.documents.get(workspaceId)) as Value | undefined;
  if (!stored || isForeign(stored.ownerAccountId, settings.accountId?.trim() ?? "")) return;
  let record = stored;
  if (workspaceId === "default" && stored.kind === "board" && !stored.updatedAt) {
    record = { ...stored, updatedAt: Date.now() };
    await db.documents.put(record as never);
  }
  const time = typeof record.updatedAt === "number" ? record.updatedAt : Date.now();
  await enqueueSyncOps(
    [makeSyncOp("documents", workspaceId, workspaceId, record, time)],
    db.syncOps,
  );
}

/**
 * Pushes the queued operations of one workspace with the account's settings;
 * resolves true when anything was pushed.
 */
export async function pushPendingOpsForShare(
  settings: AccountSettings,
  workspaceId: string,
  signal: AbortSignal | null | undefined,
  env: SharePushEnv,
): Promise<boolean> {
  if (signal?.aborted) throw toAbortError(signal);
  await env.flush();
  const scope = bindSyncScope(settings);
  const checkBinding = () => {
    if (signal?.aborted) throw toAbortError(signal);
    checkAccountBinding(scope);
  };
  checkBinding();
  const account = settings.accountId?.trim() ?? "";
  if (!isSyncRunning() && !(await holdsForeignRecords(env.db, account)))
    await compactSyncQueue(env.db);
  checkBinding();
  await queueUnknownWorkspace(settings, env.db, scope, workspaceId);
  checkBinding();
  const client = createSyncClient({
    serverUrl: settings.serverUrl,
    authToken: settings.authToken,
    ...(settings.accountId ? { accountId: settings.accountId } : {}),
  });
  return pushAccountOperations(settings, client, env.db, scope, {
    share: { workspaceId, signal: signal ?? null },
    signal: signal ?? null,
    checkBinding,
  });
}

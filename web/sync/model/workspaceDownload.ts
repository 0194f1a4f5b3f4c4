// A workspace whose content this device never held (it only knows its
// metadata from a bootstrap) is fetched when it is opened: the server's
// snapshot file and the operations after it, else its stream of batches, else
// the operations of its documents up to the scope's cursor.
import type { VeltoDB } from "../../db/schema";
import { documentIdOfTarget } from "../../core/targetId";
import { isCursorConflictError, isFeatureMissingError } from "./errors";
import { isRecord, recordOperations, type SyncOp, type Value } from "./ops";
import { applyRemoteOperations, inTransaction, pullFromCursor, type PullContext } from "./pull";
import {
  CONTENT_TABLES,
  emptyWorkspaceSyncState,
  readWorkspaceScopeContent,
  readWorkspaceSyncState,
  syncVersionKey,
  writeWorkspaceSyncState,
} from "./scope";

export type WorkspaceDownloadState = "ready" | "cached" | "required";

/** Whether any content row or link of the workspace is here already. */
async function hasLocalContent(db: VeltoDB, workspaceId: string): Promise<boolean> {
  const content = await readWorkspaceScopeContent(workspaceId, db);
  return (
    CONTENT_TABLES.some((t) => content[t].length > 0) || (content.spatialLinks ?? []).length > 0
  );
}

async function documentsOf(db: VeltoDB, workspaceId: string): Promise<Value[]> {
  const all = (await db.documents.toArray()) as Value[];
  return all.filter((d) => d.id === workspaceId || d.parentWorkspaceId === workspaceId);
}

export async function workspaceDownloadState(
  db: VeltoDB,
  scope: string,
  workspaceId: string,
): Promise<WorkspaceDownloadState> {
  const row = await readWorkspaceSyncState(db, scope);
  const root = (await db.documents.get(workspaceId)) as Value | undefined;
  if (!row || !row.metadataBootstrapped || !isRecord(root) || root.syncState === "local-only")
    return "ready";
  if (workspaceId in row.remoteHydratedWorkspaces) return "ready";
  // A re-bootstrap makes even a workspace made here stale: another device may have written since.
  if (workspaceId in row.cachedWorkspaces) return "cached";
  if (workspaceId in row.localWorkspaces) return "ready";
  // Only what the server holds can be missing here: a workspace made here and not yet pushed is whole.
  const version = (await db.syncVersions.get(syncVersionKey(scope, "documents", workspaceId))) as
    { deleted?: boolean } | undefined;
  return version && !version.deleted ? "required" : "ready";
}

const PAYLOAD_COLLECTIONS = [...CONTENT_TABLES, "spatialLinks"] as const;
const WRITE_BATCH = 1000;

/** A workspace payload (or a stream batch) as the operations that bring this device to it. */
export function payloadOperations(
  collection: string,
  items: readonly unknown[],
  versions: Value,
  workspaceId: string,
  deletes: readonly unknown[] = [],
): SyncOp[] {
  const ownerOf = (record: Value | null) =>
    collection !== "spatialLinks" && typeof record?.targetId === "string"
      ? documentIdOfTarget(record.targetId)
      : workspaceId;
  // Listed deletes carry their own version fields.
  const listed: Value = {};
  for (const entry of deletes)
    if (isRecord(entry) && typeof entry.entityId === "string") listed[entry.entityId] = entry;
  return [
    ...recordOperations(collection, items, versions, ownerOf),
    ...recordOperations(collection, [], listed, ownerOf),
  ];
}

function replyOperations(payload: Value, workspaceId: string): SyncOp[] {
  const versions = isRecord(payload.versions) ? payload.versions : {};
  return PAYLOAD_COLLECTIONS.flatMap((collection) =>
    payloadOperations(
      collection,
      Array.isArray(payload[collection]) ? (payload[collection] as unknown[]) : [],
      isRecord(versions[collection]) ? (versions[collection] as Value) : {},
      workspaceId,
    ),
  );
}

/** Writes downloaded operations in bounded transactions, yielding between them. */
async function applyDownloaded(context: PullContext, ops: readonly SyncOp[], generation: unknown) {
  const { db, scope, accountId } = context;
  for (let i = 0; i < ops.length; i += WRITE_BATCH) {
    await inTransaction(db, async () => {
      context.checkBinding?.();
      const row = await readWorkspaceSyncState(db, scope);
      // A re-bootstrap meanwhile makes this download stale.
      if (!row?.metadataBootstrapped || row.metadataBootstrapGeneration !== generation)
        throw new Error(STALE_DOWNLOAD);
      await applyRemoteOperations(db, scope, accountId, ops.slice(i, i + WRITE_BATCH));
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

const STALE_DOWNLOAD = "workspace download outlived its bootstrap";

type Fetched = "done" | "declined";

/** The snapshot file and the operations after it; declined when there is none. */
async function fromBaseline(
  context: PullContext,
  workspaceId: string,
  documentIds: ReadonlySet<string>,
  generation: unknown,
): Promise<Fetched> {
  const baseline = await context.client.pullWorkspaceBaseline(workspaceId, context.signal ?? null);
  if (!baseline) return "declined";
  await applyDownloaded(
    context,
    replyOperations(baseline.snapshot.payload, workspaceId),
    generation,
  );
  if (baseline.snapshot.cursor < baseline.cursor) {
    const ids = new Set([...documentIds, ...baseline.documentIds]);
    await pullFromCursor(context, baseline.snapshot.cursor, {
      workspaceId,
      documentIds: ids,
      until: baseline.cursor,
    });
  }
  return "done";
}

/** The server's stream of batches; declined when the server lacks it or its delta conflicts. */
async function fromStream(
  context: PullContext,
  workspaceId: string,
  documentIds: Set<string>,
  options: { focusTargetId?: string; cold: boolean },
  generation: unknown,
): Promise<Fetched> {
  let meta: { cursor: number; snapshotCursor: number } | null = null;
  let done: { deltaIncluded: boolean } | null = null;
  const events = context.client.streamWorkspace(workspaceId, {
    focusTarget: options.focusTargetId ?? `board:${workspaceId}`,
    cold: options.cold,
    signal: context.signal ?? null,
  });
  try {
    for await (const event of events) {
      if (!meta) {
        if (event.type !== "meta") throw new Error("工作区同步流事件顺序无效");
        const m = event as Value;
        const ok =
          Number.isSafeInteger(m.cursor) &&
          Number.isSafeInteger(m.snapshotCursor) &&
          (m.snapshotCursor as number) >= 0 &&
          (m.snapshotCursor as number) <= (m.cursor as number) &&
          Array.isArray(m.documentIds);
        if (!ok) throw new Error("工作区同步流元数据无效");
        meta = { cursor: m.cursor as number, snapshotCursor: m.snapshotCursor as number };
        for (const id of m.documentIds as unknown[])
          if (typeof id === "string") documentIds.add(id);
        continue;
      }
      if (event.type === "batch") {
        const b = event as Value;
        const collection = String(b.collection);
        if (
          !(PAYLOAD_COLLECTIONS as readonly string[]).includes(collection) ||
          !Array.isArray(b.items)
        )
          throw new Error("工作区同步流批次无效");
        const versions = isRecord(b.versions) ? b.versions : {};
        const ops = payloadOperations(
          collection,
          b.items,
          {},
          workspaceId,
          Array.isArray(b.deletes) ? b.deletes : [],
        );
        for (const op of ops) {
          const version = versions[op.entityId];
          if (op.action === "put" && isRecord(version)) {
            if (typeof version.opId === "string") op.opId = version.opId;
            if (typeof version.timestamp === "number") op.timestamp = version.timestamp;
          }
        }
        await applyDownloaded(
          context,
          ops.filter((op) => documentIds.has(op.documentId)),
          generation,
        );
      } else if (event.type === "ops") {
        const list = Array.isArray((event as Value).operations)
          ? ((event as Value).operations as SyncOp[])
          : [];
        const { snapshotCursor, cursor } = meta;
        const inRange = list.filter(
          (op) =>
            typeof op.cursor === "number" &&
            op.cursor > snapshotCursor &&
            op.cursor <= cursor &&
            documentIds.has(op.documentId),
        );
        await applyDownloaded(context, inRange, generation);
      } else if (event.type === "done") {
        const d = event as Value;
        if (
          d.cursor !== meta.cursor ||
          d.snapshotCursor !== meta.snapshotCursor ||
          typeof d.deltaIncluded !== "boolean"
        )
          throw new Error("工作区同步流游标无效");
        done = { deltaIncluded: d.deltaIncluded };
        break;
      } else {
        throw new Error("工作区同步流事件无效");
      }
    }
  } catch (error) {
    if (!meta && isFeatureMissingError(error)) return "declined";
    throw error;
  }
  if (!meta || !done) throw new Error("工作区同步流意外结束");
  if (!done.deltaIncluded && meta.snapshotCursor < meta.cursor) {
    try {
      await pullFromCursor(context, meta.snapshotCursor, {
        workspaceId,
        documentIds,
        until: meta.cursor,
      });
    } catch (error) {
      if (isCursorConflictError(error)) return "declined";
      throw error;
    }
  }
  return "done";
}

/** Downloads the workspace's content when this device lacks it; resolves with the state reached. */
export async function ensureWorkspaceSynced(
  context: PullContext,
  workspaceId: string,
  options: { focusTargetId?: string } = {},
): Promise<WorkspaceDownloadState> {
  const { db, scope } = context;
  if ((await workspaceDownloadState(db, scope, workspaceId)) === "ready") return "ready";
  const row = (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
  const generation = row.metadataBootstrapGeneration;
  const documentIds = new Set((await documentsOf(db, workspaceId)).map((d) => String(d.id)));
  const cold = !(await hasLocalContent(db, workspaceId));
  try {
    let fetched = await fromBaseline(context, workspaceId, documentIds, generation);
    if (fetched === "declined")
      fetched = await fromStream(
        context,
        workspaceId,
        documentIds,
        { ...options, cold },
        generation,
      );
    // Without either, the server's operations of these documents up to the scope's cursor.
    if (fetched === "declined")
      await pullFromCursor(context, 0, { workspaceId, documentIds, until: row.cursor });
  } catch (error) {
    if (error instanceof Error && error.message === STALE_DOWNLOAD)
      return workspaceDownloadState(db, scope, workspaceId);
    throw error;
  }
  await db.transaction("rw", db.kv, async () => {
    context.checkBinding?.();
    const current = (await readWorkspaceSyncState(db, scope)) ?? row;
    const cached = { ...current.cachedWorkspaces };
    delete cached[workspaceId];
    await writeWorkspaceSyncState(db, scope, {
      ...current,
      cachedWorkspaces: cached,
      remoteHydratedWorkspaces: { ...current.remoteHydratedWorkspaces, [workspaceId]: Date.now() },
    });
  });
  return workspaceDownloadState(db, scope, workspaceId);
}

// A workspace whose content this device never held (it only knows its
// metadata from a bootstrap) is fetched when it is opened: the server's
// snapshot file and the operations after it, else its stream of batches, else
// the operations of its documents up to the scope's cursor.
import type { VeltoDB } from "../../db/schema";
import { documentIdOfTarget } from "../../core/targetId";
import { PullCoordinator } from "../../canvas/model/editSession";
import { isCursorConflictError, isFeatureMissingError } from "./errors";
import {
  entityKey,
  isNewerSyncOp,
  isRecord,
  normalizeSyncOp,
  recordOperations,
  type SyncOp,
  type Value,
} from "./ops";
import {
  applyRemoteOperations,
  contentFromRemote,
  inTransaction,
  pullFromCursor,
  type PullContext,
} from "./pull";
import {
  CONTENT_TABLES,
  emptyWorkspaceSyncState,
  isNewerThanVersion,
  readWorkspaceScopeContent,
  readWorkspaceSyncState,
  syncVersionKey,
  writeWorkspaceSyncState,
  type SyncVersion,
} from "./scope";
import { syncSeams, type RemoteBatch, type RemoteBatchSink } from "./seams";
import { queuedOpsOfEntities } from "./queueReads";
import { getByKeys } from "../../db/keyRanges";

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

/** What one download shows and tracks besides writing: the store's batches and the editors. */
interface Showing {
  readonly workspaceId: string;
  readonly documentIds: ReadonlySet<string>;
  readonly sink: RemoteBatchSink | undefined;
  readonly coordinator: PullCoordinator;
}

const linkFromRemote = (op: SyncOp, workspaceId: string): Value => {
  const v = op.value;
  if (!isRecord(v) || v.id !== op.entityId || v.workspaceId !== workspaceId)
    throw new Error("invalid link");
  return v;
};

/**
 * The operations of a chunk that will change rows, as the store's batches:
 * the newest per entity, newer than its version and any queued edit here,
 * valid, and not over an edit the store has not written yet.
 */
async function batchesToShow(
  db: VeltoDB,
  scope: string,
  showing: Showing,
  ops: readonly SyncOp[],
): Promise<RemoteBatch[]> {
  const { sink, workspaceId } = showing;
  if (!sink) return [];
  const newest = new Map<string, SyncOp>();
  for (const raw of ops) {
    if (!(PAYLOAD_COLLECTIONS as readonly string[]).includes(raw.collection)) continue;
    if (raw.action === "patch" || !showing.documentIds.has(raw.documentId)) continue;
    if (raw.collection === "spatialLinks" && raw.documentId !== workspaceId) continue;
    if (sink.hasUnsavedEdit(workspaceId, raw.collection, raw.entityId)) continue;
    const key = entityKey(raw);
    if (isNewerSyncOp(raw, newest.get(key))) newest.set(key, raw);
  }
  const list = [...newest.values()].map(normalizeSyncOp);
  if (list.length === 0) return [];
  const versions = await getByKeys<SyncVersion>(
    db.syncVersions,
    list.map((op) => syncVersionKey(scope, op.collection, op.entityId)),
  );
  const queued = await queuedOpsOfEntities(
    db.syncOpsV2,
    list.map((op) => [op.collection, op.entityId] as const),
  );
  const pending = new Map<string, SyncOp>();
  for (const op of queued) {
    const key = entityKey(op);
    if (isNewerSyncOp(op, pending.get(key))) pending.set(key, op);
  }
  const byCollection = new Map<string, { puts: Value[]; deleteIds: string[] }>();
  list.forEach((op, i) => {
    if (!isNewerThanVersion(op, versions[i])) return;
    const local = pending.get(entityKey(op));
    if (local && local.documentId === op.documentId && isNewerSyncOp(local, op)) return;
    let entry = byCollection.get(op.collection);
    if (!entry) byCollection.set(op.collection, (entry = { puts: [], deleteIds: [] }));
    if (op.action === "delete") {
      entry.deleteIds.push(op.entityId);
      return;
    }
    try {
      // A record the write would drop as invalid is not shown either.
      entry.puts.push(
        op.collection === "spatialLinks" ? linkFromRemote(op, workspaceId) : contentFromRemote(op),
      );
    } catch {
      // Named in the diagnostic by the write.
    }
  });
  const documentIds = [...showing.documentIds];
  return [...byCollection].map(([collection, rows]) => ({ collection, ...rows, documentIds }));
}

/** Writes downloaded operations in bounded transactions, yielding between them; the store shows each first. */
async function applyDownloaded(
  context: PullContext,
  ops: readonly SyncOp[],
  generation: unknown,
  showing: Showing,
) {
  const { db, scope, accountId } = context;
  const { sink, workspaceId } = showing;
  const skip = sink
    ? (op: SyncOp) => sink.hasUnsavedEdit(workspaceId, op.collection, op.entityId)
    : undefined;
  for (let i = 0; i < ops.length; i += WRITE_BATCH) {
    const chunk = ops.slice(i, i + WRITE_BATCH);
    await inTransaction(db, async () => {
      context.checkBinding?.();
      const row = await readWorkspaceSyncState(db, scope);
      // A re-bootstrap meanwhile makes this download stale.
      if (!row?.metadataBootstrapped || row.metadataBootstrapGeneration !== generation)
        throw new Error(STALE_DOWNLOAD);
      for (const batch of await batchesToShow(db, scope, showing, chunk)) {
        // Marked first, so an editor catching up never paints them before it fades them in.
        if (batch.collection === "strokes")
          showing.coordinator.recordInserted(batch.puts.map((row) => String(row.id)));
        sink!.apply(workspaceId, batch);
      }
      await applyRemoteOperations(db, scope, accountId, chunk, skip ? { skip } : {});
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

const STALE_DOWNLOAD = "workspace download outlived its bootstrap";

type Fetched = "done" | "declined";

/** The snapshot file and the operations after it; declined when there is none. */
async function fromBaseline(
  context: PullContext,
  showing: Showing,
  documentIds: Set<string>,
  generation: unknown,
): Promise<Fetched> {
  const { workspaceId } = showing;
  const baseline = await context.client.pullWorkspaceBaseline(workspaceId, context.signal ?? null);
  if (!baseline) return "declined";
  for (const id of baseline.documentIds) documentIds.add(id);
  await applyDownloaded(
    context,
    replyOperations(baseline.snapshot.payload, workspaceId),
    generation,
    showing,
  );
  if (baseline.snapshot.cursor < baseline.cursor) {
    await pullFromCursor(context, baseline.snapshot.cursor, {
      workspaceId,
      documentIds: new Set(documentIds),
      until: baseline.cursor,
    });
  }
  return "done";
}

/** The server's stream of batches; declined when the server lacks it or its delta conflicts. */
async function fromStream(
  context: PullContext,
  showing: Showing,
  documentIds: Set<string>,
  options: { focusTargetId?: string; cold: boolean },
  generation: unknown,
): Promise<Fetched> {
  const { workspaceId } = showing;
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
          showing,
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
        await applyDownloaded(context, inRange, generation, showing);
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
  const sink = syncSeams.remoteWorkspaceBatches;
  const showing: Showing = { workspaceId, documentIds, sink, coordinator: new PullCoordinator() };
  sink?.begin(workspaceId);
  try {
    // Editors showing content from before hold what arrives back, then fade it in.
    if (!cold) await showing.coordinator.beginDocuments(documentIds, context.signal ?? undefined);
    let fetched = await fromBaseline(context, showing, documentIds, generation);
    if (fetched === "declined")
      fetched = await fromStream(context, showing, documentIds, { ...options, cold }, generation);
    // Without either, the server's operations of these documents up to the scope's cursor.
    if (fetched === "declined")
      await pullFromCursor(context, 0, { workspaceId, documentIds, until: row.cursor });
  } catch (error) {
    if (error instanceof Error && error.message === STALE_DOWNLOAD)
      return workspaceDownloadState(db, scope, workspaceId);
    throw error;
  } finally {
    sink?.finish(workspaceId);
    showing.coordinator.finish();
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

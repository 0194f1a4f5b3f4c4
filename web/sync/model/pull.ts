// The pull: the server's operations since the scope's cursor, applied page by
// page under "the newer version wins, and an unsent newer local edit is never
// overwritten"; and the bootstrap of folders, documents and tool presets.
import type { Row, VeltoDB } from "../../db/schema";
import { documentIdOfTarget } from "../../core/targetId";
import { isValidStroke } from "../../ink/strokeValidation";
import {
  isValidCanvasImage,
  isValidClipCard,
  isValidDocRefCard,
  isValidNote,
  isValidPageFrame,
} from "../../canvas/model/contentValidation";
import type { SyncClient } from "./client";
import { isCursorConflictError, isFeatureMissingError } from "./errors";
import {
  entityKey,
  isNewerSyncOp,
  isRecord,
  normalizeSyncOp,
  type SyncOp,
  type Value,
  recordOperations,
} from "./ops";
import { localOnlyDocumentIds } from "./queue";
import { mergeWorkspaceValue } from "./push";
import {
  emptyWorkspaceSyncState,
  isFirstWorkspaceWrite,
  isNewerThanVersion,
  markWorkspacesMadeHere,
  readWorkspaceSyncState,
  syncVersionKey,
  syncVersionOf,
  writeWorkspaceSyncState,
  type SyncVersion,
  type WorkspaceSyncState,
} from "./scope";
import { syncSeams } from "./seams";
import { queuedOpsOfEntities } from "./queueReads";
import { RowCache } from "./rowCache";
import { deleteByKeys, getByKeys } from "../../db/keyRanges";

export const REBOOTSTRAP_GAP = 2_000;
export const BAD_DOCUMENT = "同步返回的文档元数据无效";
export const BAD_TARGET = "同步批注的文档目标无效";
export const BAD_PAGE_FRAME = "同步页框的源文档或实体 ID 无效";

const CONTENT_VALIDATORS: Record<string, (value: unknown) => boolean> = {
  strokes: isValidStroke,
  notes: isValidNote,
  clips: isValidClipCard,
  images: isValidCanvasImage,
  docRefs: isValidDocRefCard,
  pageFrames: isValidPageFrame,
};
const CONTENT = new Set(Object.keys(CONTENT_VALIDATORS));
const TABLE_OF: Record<string, string> = {
  ...Object.fromEntries([...CONTENT].map((c) => [c, c])),
  spatialLinks: "spatialLinks",
  documents: "documents",
  folders: "folders",
  toolPresets: "toolSets",
};
export const SYNC_TABLES = [...new Set(Object.values(TABLE_OF))];
export const READING_DEFAULTS = {
  page: 1,
  scrollY: 0,
  zoom: 1,
  cameraX: 0,
  cameraY: 0,
  scratchpadOpen: false,
  scratchpadSplitRatio: 0.34,
};
const HEX64 = /^[0-9a-f]{64}$/;

export interface PullProgress {
  stage: "pull" | "apply";
  page: number;
  pageOps: number;
  cursor: number;
}

export interface PullWindow {
  workspaceId: string;
  documentIds: ReadonlySet<string>;
  until: number;
}

export interface PullResult {
  cursor: number;
  changed: boolean;
  /** Remote records dropped as invalid, named for the diagnostic. */
  dropped: string[];
}

export interface PullContext {
  client: SyncClient;
  db: VeltoDB;
  scope: string;
  accountId: string;
  signal?: AbortSignal | null;
  onProgress?: (progress: PullProgress) => void;
  /** Throws when the account session ended since the run began. */
  checkBinding?: () => void;
}

/** Applies a stroke patch: its listed fields replace the stroke's. */
export function applyStrokePatch(stroke: Value, patch: Value): Value {
  const out: Value = { ...stroke };
  for (const field of ["cluster_id", "dirty", "transcriptionFingerprint", "updatedAt"])
    if (field in patch) out[field] = patch[field];
  if ("transcription" in patch) {
    const base = isRecord(stroke.transcription) ? stroke.transcription : {};
    const next: Value = isRecord(patch.transcription) ? { ...base, ...patch.transcription } : {};
    if (isRecord(patch.transcription) || patch.transcription === undefined) {
      if (next.clusterId === undefined && patch.cluster_id !== undefined)
        next.clusterId = patch.cluster_id;
      if (next.updatedAt === undefined && patch.updatedAt !== undefined)
        next.updatedAt = patch.updatedAt;
      out.transcription = next;
    } else out.transcription = patch.transcription;
  }
  return out;
}

/** Keeps this device's reading position and pane layout over a remote document. */
export function preserveLocalView(incoming: Value, existing: Value | undefined): Value {
  if (!existing) return incoming;
  const out: Value = { ...incoming };
  if (existing.readingState !== undefined) out.readingState = existing.readingState;
  if (isRecord(incoming.workspace) && isRecord(existing.workspace)) {
    const workspace: Value = { ...incoming.workspace };
    for (const field of ["layout", "ratios", "panes", "focusedPaneId", "focusedDocId"])
      if (field in existing.workspace) workspace[field] = existing.workspace[field];
    out.workspace = workspace;
  }
  return out;
}

/** A remote document put as this device stores it; throws when it is not a document. */
export function documentFromRemote(
  op: SyncOp,
  existing: Value | undefined,
  accountId: string,
): Value {
  const v = op.value;
  if (
    !isRecord(v) ||
    !["board", "pdf", "docx"].includes(String(v.kind)) ||
    typeof v.title !== "string"
  )
    throw new Error(BAD_DOCUMENT);
  const reading = {
    ...READING_DEFAULTS,
    ...(isRecord(existing?.readingState) ? existing.readingState : {}),
    ...(isRecord(v.readingState) ? v.readingState : {}),
  };
  const record: Value = {
    ...v,
    id: op.entityId,
    ownerAccountId: accountId || existing?.ownerAccountId,
    folderId: v.folderId ?? null,
    trashedAt: v.trashedAt ?? null,
    tags: Array.isArray(v.tags) ? v.tags.filter((t) => typeof t === "string") : [],
    pinned: v.pinned === true,
    starred: v.starred === true,
    sourceSha256:
      typeof v.sourceSha256 === "string" && HEX64.test(v.sourceSha256) ? v.sourceSha256 : null,
    pageCount: v.pageCount ?? 1,
    syncState: existing?.syncState ?? "synced",
    updatedAt: op.timestamp,
    createdAt: typeof v.createdAt === "number" ? v.createdAt : op.timestamp,
    readingState: reading,
    lastOpenedAt: existing?.lastOpenedAt ?? 0,
    coverDataUrl: existing?.coverDataUrl ?? null,
  };
  for (const field of ["syncError", "pinnedOffline", "onDemandCachedAt"]) {
    if (existing && field in existing) record[field] = existing[field];
    else delete record[field];
  }
  if (!record.ownerAccountId) delete record.ownerAccountId;
  // What stays on this device only is put back.
  const keptResources = (
    isRecord(existing?.workspace) && Array.isArray(existing.workspace.resources)
      ? existing.workspace.resources
      : []
  ).filter((r): r is Value => isRecord(r) && !!r.sourceLocalOnly && !r.externalSource);
  if (keptResources.length && isRecord(record.workspace)) {
    const ids = new Set(keptResources.map((r) => r.id));
    const incoming = Array.isArray(record.workspace.resources) ? record.workspace.resources : [];
    record.workspace = {
      ...record.workspace,
      resources: [...incoming.filter((r) => !(isRecord(r) && ids.has(r.id))), ...keptResources],
    };
  }
  if (existing?.sourceLocalOnly) {
    record.sourceLocalOnly = existing.sourceLocalOnly;
    record.sourceSha256 = existing.sourceSha256 ?? null;
    if (existing.thumbnailPacks !== undefined) record.thumbnailPacks = existing.thumbnailPacks;
    if (isRecord(existing.workspace) && isRecord(record.workspace))
      record.workspace = {
        ...record.workspace,
        detachedSourceSha256: existing.workspace.detachedSourceSha256,
      };
  }
  const isValid = syncSeams.isValidDocumentRecord;
  if (isValid && !isValid(record)) throw new Error(BAD_DOCUMENT);
  return record;
}

/** The validated content row of a remote put; throws with the user's text when it is wrong. */
export function contentFromRemote(op: SyncOp): Value {
  const v = op.value;
  if (
    !isRecord(v) ||
    typeof v.targetId !== "string" ||
    documentIdOfTarget(v.targetId) !== op.documentId
  )
    throw new Error(BAD_TARGET);
  if (
    op.collection === "pageFrames" &&
    (v.id !== op.entityId || typeof v.docId !== "string" || !v.docId)
  )
    throw new Error(BAD_PAGE_FRAME);
  if (v.id !== op.entityId || !CONTENT_VALIDATORS[op.collection]!(v)) throw new Error(BAD_TARGET);
  return v;
}

const ownerOfRow = (collection: string, row: Value | undefined) =>
  row === undefined
    ? undefined
    : collection === "spatialLinks"
      ? row.workspaceId
      : typeof row.targetId === "string"
        ? documentIdOfTarget(row.targetId)
        : undefined;

export interface ApplyResult {
  changed: boolean;
  dropped: string[];
  sessions: SyncOp[];
}

/**
 * Applies remote operations inside the caller's transaction over the sync
 * tables, the queue, the versions and the key-value table. An invalid remote
 * record is dropped and named (it would otherwise block every later pull).
 */
export async function applyRemoteOperations(
  db: VeltoDB,
  scope: string,
  accountId: string,
  operations: readonly SyncOp[],
  options: {
    skip?: (op: SyncOp) => boolean;
    onApply?: (op: SyncOp, row: Value | undefined) => void;
  } = {},
): Promise<ApplyResult> {
  const documents = (await db.documents.toArray()) as Value[];
  const byId = new Map(documents.map((d) => [String(d.id), d]));
  const foreign = (owner: unknown) =>
    typeof owner === "string" && owner !== "" && owner !== accountId;
  const foreignDocument = (id: string) => {
    const doc = byId.get(id);
    const parent =
      typeof doc?.parentWorkspaceId === "string" ? byId.get(doc.parentWorkspaceId) : undefined;
    return foreign(doc?.ownerAccountId) || foreign(parent?.ownerAccountId);
  };
  const localOnly = localOnlyDocumentIds(documents);
  const result: ApplyResult = { changed: false, dropped: [], sessions: [] };
  const ops = operations
    .map(normalizeSyncOp)
    .filter((op) => !localOnly.has(op.documentId) && !foreignDocument(op.documentId));
  if (!ops.length) return result;

  const versionKeys = ops.map((op) => syncVersionKey(scope, op.collection, op.entityId));
  const versions = new Map<string, SyncVersion | undefined>();
  (await getByKeys<SyncVersion>(db.syncVersions, versionKeys)).forEach((v, i) =>
    versions.set(versionKeys[i]!, v),
  );
  const written: SyncOp[] = [];
  const madeHere: string[] = [];
  // The rows these operations touch, read at once; written back once at the end.
  const rows = new RowCache(db);
  rows.seed("documents", documents);
  const wanted = new Map<string, Set<string>>();
  for (const op of ops) {
    const table = TABLE_OF[op.collection];
    if (
      !table ||
      !isNewerThanVersion(op, versions.get(syncVersionKey(scope, op.collection, op.entityId)))
    )
      continue;
    let ids = wanted.get(table);
    if (!ids) wanted.set(table, (ids = new Set()));
    ids.add(op.entityId);
  }
  await rows.load(wanted);
  const supersededIds: string[] = [];
  // The queue's entries of these entities, read once for the page.
  const queuedByKey = new Map<string, SyncOp[]>();
  for (const q of await queuedOpsOfEntities(db.syncOpsV2, uniqueEntityKeys(ops))) {
    const list = queuedByKey.get(entityKey(q));
    if (list) list.push(q);
    else queuedByKey.set(entityKey(q), [q]);
  }
  for (const op of ops) {
    const key = syncVersionKey(scope, op.collection, op.entityId);
    if (!isNewerThanVersion(op, versions.get(key)) || options.skip?.(op)) continue;
    const queued = queuedByKey.get(entityKey(op)) ?? [];
    const mine = queued.filter((q) => q.documentId === op.documentId);
    // This device's own write come back (it went by a room or a page's last push) counts as pushed.
    if (mine.some((q) => q.opId === op.opId) && isFirstWorkspaceWrite(op, versions.get(key)))
      madeHere.push(op.entityId);
    const newerLocal = mine.find((q) => isNewerSyncOp(q, op));
    if (newerLocal) {
      // The unsent local edit wins; a document keeps what the remote one adds to its workspace.
      if (
        op.collection === "documents" &&
        op.action === "put" &&
        newerLocal.action === "put" &&
        isRecord(newerLocal.value) &&
        isRecord(op.value)
      ) {
        const merged = mergeWorkspaceValue(newerLocal.value, op.value);
        if (merged !== newerLocal.value) {
          rows.put("documents", { ...(byId.get(op.entityId) ?? {}), ...merged });
          versions.set(key, syncVersionOf(scope, op));
          written.push(op);
          result.changed = true;
        }
      }
      continue;
    }
    try {
      if (!applyOne(rows, op, accountId, byId, result, options.onApply)) continue;
    } catch (error) {
      if (
        !(error instanceof Error) ||
        ![BAD_DOCUMENT, BAD_TARGET, BAD_PAGE_FRAME].includes(error.message)
      )
        throw error;
      result.dropped.push(`${op.collection}/${op.entityId}: ${error.message}`);
      // The version moves on, so a later valid write of the entity still wins.
    }
    versions.set(key, syncVersionOf(scope, op));
    written.push(op);
    const superseded = mine.filter((q) => !isNewerSyncOp(q, op)).map((q) => q.opId);
    if (superseded.length) {
      supersededIds.push(...superseded);
      const gone = new Set(superseded);
      queuedByKey.set(
        entityKey(op),
        queued.filter((q) => !gone.has(q.opId)),
      );
    }
  }
  await rows.flush();
  await deleteByKeys(db.syncOpsV2, supersededIds);
  if (written.length) {
    const latest = new Map<string, SyncVersion>();
    for (const op of written)
      latest.set(syncVersionKey(scope, op.collection, op.entityId), syncVersionOf(scope, op));
    await db.syncVersions.bulkPut([...latest.values()] as unknown as Row[]);
  }
  await markWorkspacesMadeHere(db, scope, madeHere);
  return result;
}

/** Each entity the operations name once, as the queue's compound key. */
function uniqueEntityKeys(ops: readonly SyncOp[]): [string, string][] {
  const seen = new Map<string, [string, string]>();
  for (const op of ops) seen.set(entityKey(op), [op.collection, op.entityId]);
  return [...seen.values()];
}

/** Applies one operation to its table's rows; false when it was left alone. */
function applyOne(
  rows: RowCache,
  op: SyncOp,
  accountId: string,
  documents: Map<string, Value>,
  result: ApplyResult,
  onApply?: (op: SyncOp, row: Value | undefined) => void,
): boolean {
  if (op.collection === "workspaces" || op.collection === "sessionState") {
    result.sessions.push(op);
    return true;
  }
  const tableName = TABLE_OF[op.collection];
  // Settings, snapshots and preferences other devices keep are not this device's.
  if (!tableName) return true;
  const current = rows.get(tableName, op.entityId);
  const ownedByOther =
    (CONTENT.has(op.collection) || op.collection === "spatialLinks") &&
    current !== undefined &&
    ownerOfRow(op.collection, current) !== op.documentId;
  if (ownedByOther) return false;
  onApply?.(op, current);
  if (op.action === "patch") {
    if (op.collection !== "strokes" || !current || !isRecord(op.value)) return false;
    rows.put(tableName, applyStrokePatch(current, op.value));
    result.changed = true;
    return true;
  }
  if (op.action === "delete") {
    if (!current) return true;
    if (
      op.collection === "folders" &&
      current.ownerAccountId &&
      current.ownerAccountId !== accountId
    )
      return false;
    rows.delete(tableName, op.entityId);
    if (op.collection === "documents") documents.delete(op.entityId);
    result.changed = true;
    return true;
  }
  let row: Value;
  if (op.collection === "documents") {
    row = mergeWorkspaceValue(documentFromRemote(op, current, accountId), current);
    documents.set(op.entityId, row);
  } else if (op.collection === "folders") {
    if (!isRecord(op.value)) return false;
    row = {
      ...op.value,
      id: op.entityId,
      updatedAt: op.timestamp,
      ...(accountId ? { ownerAccountId: accountId } : {}),
    };
  } else if (op.collection === "spatialLinks" || op.collection === "toolPresets") {
    if (!isRecord(op.value) || op.value.id !== op.entityId) return false;
    if (op.collection === "spatialLinks" && op.value.workspaceId !== op.documentId) return false;
    row = op.value;
  } else row = contentFromRemote(op);
  rows.put(tableName, row);
  result.changed = true;
  return true;
}

export async function inTransaction<T>(db: VeltoDB, work: () => Promise<T>): Promise<T> {
  const tables = [...SYNC_TABLES.map((t) => db.table(t)), db.syncOpsV2, db.syncVersions, db.kv];
  return db.transaction("rw", tables, work);
}

async function receiveSessions(ops: readonly SyncOp[]): Promise<void> {
  const receive = syncSeams.receiveRemoteSession;
  if (!receive) return;
  for (const op of ops) if (op.action === "put") await receive(op.value);
}

/** Pages from `since` on; with a window only that workspace's content up to its end. */
export async function pullFromCursor(
  context: PullContext,
  since: number,
  window?: PullWindow,
): Promise<PullResult> {
  const { client, db, scope, accountId, signal } = context;
  const result: PullResult = { cursor: since, changed: false, dropped: [] };
  let page = 0;
  for (;;) {
    const reply = await client.pullOperations(
      result.cursor,
      signal,
      window?.until,
      window?.workspaceId,
    );
    page += 1;
    const list = Array.isArray(reply.operations) ? (reply.operations as SyncOp[]) : [];
    result.dropped.push(...(reply.undecodable ?? []));
    const cursor = typeof reply.cursor === "number" ? reply.cursor : result.cursor;
    context.onProgress?.({ stage: "pull", page, pageOps: list.length, cursor });
    const newest = new Map<string, SyncOp>();
    for (const op of list) {
      if (op.collection === "workspaceSnapshots") continue;
      if (window) {
        const c = op.cursor ?? 0;
        if (c <= since || c > window.until || !window.documentIds.has(op.documentId)) continue;
        if (!CONTENT.has(op.collection) && op.collection !== "spatialLinks") continue;
      }
      const key = `${op.documentId}\u0000${entityKey(op)}`;
      if (isNewerSyncOp(op, newest.get(key))) newest.set(key, op);
    }
    context.onProgress?.({ stage: "apply", page, pageOps: newest.size, cursor });
    const applied = await inTransaction(db, async () => {
      context.checkBinding?.();
      const applied = await applyRemoteOperations(db, scope, accountId, [...newest.values()]);
      if (!window) {
        const row = (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
        if (cursor > row.cursor) await writeWorkspaceSyncState(db, scope, { ...row, cursor });
      }
      return applied;
    });
    await receiveSessions(applied.sessions);
    result.changed ||= applied.changed;
    result.dropped.push(...applied.dropped);
    const advanced = cursor > result.cursor;
    result.cursor = Math.max(result.cursor, cursor);
    if (!reply.hasMore || !advanced || (window && result.cursor >= window.until)) break;
  }
  return result;
}

/** Bootstraps the metadata; null when the server has no such endpoint. */
export async function importBootstrapMetadata(
  context: PullContext,
  force = false,
): Promise<PullResult | null> {
  const { client, db, scope, accountId, signal } = context;
  let reply: Value;
  try {
    reply = (await client.bootstrapMetadata(signal)) as Value;
  } catch (error) {
    if (isFeatureMissingError(error)) return null;
    throw error;
  }
  const versions = isRecord(reply.versions) ? reply.versions : {};
  const ownerOf = (record: Value | null, id: string) =>
    (typeof record?.targetId === "string" && documentIdOfTarget(record.targetId)) ||
    (typeof record?.workspaceId === "string" && record.workspaceId) ||
    id;
  const ops: SyncOp[] = ["folders", "documents", "toolPresets"].flatMap((collection) =>
    recordOperations(
      collection,
      Array.isArray(reply[collection]) ? (reply[collection] as unknown[]) : [],
      isRecord(versions[collection]) ? (versions[collection] as Value) : {},
      ownerOf,
    ),
  );
  const serverCursor = typeof reply.cursor === "number" ? reply.cursor : 0;
  const applied = await inTransaction(db, async () => {
    context.checkBinding?.();
    const applied = await applyRemoteOperations(db, scope, accountId, ops);
    const row: WorkspaceSyncState =
      (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
    const next: WorkspaceSyncState = {
      ...row,
      cursor: force ? serverCursor : Math.max(row.cursor, serverCursor),
      metadataBootstrapped: true,
    };
    delete next.needsReplay;
    if (force) {
      next.cachedWorkspaces = {
        ...row.cachedWorkspaces,
        ...row.localWorkspaces,
        ...row.remoteHydratedWorkspaces,
      };
      next.remoteHydratedWorkspaces = {};
      next.metadataBootstrapGeneration = (row.metadataBootstrapGeneration ?? 0) + 1;
    }
    await writeWorkspaceSyncState(db, scope, next);
    return applied;
  });
  if (reply.sessionState !== undefined)
    await receiveSessions([{ action: "put", value: reply.sessionState } as SyncOp]);
  return {
    cursor: force ? serverCursor : Math.max(serverCursor, 0),
    changed: true,
    dropped: applied.dropped,
  };
}

/** A forced bootstrap; without that endpoint everything again from cursor 0. */
export async function replayScope(context: PullContext): Promise<PullResult> {
  const { db, scope } = context;
  await db.transaction("rw", db.kv, async () => {
    const row = (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
    await writeWorkspaceSyncState(db, scope, { ...row, needsReplay: true });
  });
  const booted = await importBootstrapMetadata(context, true);
  if (booted) return { ...booted, changed: true };
  const pulled = await pullFromCursor(context, 0);
  await db.transaction("rw", db.kv, async () => {
    const row = (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
    const next = { ...row, cursor: pulled.cursor };
    delete next.needsReplay;
    await writeWorkspaceSyncState(db, scope, next);
  });
  return { ...pulled, changed: true };
}

/** A pull from the scope's cursor; a cursor the server disowns turns into a replay. */
export async function pullOrReplay(context: PullContext): Promise<PullResult> {
  const row =
    (await readWorkspaceSyncState(context.db, context.scope)) ?? emptyWorkspaceSyncState();
  try {
    return await pullFromCursor(context, row.cursor);
  } catch (error) {
    if (!isCursorConflictError(error)) throw error;
    return replayScope(context);
  }
}

/** The pull path of a run: replay, bootstrap, or a plain pull. */
export async function pullForRun(
  context: PullContext,
): Promise<PullResult & { bootstrapped: boolean }> {
  const row =
    (await readWorkspaceSyncState(context.db, context.scope)) ?? emptyWorkspaceSyncState();
  if (row.needsReplay) return { ...(await replayScope(context)), bootstrapped: true };
  if (row.cursor === 0 && !row.metadataBootstrapped) {
    const booted = await importBootstrapMetadata(context);
    if (booted) return { ...booted, bootstrapped: true };
  } else if (row.cursor > 0) {
    let window: { oldestRetainedCursor: number; headCursor: number } | null = null;
    try {
      window = await context.client.cursorWindow(context.signal);
    } catch (error) {
      if (!isFeatureMissingError(error)) throw error;
    }
    const behind =
      !row.metadataBootstrapped ||
      (window &&
        (window.headCursor - row.cursor > REBOOTSTRAP_GAP ||
          row.cursor < window.oldestRetainedCursor ||
          row.cursor > window.headCursor));
    if (behind) {
      const booted = await importBootstrapMetadata(context, true);
      if (booted) return { ...booted, bootstrapped: true };
    }
  }
  return { ...(await pullOrReplay(context)), bootstrapped: false };
}

// The operation queue (`syncOpsV2`): one operation per entity, merged in the
// caller's transaction, local-only documents skipped, compaction that never
// drops silently.
import Dexie, { type Table } from "dexie";
import type { Row, VeltoDB } from "../../db/schema";
import { WORKSPACE_SYNC_KEY_PREFIX } from "../../db/schema";
import { consumeSyncOpsDirty, markSyncOpsDirty } from "../../db/syncOpsDirty";
import { syncSeams } from "./seams";
import {
  entityKey,
  hasLegacyTranscription,
  isNewerSyncOp,
  isRecord,
  mergeSyncOps,
  normalizeSyncOp,
  queueFormOf,
  type SyncOp,
  type Value,
} from "./ops";
import { queueLegacyStrokeCleanup } from "./legacyCleanup";

export const DELETE_BATCH = 500;
export const QUEUE_LIMIT = 10_000;
const PAGE = 500;

type QueueTable = Table<Row, string>;

const resourcesOf = (doc: Value): Value[] => {
  const resources = isRecord(doc.workspace) ? doc.workspace.resources : undefined;
  return Array.isArray(resources) ? resources.filter(isRecord) : [];
};

/** Local-only documents, their children and the documents their resources name. */
export function localOnlyDocumentIds(documents: readonly Value[]): Set<string> {
  const roots = documents.filter((doc) => doc.syncState === "local-only");
  const rootIds = new Set(roots.map((doc) => String(doc.id)));
  const ids = new Set(rootIds);
  for (const doc of documents) {
    if (typeof doc.parentWorkspaceId === "string" && rootIds.has(doc.parentWorkspaceId))
      ids.add(String(doc.id));
  }
  for (const root of roots) {
    for (const resource of resourcesOf(root))
      if (typeof resource.docId === "string") ids.add(resource.docId);
  }
  return ids;
}

export function trashedDocumentIds(documents: readonly Value[]): Set<string> {
  const trashed = new Set(documents.filter((doc) => doc.trashedAt).map((doc) => String(doc.id)));
  for (const doc of documents) {
    if (typeof doc.parentWorkspaceId === "string" && trashed.has(doc.parentWorkspaceId))
      trashed.add(String(doc.id));
  }
  return trashed;
}

export function isLocalOnlyDocument(documentId: string): boolean {
  return localOnlyDocumentIds(syncSeams.storeDocuments()).has(documentId);
}

/** The local-only set over the store's records joined with the stored records of these documents. */
export async function localOnlyIdsFor(
  documentIds: Iterable<string>,
  db: VeltoDB,
): Promise<Set<string>> {
  const ids = [...new Set(documentIds)];
  const stored = (await db.documents.bulkGet(ids)).filter(isRecord);
  const parentIds = [
    ...new Set(stored.map((doc) => doc.parentWorkspaceId).filter((id) => typeof id === "string")),
  ];
  const parents = (await db.documents.bulkGet(parentIds as string[])).filter(isRecord);
  const result = localOnlyDocumentIds(syncSeams.storeDocuments());
  for (const id of localOnlyDocumentIds([...stored, ...parents])) result.add(id);
  return result;
}

async function storedOpsOf(table: QueueTable, candidates: SyncOp[]): Promise<SyncOp[]> {
  const keys = candidates.map((op) => [op.collection, op.entityId]);
  try {
    return (await table
      .where("[collection+entityId]")
      .anyOf(keys)
      .toArray()) as unknown as SyncOp[];
  } catch (error) {
    if ((error as Error).name !== "SchemaError") throw error;
    const wanted = new Set(candidates.map(entityKey));
    const docs = [...new Set(candidates.map((op) => op.documentId))];
    const rows = (await table.where("documentId").anyOf(docs).toArray()) as unknown as SyncOp[];
    return rows.filter((op) => wanted.has(entityKey(op)));
  }
}

/** Records operations in the queue; returns the operations written. */
/** Documents these operations put as local-only count as local-only too. */
export function addLocalOnlyPuts(localOnly: Set<string>, ops: readonly SyncOp[]): void {
  for (const op of ops)
    if (
      op.collection === "documents" &&
      op.action === "put" &&
      isRecord(op.value) &&
      op.value.syncState === "local-only"
    )
      localOnly.add(op.documentId);
}

export async function enqueueSyncOps(ops: readonly SyncOp[], table: QueueTable): Promise<SyncOp[]> {
  if (ops.length === 0) return [];
  const db = table.db as VeltoDB;
  const tx = Dexie.currentTransaction;
  const canReadDocuments = !tx || tx.storeNames.includes("documents");
  const localOnly = canReadDocuments
    ? await localOnlyIdsFor(
        ops.map((op) => op.documentId),
        db,
      )
    : localOnlyDocumentIds(syncSeams.storeDocuments());
  addLocalOnlyPuts(localOnly, ops);

  const candidates = new Map<string, SyncOp>();
  for (const raw of ops) {
    if (raw.collection === "workspaceSnapshots" || localOnly.has(raw.documentId)) continue;
    const op = queueFormOf(raw);
    const key = entityKey(op);
    const current = candidates.get(key);
    if (!current) candidates.set(key, op);
    else if (isNewerSyncOp(op, current)) candidates.set(key, mergeSyncOps(current, op));
  }
  if (candidates.size === 0) return [];

  return db.transaction("rw", table, async () => {
    const stored = await storedOpsOf(table, [...candidates.values()]);
    const storedByKey = new Map<string, SyncOp[]>();
    for (const op of stored) {
      const list = storedByKey.get(entityKey(op)) ?? [];
      list.push(op);
      storedByKey.set(entityKey(op), list);
      if (op.collection === "strokes" && hasLegacyTranscription(op.value)) {
        queueLegacyStrokeCleanup(db, { opIds: [op.opId] });
      }
    }
    const finals: SyncOp[] = [];
    const deletes: string[] = [];
    for (const [key, candidate] of candidates) {
      const existing = storedByKey.get(key) ?? [];
      let newest: SyncOp | null = null;
      for (const op of existing) if (isNewerSyncOp(op, newest)) newest = op;
      let final: SyncOp;
      if (!newest) final = candidate;
      else if (isNewerSyncOp(candidate, newest))
        final = { ...mergeSyncOps(newest, candidate), opId: candidate.opId };
      else final = { ...mergeSyncOps(candidate, newest), opId: newest.opId };
      for (const op of existing) if (op.opId !== final.opId) deletes.push(op.opId);
      finals.push(final);
    }
    for (let i = 0; i < deletes.length; i += DELETE_BATCH) {
      await table.bulkDelete(deletes.slice(i, i + DELETE_BATCH));
    }
    await table.bulkPut(finals as unknown as Row[]);
    markSyncOpsDirty(db);
    return finals;
  });
}

function newestPerKey(ops: Iterable<SyncOp>): Map<string, SyncOp> {
  const newest = new Map<string, SyncOp>();
  for (const op of ops) {
    const key = entityKey(op);
    if (isNewerSyncOp(op, newest.get(key))) newest.set(key, op);
  }
  return newest;
}

const byOpId = (a: SyncOp, b: SyncOp) => (a.opId < b.opId ? -1 : a.opId > b.opId ? 1 : 0);

/** The newest operation per entity, normalised, without snapshots and local-only documents. */
export async function readSyncQueue(
  table: QueueTable,
  documentIds?: readonly string[],
): Promise<SyncOp[]> {
  const rows = (documentIds
    ? await table
        .where("documentId")
        .anyOf([...documentIds])
        .toArray()
    : await table.toArray()) as unknown as SyncOp[];
  const newest = [...newestPerKey(rows).values()].filter(
    (op) => op.collection !== "workspaceSnapshots",
  );
  const localOnly = await localOnlyIdsFor(
    newest.map((op) => op.documentId),
    table.db as VeltoDB,
  );
  return newest
    .filter((op) => !localOnly.has(op.documentId))
    .map(normalizeSyncOp)
    .sort(byOpId);
}

export interface AccountSettings {
  serverUrl: string;
  authToken: string;
  accountId?: string;
}

/** The queue restricted to what belongs to the signed-in account. */
export async function readAccountSyncOperations(
  settings: AccountSettings,
  db: VeltoDB,
): Promise<SyncOp[]> {
  const account = settings.accountId?.trim() ?? "";
  const ops = await readSyncQueue(db.syncOps);
  const documents = (await db.documents.toArray()) as Value[];
  const folders = (await db.folders.toArray()) as Value[];
  const docs = new Map(documents.map((doc) => [String(doc.id), doc]));
  const folderMap = new Map(folders.map((folder) => [String(folder.id), folder]));
  const foreign = (owner: unknown) =>
    typeof owner === "string" && owner !== "" && owner !== account;
  const foreignPresent = [...documents, ...folders].some((record) =>
    foreign(record.ownerAccountId),
  );
  const foreignDocument = (id: string) => {
    const doc = docs.get(id);
    if (!doc) return false;
    const parent =
      typeof doc.parentWorkspaceId === "string" ? docs.get(doc.parentWorkspaceId) : undefined;
    return foreign(doc.ownerAccountId) || foreign(parent?.ownerAccountId);
  };
  return ops.filter((op) => {
    if (foreign(op.ownerAccountId) || (isRecord(op.value) && foreign(op.value.ownerAccountId)))
      return false;
    const isFolder = op.collection === "folders";
    const owner = isFolder ? folderMap.get(op.entityId) : undefined;
    if (isFolder ? foreign(owner?.ownerAccountId) : foreignDocument(op.documentId)) return false;
    if (foreignPresent && op.action === "delete" && !op.ownerAccountId) {
      const exists = isFolder ? folderMap.has(op.entityId) : docs.has(op.documentId);
      if (!exists) return false;
    }
    return true;
  });
}

export async function countPendingAccountSyncOps(
  settings: AccountSettings,
  db: VeltoDB,
): Promise<number> {
  return (await readAccountSyncOperations(settings, db)).length;
}

const yieldToEventLoop = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function deleteIds(table: QueueTable, ids: string[]): Promise<void> {
  for (let i = 0; i < ids.length; i += DELETE_BATCH)
    await table.bulkDelete(ids.slice(i, i + DELETE_BATCH));
}

/** Drops superseded operations; above the limit keeps the latest, deletes first. Returns the removed count. */
export async function compactSyncQueue(db: VeltoDB): Promise<number> {
  if (!consumeSyncOpsDirty(db)) return 0;
  try {
    const table = db.syncOps;
    if ((await table.count()) <= QUEUE_LIMIT) return await compactSmall(db, table);
    return await compactLarge(db, table);
  } catch (error) {
    markSyncOpsDirty(db);
    throw error;
  }
}

async function compactSmall(db: VeltoDB, table: QueueTable): Promise<number> {
  const all: SyncOp[] = [];
  let last: string | null = null;
  for (;;) {
    const page = (await (last === null ? table.orderBy("opId") : table.where("opId").above(last))
      .limit(PAGE)
      .toArray()) as unknown as SyncOp[];
    all.push(...page);
    if (page.length < PAGE) break;
    last = page[page.length - 1]!.opId;
    await yieldToEventLoop();
  }
  const newest = newestPerKey(all);
  const doomed: string[] = [];
  for (const op of all) {
    if (op.collection === "workspaceSnapshots" || newest.get(entityKey(op)) !== op)
      doomed.push(op.opId);
    else if (op.collection === "strokes" && hasLegacyTranscription(op.value)) {
      queueLegacyStrokeCleanup(db, { opIds: [op.opId] });
    }
  }
  await deleteIds(table, doomed);
  return doomed.length;
}

async function compactLarge(db: VeltoDB, table: QueueTable): Promise<number> {
  return db.transaction("rw", table, db.kv, async () => {
    const all = (await table.toArray()) as unknown as SyncOp[];
    const before = all.length;
    const newest = [
      ...newestPerKey(all.filter((op) => op.collection !== "workspaceSnapshots")).values(),
    ]
      .map(normalizeSyncOp)
      .sort((a, b) => a.timestamp - b.timestamp || byOpId(a, b));
    const deletes = newest.filter((op) => op.action === "delete").slice(-QUEUE_LIMIT);
    const others = newest.filter((op) => op.action !== "delete");
    const room = QUEUE_LIMIT - deletes.length;
    const kept = new Set(
      [...deletes, ...(room > 0 ? others.slice(-room) : [])].map((op) => op.opId),
    );
    await deleteIds(
      table,
      all.filter((op) => !kept.has(op.opId)).map((op) => op.opId),
    );
    const dropped = before - kept.size;
    if (dropped > 0) {
      const oldestKept = newest.find((op) => kept.has(op.opId))?.timestamp ?? 0;
      await db.kv
        .where("key")
        .startsWith(WORKSPACE_SYNC_KEY_PREFIX)
        .modify((row) => {
          const state = isRecord(row.value) ? row.value : {};
          const overflow = typeof state.overflowCount === "number" ? state.overflowCount : 0;
          row.value = {
            ...state,
            needsReplay: true,
            overflowCount: overflow + dropped,
            overflowFromCursor: oldestKept,
            seeded: false,
          };
        });
    }
    return dropped;
  });
}

// Seeding: the first time a scope is used (or after the queue lost
// operations), everything the device holds is queued, and what the server
// knows but the device lost is queued as deletes.
import type { VeltoDB } from "../../db/schema";
import { documentIdOfTarget } from "../../core/targetId";
import { makeSyncOp, isNewerSyncOp, type SyncOp, type Value } from "./ops";
import { enqueueSyncOps, localOnlyDocumentIds } from "./queue";
import {
  emptyWorkspaceSyncState,
  readWorkspaceSyncState,
  syncVersionKey,
  writeWorkspaceSyncState,
  type SyncVersion,
} from "./scope";

const SEED_PAGE = 200;
const CONTENT_TABLES = ["strokes", "notes", "clips", "images", "docRefs", "pageFrames"];
/** Table and the collection its rows travel as. */
const WALKED: ReadonlyArray<readonly [string, string]> = [
  ["folders", "folders"],
  ["documents", "documents"],
  ...CONTENT_TABLES.map((t) => [t, t] as const),
  ["spatialLinks", "spatialLinks"],
  ["toolSets", "toolPresets"],
];

const timeOf = (row: Value) =>
  typeof row.updatedAt === "number"
    ? row.updatedAt
    : typeof row.createdAt === "number"
      ? row.createdAt
      : 0;

const isUntouchedDefault = (doc: Value | undefined) =>
  !!doc && doc.id === "default" && doc.kind === "board" && !doc.updatedAt;

/** Seeds the scope when it was never seeded; returns the number of operations queued. */
export async function seedSyncScope(
  db: VeltoDB,
  scope: string,
  accountId: string,
): Promise<number> {
  const row = await readWorkspaceSyncState(db, scope);
  if (row && row.seeded !== false) return 0;
  const now = Date.now();
  const versions = new Map<string, SyncVersion>();
  for (const v of (await db.syncVersions
    .where("key")
    .startsWith(`${scope}:`)
    .toArray()) as unknown as SyncVersion[])
    versions.set(v.key, v);
  const queued = new Map<string, SyncOp>();
  for (const op of (await db.syncOpsV2.toArray()) as unknown as SyncOp[]) {
    const key = syncVersionKey(scope, op.collection, op.entityId);
    if (isNewerSyncOp(op, queued.get(key))) queued.set(key, op);
  }
  const documents = (await db.documents.toArray()) as Value[];
  const byId = new Map(documents.map((d) => [String(d.id), d]));
  const foreign = (owner: unknown) =>
    typeof owner === "string" && owner !== "" && owner !== accountId;
  const excluded = localOnlyDocumentIds(documents);
  for (const doc of documents) {
    const parent =
      typeof doc.parentWorkspaceId === "string" ? byId.get(doc.parentWorkspaceId) : undefined;
    if (foreign(doc.ownerAccountId) || foreign(parent?.ownerAccountId))
      excluded.add(String(doc.id));
  }
  const defaultBoard = byId.get("default");
  if (isUntouchedDefault(defaultBoard)) {
    const hasContent = (
      await Promise.all(
        CONTENT_TABLES.map((t) => db.table(t).where("targetId").equals("board:default").count()),
      )
    ).some((n) => n > 0);
    if (!hasContent) excluded.add("default");
  }

  // Every key with a local row, walked or left out on purpose: no delete may reach those.
  const present = new Set<string>();
  const walked = new Set<string>();
  let count = 0;
  for (const [table, collection] of WALKED) {
    const rows = (await db.table(table).toArray()) as Value[];
    let page: SyncOp[] = [];
    for (const item of rows) {
      const id = String(item.id);
      const key = syncVersionKey(scope, collection, id);
      present.add(key);
      const documentId =
        collection === "folders" || collection === "documents" || collection === "toolPresets"
          ? id
          : collection === "spatialLinks"
            ? String(item.workspaceId ?? "")
            : typeof item.targetId === "string"
              ? documentIdOfTarget(item.targetId)
              : "";
      if (collection === "folders" && foreign(item.ownerAccountId)) continue;
      if (collection !== "folders" && collection !== "toolPresets") {
        if (!documentId || excluded.has(documentId)) continue;
        if (collection !== "documents" && !byId.has(documentId)) continue;
      }
      walked.add(key);
      const version = versions.get(key);
      let time = timeOf(item);
      if (version?.deleted) time = Math.max(now, time, version.timestamp + 1);
      const newerThanVersion = !version || time > version.timestamp;
      const pending = queued.get(key);
      if (!newerThanVersion || (pending && pending.timestamp >= time)) continue;
      page.push(makeSyncOp(collection, documentId, id, item, time));
      if (page.length >= SEED_PAGE) {
        count += (await enqueueSyncOps(page, db.syncOpsV2)).length;
        page = [];
      }
    }
    if (page.length) count += (await enqueueSyncOps(page, db.syncOpsV2)).length;
  }

  const state = row ?? emptyWorkspaceSyncState();
  const held = (documentId: string) => {
    const doc = byId.get(documentId);
    const workspace =
      typeof doc?.parentWorkspaceId === "string" ? doc.parentWorkspaceId : documentId;
    return (
      workspace in state.remoteHydratedWorkspaces ||
      workspace in state.localWorkspaces ||
      byId.has(workspace)
    );
  };
  const deletes: SyncOp[] = [];
  for (const version of versions.values()) {
    if (version.deleted || !version.documentId || present.has(version.key)) continue;
    if (walked.has(version.key) || queued.has(version.key)) continue;
    const [collection, ...rest] = version.key.slice(scope.length + 1).split(":");
    const entityId = rest.join(":");
    if (!collection || !WALKED.some(([, c]) => c === collection)) continue;
    const structural = ["folders", "documents", "toolPresets"].includes(collection);
    if (!state.metadataBootstrapped || structural || held(version.documentId)) {
      deletes.push(
        makeSyncOp(
          collection,
          version.documentId,
          entityId,
          undefined,
          Math.max(now, version.timestamp + 1),
        ),
      );
    }
  }
  if (deletes.length) count += (await enqueueSyncOps(deletes, db.syncOpsV2)).length;
  await db.transaction("rw", db.kv, async () => {
    const current = (await readWorkspaceSyncState(db, scope)) ?? state;
    await writeWorkspaceSyncState(db, scope, { ...current, seeded: true });
  });
  return count;
}

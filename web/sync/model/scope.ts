// Sync scopes (one per server and account), their state rows, the version
// table, and the workspace scope that finds everything of one workspace.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import type { Row, VeltoDB } from "../../db/schema";
import { WORKSPACE_SYNC_KEY_PREFIX } from "../../db/schema";
import { documentIdOfTarget } from "../../core/targetId";
import { normalizeServerUrl } from "./http";
import {
  isRecord,
  normalizeLegacyTranscription,
  hasLegacyTranscription,
  type SyncOp,
  type Value,
} from "./ops";
import type { AccountSettings } from "./queue";
import { normalizePageFrame, type PageFrame } from "../../core/boardContent";
import { queueLegacyStrokeCleanup } from "./legacyCleanup";

export interface WorkspaceSyncState {
  cursor: number;
  seeded?: boolean;
  needsReplay?: true;
  overflowCount: number;
  overflowFromCursor?: number;
  metadataBootstrapped?: boolean;
  metadataBootstrapGeneration?: number;
  remoteHydratedWorkspaces: Record<string, number>;
  cachedWorkspaces: Record<string, number>;
  localWorkspaces: Record<string, number>;
  dirtySnapshots: Record<string, string>;
  snapshotDates: Record<string, number>;
  snapshotFailures: Record<string, { at: number; opId: string; message: string }>;
}

export const WORKSPACE_SYNC_ACCOUNT_KEY = "workspace-sync-account";
export const workspaceSyncKey = (scope: string) => `${WORKSPACE_SYNC_KEY_PREFIX}${scope}`;
export const workspaceSyncOwnerKey = (scope: string) => `workspace-sync-owner:${scope}`;

/** SHA-256 (hex) of the JSON pair [normalised server, account id else token]. */
export function syncScopeHash(settings: AccountSettings): string {
  const who = settings.accountId?.trim() || settings.authToken.trim() || "";
  const json = JSON.stringify([normalizeServerUrl(settings.serverUrl), who]);
  return bytesToHex(sha256(utf8ToBytes(json)));
}

export function emptyWorkspaceSyncState(): WorkspaceSyncState {
  return {
    cursor: 0,
    seeded: false,
    overflowCount: 0,
    remoteHydratedWorkspaces: {},
    cachedWorkspaces: {},
    localWorkspaces: {},
    dirtySnapshots: {},
    snapshotDates: {},
    snapshotFailures: {},
  };
}

export async function readWorkspaceSyncState(
  db: VeltoDB,
  scope: string,
): Promise<WorkspaceSyncState | null> {
  const row = await db.kv.get(workspaceSyncKey(scope));
  return isRecord(row?.value) ? { ...emptyWorkspaceSyncState(), ...(row.value as object) } : null;
}

export async function writeWorkspaceSyncState(
  db: VeltoDB,
  scope: string,
  state: WorkspaceSyncState,
): Promise<void> {
  await db.kv.put({ key: workspaceSyncKey(scope), value: state });
}

export async function markSyncScopesUnseeded(db: VeltoDB): Promise<void> {
  await db.kv
    .where("key")
    .startsWith(WORKSPACE_SYNC_KEY_PREFIX)
    .modify((row) => {
      row.value = { ...(isRecord(row.value) ? row.value : {}), seeded: false };
    });
}

export async function assertWorkspaceSyncAccount(
  settings: AccountSettings,
  db: VeltoDB,
): Promise<void> {
  const bound = (await db.kv.get(WORKSPACE_SYNC_ACCOUNT_KEY))?.value;
  if (bound === undefined || bound === null) return;
  if (!settings.accountId?.trim() || bound !== syncScopeHash(settings)) {
    throw new Error("此本机旧版缓存仍关联原账户，请先完成缓存迁移");
  }
}

// --- versions ------------------------------------------------------------------------------------

export interface SyncVersion {
  key: string;
  timestamp: number;
  opId: string;
  documentId: string;
  deleted: boolean;
  deviceId?: string;
}

export const syncVersionKey = (scope: string, collection: string, entityId: string) =>
  `${scope}:${collection}:${entityId}`;

export function syncVersionOf(scope: string, op: SyncOp): SyncVersion {
  const version: SyncVersion = {
    key: syncVersionKey(scope, op.collection, op.entityId),
    timestamp: op.timestamp,
    opId: op.opId,
    documentId: op.documentId,
    deleted: op.action === "delete",
  };
  if (op.deviceId) version.deviceId = op.deviceId;
  return version;
}

/** Whether an operation is newer than the version recorded for its entity. */
export function isNewerThanVersion(op: SyncOp, version: SyncVersion | undefined): boolean {
  if (!version) return true;
  return op.timestamp !== version.timestamp
    ? op.timestamp > version.timestamp
    : op.opId > version.opId;
}

/** Records the operations' versions; `read` is what the caller's transaction read of them. */
export async function recordSyncVersions(
  db: VeltoDB,
  scope: string,
  ops: readonly SyncOp[],
  read?: ReadonlyArray<SyncVersion | undefined>,
): Promise<number> {
  return db.transaction("rw", db.syncVersions, async () => {
    const keys = ops.map((op) => syncVersionKey(scope, op.collection, op.entityId));
    const stored =
      read ?? ((await db.syncVersions.bulkGet(keys)) as Array<SyncVersion | undefined>);
    const latest = new Map<string, SyncVersion>();
    ops.forEach((op, i) => {
      const key = keys[i]!;
      const current = latest.get(key) ?? stored[i];
      if (isNewerThanVersion(op, current)) latest.set(key, syncVersionOf(scope, op));
    });
    await db.syncVersions.bulkPut([...latest.values()] as unknown as Row[]);
    return latest.size;
  });
}

/**
 * Whether this device's own write, taken by the server, is the first the
 * server holds of a workspace: it was made here and all its content is here.
 */
export function isFirstWorkspaceWrite(op: SyncOp, version: SyncVersion | undefined): boolean {
  return (
    !version &&
    op.collection === "documents" &&
    op.action === "put" &&
    isRecord(op.value) &&
    !op.value.parentWorkspaceId
  );
}

/** Marks workspaces made here once the server took their first write, wherever it went by. */
export async function markWorkspacesMadeHere(
  db: VeltoDB,
  scope: string,
  workspaceIds: readonly string[],
): Promise<void> {
  if (!workspaceIds.length) return;
  const row = (await readWorkspaceSyncState(db, scope)) ?? emptyWorkspaceSyncState();
  const localWorkspaces = { ...row.localWorkspaces };
  for (const id of workspaceIds) localWorkspaces[id] ??= Date.now();
  await writeWorkspaceSyncState(db, scope, { ...row, localWorkspaces });
}

/** An own write the server took outside a push (a room puts it in the log): marks a workspace made here. */
export async function recordFirstWorkspaceWrite(
  db: VeltoDB,
  scope: string,
  op: SyncOp,
): Promise<void> {
  if (!isFirstWorkspaceWrite(op, undefined)) return;
  await db.transaction("rw", db.syncVersions, db.kv, async () => {
    const key = syncVersionKey(scope, op.collection, op.entityId);
    const version = (await db.syncVersions.get(key)) as SyncVersion | undefined;
    if (isFirstWorkspaceWrite(op, version)) await markWorkspacesMadeHere(db, scope, [op.entityId]);
  });
}

// --- workspace scope -----------------------------------------------------------------------------

export interface WorkspaceScope {
  docIds: Set<string>;
  exactTargets: Set<string>;
  prefixes: string[];
}

const PAGE_PREFIX_KINDS = ["pdf-page", "docx-page", "pdf-scratch-page"];
const KNOWN_KINDS = new Set(["board", "pdf", "docx", "workspace"]);

export function workspaceScopeOf(workspaceId: string, documents: readonly Value[]): WorkspaceScope {
  const byId = new Map(documents.map((doc) => [String(doc.id), doc]));
  const workspace = byId.get(workspaceId);
  const resources = (
    isRecord(workspace?.workspace) && Array.isArray(workspace.workspace.resources)
      ? workspace.workspace.resources
      : []
  ).filter(isRecord);
  const docIds = new Set<string>([workspaceId]);
  for (const doc of documents)
    if (doc.parentWorkspaceId === workspaceId) docIds.add(String(doc.id));
  for (const resource of resources)
    if (typeof resource.docId === "string") docIds.add(resource.docId);
  const exactTargets = new Set<string>();
  for (const resource of resources) {
    for (const field of ["targetId", "legacyTargetId"]) {
      if (typeof resource[field] === "string") exactTargets.add(resource[field] as string);
    }
  }
  const prefixes: string[] = [];
  for (const id of docIds) {
    const kind = byId.get(id)?.kind;
    const known = typeof kind === "string" && KNOWN_KINDS.has(kind);
    if (kind !== "board" || id === workspaceId) exactTargets.add(`pdf-scratch-doc:${id}`);
    if (kind === "board" || !known) exactTargets.add(`board:${id}`);
    if (kind === "board") prefixes.push(`workspace-canvas:${id}:`);
    else if (kind === "pdf" || kind === "docx") {
      prefixes.push(`${kind}-page:${id}:`, `pdf-scratch-page:${id}:`);
      if (id === workspaceId) prefixes.push(`workspace-canvas:${id}:`);
    } else if (kind === "workspace") {
      prefixes.push(`workspace-canvas:${id}:`);
    } else {
      prefixes.push(`workspace-canvas:${id}:`, ...PAGE_PREFIX_KINDS.map((k) => `${k}:${id}:`));
    }
  }
  return { docIds, exactTargets, prefixes: [...new Set(prefixes)] };
}

export function isTargetInScope(scope: WorkspaceScope, targetId: string): boolean {
  return scope.exactTargets.has(targetId) || scope.docIds.has(documentIdOfTarget(targetId));
}

/** The workspace record, its children and the records its resources name. */
export async function listWorkspaceDocuments(workspaceId: string, db: VeltoDB): Promise<Value[]> {
  const workspace = (await db.documents.get(workspaceId)) as Value | undefined;
  if (!workspace) return [];
  const children = (await db.documents
    .where("parentWorkspaceId")
    .equals(workspaceId)
    .toArray()) as Value[];
  const resources =
    isRecord(workspace.workspace) && Array.isArray(workspace.workspace.resources)
      ? workspace.workspace.resources.filter(isRecord)
      : [];
  const named = resources.map((r) => r.docId).filter((id): id is string => typeof id === "string");
  const seen = new Set([workspaceId, ...children.map((c) => String(c.id))]);
  const extra = (await db.documents.bulkGet(named.filter((id) => !seen.has(id)))).filter(isRecord);
  return [workspace, ...children, ...extra];
}

export const CONTENT_TABLES = [
  "strokes",
  "notes",
  "clips",
  "images",
  "docRefs",
  "pageFrames",
] as const;
export type ScopeContent = Record<(typeof CONTENT_TABLES)[number], Value[]> & {
  spatialLinks?: Value[];
};
const PREFIXES_PER_ROUND = 12;

/** Drops prefixes that a shorter one already covers. */
function absorbPrefixes(prefixes: readonly string[]): string[] {
  const sorted = [...new Set(prefixes)].sort((a, b) => a.length - b.length);
  const kept: string[] = [];
  for (const prefix of sorted) if (!kept.some((p) => prefix.startsWith(p))) kept.push(prefix);
  return kept;
}

async function readScopeContent(db: VeltoDB, scope: WorkspaceScope): Promise<ScopeContent> {
  const prefixes = absorbPrefixes(scope.prefixes);
  const out = {} as ScopeContent;
  for (const name of CONTENT_TABLES) {
    const table = db.table<Value, string>(name);
    const rows = new Map<string, Value>();
    // One bulk read per surface rather than a cursor stepping row by row; in
    // the index's order (surface, then id), as one range over all would give.
    const exact = await Promise.all(
      [...scope.exactTargets].sort().map((t) => table.where("targetId").equals(t).toArray()),
    );
    for (const row of exact.flat()) rows.set(String(row.id), row);
    for (let i = 0; i < prefixes.length; i += PREFIXES_PER_ROUND) {
      const round = prefixes.slice(i, i + PREFIXES_PER_ROUND);
      const found = await Promise.all(
        round.map((p) => table.where("targetId").startsWith(p).toArray()),
      );
      for (const row of found.flat()) rows.set(String(row.id), row);
    }
    let list = [...rows.values()];
    if (name === "strokes") {
      const legacy = list.filter(hasLegacyTranscription).map((s) => String(s.id));
      if (legacy.length) queueLegacyStrokeCleanup(db, { strokeIds: legacy });
      list = list.map(normalizeLegacyTranscription);
    } else if (name === "pageFrames") {
      list = list.map(
        (frame) => normalizePageFrame(frame as unknown as PageFrame) as unknown as Value,
      );
    }
    out[name] = list;
  }
  return out;
}

export async function readWorkspaceScopeContent(
  workspaceId: string,
  db: VeltoDB,
): Promise<ScopeContent> {
  const tables = [...CONTENT_TABLES.map((t) => db.table(t)), db.documents, db.spatialLinks];
  return db.transaction("r", tables, async () => {
    const scope = workspaceScopeOf(workspaceId, await listWorkspaceDocuments(workspaceId, db));
    const content = await readScopeContent(db, scope);
    content.spatialLinks = (await db.spatialLinks
      .where("workspaceId")
      .equals(workspaceId)
      .toArray()) as Value[];
    return content;
  });
}

export async function readDocumentScopeContent(
  documentId: string,
  db: VeltoDB,
): Promise<ScopeContent> {
  const tables = [...CONTENT_TABLES.map((t) => db.table(t)), db.documents];
  return db.transaction("r", tables, async () => {
    const record = (await db.documents.get(documentId)) as Value | undefined;
    const scope = workspaceScopeOf(documentId, record ? [record] : [{ id: documentId }]);
    return readScopeContent(db, scope);
  });
}

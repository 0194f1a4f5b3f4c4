// What an account leaves on this device: which accounts' caches are kept
// locked for them, and wiping an account's records, queue, key-value rows and
// browser caches when its session ends with a wipe.
import type { VeltoDB } from "../../db/schema";
import { documentIdOfTarget } from "../../core/targetId";
import { WORKSPACE_SYNC_KEY_PREFIX } from "../../db/schema";

export const LOCKED_ACCOUNTS_KEY = "account-session:locked-accounts";
export const LAST_ACCOUNT_KEY = "account-session:last-account";
export const OWNER_KEY_PREFIX = "workspace-sync-owner:";
/** Records whose account cannot be known count as any named account's. */
export const UNIDENTIFIED_ACCOUNT = "velto:unidentified-account";

const CONTENT_TABLES = ["strokes", "notes", "clips", "images", "docRefs", "pageFrames"] as const;
const SESSION_KV_KEYS = [
  "workspace-session",
  "remote-session-state",
  "local-session-state",
  "handled-remote-session",
  "lastSyncStatus",
  "pending-sync-on-exit",
  "pdf-chunk-cache-bytes",
  "workspace-sync-account",
  "last-active-tool-wheel",
];
const CACHE_NAME = /^velto[-_:.].*(account|private|workspace|blob|pdf|thumbnail)/i;
const CACHED_API = /^\/api\/(sync|blobs?|workspaces?|auth)(\/|$)/;

type Row = Record<string, unknown>;
const ownerOf = (row: Row) =>
  typeof row.ownerAccountId === "string" && row.ownerAccountId ? row.ownerAccountId : undefined;

const LEGACY_BINDING_KEY = "workspace-sync-account";
const SCOPE_ID_LISTS = [
  "remoteHydratedWorkspaces",
  "cachedWorkspaces",
  "localWorkspaces",
  "dirtySnapshots",
  "snapshotDates",
] as const;
const SERVER_STATES = new Set(["synced", "cloud-only", "pinned-offline", "syncing", "error"]);

const isRecord = (v: unknown): v is Row => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : undefined);

/**
 * Gives every document and folder without an owner the account its sync scope says it came
 * from; records with server traces but no known scope go to the last (else the given) account.
 * Returns every owner now on the device, scope rows included.
 */
export async function attributeOwnership(
  db: VeltoDB,
  accountId: string | null | undefined,
): Promise<Set<string>> {
  return db.transaction("rw", [db.kv, db.documents, db.folders, db.syncVersions], async () => {
    const documents = (await db.documents.toArray()) as Row[];
    const folders = (await db.folders.toArray()) as Row[];
    const kv = await db.kv.toArray();
    const last = text((await db.kv.get(LAST_ACCOUNT_KEY))?.value);
    const fallback = last ?? text(accountId) ?? UNIDENTIFIED_ACCOUNT;
    const scopeOwners = new Map<string, string>();
    const scopes = new Map<string, Row>();
    let legacy: { scope?: string; accountId?: string } | null = null;
    for (const row of kv) {
      if (row.key.startsWith(OWNER_KEY_PREFIX)) {
        const owner = text(row.value);
        if (owner) scopeOwners.set(row.key.slice(OWNER_KEY_PREFIX.length), owner);
      } else if (row.key.startsWith(WORKSPACE_SYNC_KEY_PREFIX) && isRecord(row.value)) {
        scopes.set(row.key.slice(WORKSPACE_SYNC_KEY_PREFIX.length), row.value);
      } else if (row.key === LEGACY_BINDING_KEY && isRecord(row.value)) {
        legacy = { scope: text(row.value.scope), accountId: text(row.value.accountId) };
      }
    }
    const unownedScope = [...scopes.keys()].some((scope) => !scopeOwners.has(scope));
    if (legacy) {
      const known = legacy.accountId ?? text(accountId);
      if (legacy.scope && known && !scopeOwners.has(legacy.scope)) {
        scopeOwners.set(legacy.scope, known);
        await db.kv.put({ key: `${OWNER_KEY_PREFIX}${legacy.scope}`, value: known });
      }
      await db.kv.delete(LEGACY_BINDING_KEY);
    }
    const ownerOfScope = (scope: string) => scopeOwners.get(scope) ?? fallback;

    const docOwner = new Map<string, string>();
    const folderOwner = new Map<string, string>();
    for (const [scope, state] of scopes) {
      const owner = ownerOfScope(scope);
      docOwner.set(scope, owner);
      const workspaceId = text(state.workspaceId);
      if (workspaceId) docOwner.set(workspaceId, owner);
      for (const list of SCOPE_ID_LISTS)
        if (isRecord(state[list]))
          for (const id of Object.keys(state[list])) docOwner.set(id, owner);
    }
    for (const version of (await db.syncVersions.toArray()) as Row[]) {
      const key = String(version.key ?? "");
      const scope = key.slice(0, key.indexOf(":"));
      if (!scope) continue;
      const owner = ownerOfScope(scope);
      const [collection, ...entity] = key.slice(scope.length + 1).split(":");
      if (collection === "folders") folderOwner.set(entity.join(":"), owner);
      else if (typeof version.documentId === "string") docOwner.set(version.documentId, owner);
    }

    const loose = unownedScope || legacy !== null;
    const serverTraces = (d: Row) =>
      d.serverRevision !== undefined ||
      d.remoteUpdatedAt !== undefined ||
      SERVER_STATES.has(String(d.syncState)) ||
      (loose && d.syncState !== "local-only");
    const owners = new Map<string, string>();
    for (const d of documents) {
      const id = String(d.id);
      const owner = ownerOf(d) ?? docOwner.get(id) ?? (serverTraces(d) ? fallback : undefined);
      if (owner) owners.set(id, owner);
    }
    // Children follow their workspace.
    for (const d of documents) {
      const parent =
        typeof d.parentWorkspaceId === "string" ? owners.get(d.parentWorkspaceId) : undefined;
      if (parent && !ownerOf(d)) owners.set(String(d.id), parent);
    }
    for (const d of documents) {
      const owner = owners.get(String(d.id));
      if (owner && !ownerOf(d)) await db.documents.update(String(d.id), { ownerAccountId: owner });
    }
    // A folder takes the owner of what it holds, and hands it up to its ancestors.
    const folderById = new Map(folders.map((f) => [String(f.id), f]));
    const newFolderOwner = new Map<string, string>();
    const claim = (folderId: unknown, owner: string) => {
      const seen = new Set<string>();
      let id = typeof folderId === "string" ? folderId : undefined;
      while (id && !seen.has(id) && folderById.has(id)) {
        seen.add(id);
        const folder = folderById.get(id)!;
        if (!ownerOf(folder) && !newFolderOwner.has(id)) newFolderOwner.set(id, owner);
        id = typeof folder.parentId === "string" ? folder.parentId : undefined;
      }
    };
    for (const [id, owner] of folderOwner) claim(id, owner);
    for (const d of documents) {
      const owner = ownerOf(d) ?? owners.get(String(d.id));
      if (owner) claim(d.folderId, owner);
    }
    for (const [id, owner] of newFolderOwner)
      await db.folders.update(id, { ownerAccountId: owner });

    const all = new Set<string>([...scopeOwners.values()]);
    for (const owner of owners.values()) all.add(owner);
    for (const f of folders) {
      const owner = ownerOf(f) ?? newFolderOwner.get(String(f.id));
      if (owner) all.add(owner);
    }
    return all;
  });
}

export async function readLockedAccounts(db: VeltoDB): Promise<Record<string, true>> {
  const value = (await db.kv.get(LOCKED_ACCOUNTS_KEY))?.value;
  return value && typeof value === "object" && !Array.isArray(value)
    ? (value as Record<string, true>)
    : {};
}

/** Keeps the account's cache for it alone, and remembers it as the last account. */
export async function lockAccountCache(db: VeltoDB, accountId: string | null): Promise<void> {
  const account = accountId || UNIDENTIFIED_ACCOUNT;
  await attributeOwnership(db, accountId);
  await db.transaction("rw", db.kv, async () => {
    const locked = await readLockedAccounts(db);
    await db.kv.put({ key: LOCKED_ACCOUNTS_KEY, value: { ...locked, [account]: true } });
    if (accountId) await db.kv.put({ key: LAST_ACCOUNT_KEY, value: accountId });
  });
}

export interface BrowserStores {
  readonly local: Pick<Storage, "length" | "key" | "getItem" | "removeItem"> | null;
  readonly session: Pick<Storage, "removeItem"> | null;
  readonly caches: CacheStorage | null;
}

export function browserStores(): BrowserStores {
  const pick = <T>(read: () => T): T | null => {
    try {
      return read() ?? null;
    } catch {
      return null;
    }
  };
  return {
    local: pick(() => globalThis.localStorage),
    session: pick(() => globalThis.sessionStorage),
    caches: pick(() => globalThis.caches),
  };
}

export interface WipeResult {
  readonly documentIds: readonly string[];
  readonly complete: boolean;
}

/**
 * Deletes the account's documents, folders and everything on them, its queued operations, the
 * session rows and the browser caches that may hold its data. With no account: every owned
 * record. When no other account's record remains the wipe is complete and takes unowned sync
 * data and caches as well.
 */
export async function wipeAccountData(
  accountId: string | null,
  db: VeltoDB,
  stores: BrowserStores = browserStores(),
): Promise<WipeResult> {
  await attributeOwnership(db, accountId);
  const mine = (row: Row) => {
    const owner = ownerOf(row);
    if (!owner) return false;
    return !accountId || owner === accountId || owner === UNIDENTIFIED_ACCOUNT;
  };
  const tables = [
    db.documents,
    db.folders,
    db.kv,
    db.syncOpsV2,
    db.syncVersions,
    db.spatialLinks,
    db.workspaceSnapshots,
    db.ftsEntries,
    db.blobs,
    db.thumbnails,
    db.blob_chunks,
    ...CONTENT_TABLES.map((t) => db.table(t)),
  ];
  const result = await db.transaction("rw", tables, async () => {
    const documents = (await db.documents.toArray()) as Row[];
    const folders = (await db.folders.toArray()) as Row[];
    const wiped = new Set(documents.filter(mine).map((d) => String(d.id)));
    for (const d of documents)
      if (typeof d.parentWorkspaceId === "string" && wiped.has(d.parentWorkspaceId))
        wiped.add(String(d.id));
    const wipedFolders = new Set(folders.filter(mine).map((f) => String(f.id)));
    const remaining = documents.filter((d) => !wiped.has(String(d.id)));
    const complete =
      !remaining.some((d) => ownerOf(d)) &&
      !folders.some((f) => !wipedFolders.has(String(f.id)) && ownerOf(f));
    const onWiped = (targetId: unknown) =>
      typeof targetId === "string" && wiped.has(documentIdOfTarget(targetId));

    await db.documents.bulkDelete([...wiped]);
    await db.folders.bulkDelete([...wipedFolders]);
    for (const d of remaining)
      if (typeof d.folderId === "string" && wipedFolders.has(d.folderId))
        await db.documents.update(String(d.id), { folderId: null });
    for (const name of CONTENT_TABLES)
      await db
        .table(name)
        .filter((row: Row) => onWiped(row.targetId))
        .delete();
    await db.syncOpsV2
      .filter(
        (op) =>
          complete ||
          mine(op) ||
          wiped.has(String(op.documentId)) ||
          wipedFolders.has(String(op.entityId)),
      )
      .delete();
    await db.syncVersions.filter((v) => complete || wiped.has(String(v.documentId))).delete();
    await db.spatialLinks
      .filter(
        (l) => wiped.has(String(l.workspaceId)) || onWiped(l.sourceTargetId) || onWiped(l.targetId),
      )
      .delete();
    await db.workspaceSnapshots.filter((s) => wiped.has(String(s.workspaceId))).delete();
    await db.ftsEntries.filter((e) => wiped.has(String(e.docId))).delete();

    const kept = new Set(remaining.map((d) => d.sourceSha256).filter((s) => typeof s === "string"));
    const unusedBlob = (sha: unknown) => typeof sha === "string" && !kept.has(sha);
    const wipedBlobs = new Set(
      documents
        .filter((d) => wiped.has(String(d.id)))
        .map((d) => d.sourceSha256)
        .filter(unusedBlob),
    );
    const blobGoes = (sha: unknown) =>
      complete ? unusedBlob(sha) : typeof sha === "string" && wipedBlobs.has(sha);
    await db.blobs.filter((b) => blobGoes(b.sha256)).delete();
    await db.blob_chunks.filter((c) => blobGoes(c.sha256)).delete();
    await db.thumbnails.filter((t) => blobGoes(t.sha256)).delete();

    await db.kv.bulkDelete(SESSION_KV_KEYS);
    const rows = await db.kv.toArray();
    for (const row of rows) {
      const key = row.key;
      const scopeOwner = key.startsWith(OWNER_KEY_PREFIX) ? row.value : undefined;
      if (scopeOwner !== undefined && (complete || !accountId || scopeOwner === accountId)) {
        const scope = key.slice(OWNER_KEY_PREFIX.length);
        await db.kv.bulkDelete([key, `${WORKSPACE_SYNC_KEY_PREFIX}${scope}`]);
      } else if (key.startsWith("velto:popout-vel:")) {
        await db.kv.delete(key);
      } else if (key.startsWith("pdf-fts:") && wiped.has(key.slice("pdf-fts:".length))) {
        await db.kv.delete(key);
      } else if (
        key.startsWith("workspace-snapshot-meta:v1:") &&
        wiped.has(key.slice("workspace-snapshot-meta:v1:".length))
      ) {
        await db.kv.delete(key);
      } else if (complete && key.startsWith(WORKSPACE_SYNC_KEY_PREFIX)) {
        await db.kv.delete(key);
      }
    }
    const locked = await readLockedAccounts(db);
    const nextLocked = complete
      ? {}
      : Object.fromEntries(Object.entries(locked).filter(([id]) => id !== accountId));
    await db.kv.put({ key: LOCKED_ACCOUNTS_KEY, value: nextLocked });
    return { documentIds: [...wiped].sort(), complete };
  });
  await wipeBrowserStores(new Set(result.documentIds), result.complete, stores);
  return result;
}

async function wipeBrowserStores(
  wiped: ReadonlySet<string>,
  complete: boolean,
  stores: BrowserStores,
): Promise<void> {
  const local = stores.local;
  if (local) {
    const doomed: string[] = [];
    for (let i = 0; i < local.length; i++) {
      const key = local.key(i);
      if (!key) continue;
      if (key.startsWith("velto:camera:") && key.split(":").some((part) => wiped.has(part)))
        doomed.push(key);
      if (key.startsWith("velto:popout-vel:")) {
        const value = local.getItem(key) ?? "";
        if (complete || [...wiped].some((id) => value.includes(id))) doomed.push(key);
      }
    }
    for (const key of doomed) local.removeItem(key);
  }
  stores.session?.removeItem("velto.oidc.pkce");
  const caches = stores.caches;
  if (!caches) return;
  for (const name of await caches.keys()) {
    if (CACHE_NAME.test(name)) {
      await caches.delete(name);
      continue;
    }
    const cache = await caches.open(name);
    for (const request of await cache.keys()) {
      const path = new URL(request.url).pathname;
      if (CACHED_API.test(path) || path.split("/").some((part) => wiped.has(part)))
        await cache.delete(request);
    }
  }
}

let foreignRecords = false;

/** Whether records of another or an unidentified account are on this device. */
export const hasForeignRecords = () => foreignRecords;

/**
 * At library load and after sign-in: owners are attributed; without a signed-in session the
 * caches of accounts that were not kept locked are wiped; while signed in the account becomes
 * the last account.
 */
export async function prepareLocalAccountCache(
  db: VeltoDB,
  signedInAccountId: string | undefined,
): Promise<{ hasForeignRecords: boolean }> {
  const owners = await attributeOwnership(db, signedInAccountId);
  if (signedInAccountId) await db.kv.put({ key: LAST_ACCOUNT_KEY, value: signedInAccountId });
  foreignRecords = [...owners].some((o) => o !== signedInAccountId);
  if (!signedInAccountId) {
    const locked = await readLockedAccounts(db);
    for (const owner of owners) if (!locked[owner]) await wipeAccountData(owner, db);
  }
  return { hasForeignRecords: foreignRecords };
}

// Whole source files fetched on demand for cloud-only documents, registered so
// that they can be dropped again by age and size.
import type { Row, VeltoDB } from "./schema";
import { CHUNK_TOTAL_KEY } from "./chunkCache";

export const ON_DEMAND_REGISTRY_KEY = "onDemandCacheRegistry";
export const DEFAULT_ON_DEMAND_MAX_BYTES = 2_147_483_648;
export const DEFAULT_ON_DEMAND_TTL_DAYS = 14;
const DAY_MS = 86_400_000;

export interface OnDemandCacheEntry {
  readonly sha256: string;
  readonly workspaceIds: readonly string[];
  readonly bytes: number;
  readonly kind: string;
  readonly lastOpenedAt: number;
  readonly cachedAt: number;
}

function isEntry(value: unknown): value is OnDemandCacheEntry {
  const e = value as Partial<OnDemandCacheEntry> | null;
  return (
    typeof e === "object" &&
    e !== null &&
    typeof e.sha256 === "string" &&
    Array.isArray(e.workspaceIds) &&
    e.workspaceIds.every((w) => typeof w === "string") &&
    typeof e.bytes === "number" &&
    typeof e.lastOpenedAt === "number"
  );
}

export async function readRegistry(db: VeltoDB): Promise<OnDemandCacheEntry[]> {
  const value = (await db.kv.get(ON_DEMAND_REGISTRY_KEY))?.value;
  return Array.isArray(value) ? value.filter(isEntry) : [];
}

const writeRegistry = (db: VeltoDB, entries: readonly OnDemandCacheEntry[]) =>
  db.kv.put({ key: ON_DEMAND_REGISTRY_KEY, value: entries });

const isObject = (value: unknown): value is Row =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * The blob hashes a document uses: its source and detached source, its
 * thumbnail packs, and its workspace resources' files and original sources
 * (not those of files that live on an outside drive).
 */
export function documentBlobHashes(doc: Row): string[] {
  const hashes: string[] = [];
  const add = (hash: unknown) => {
    if (typeof hash === "string") hashes.push(hash);
  };
  add(doc.sourceSha256);
  add(doc.originalSourceSha256);
  const packs = doc.thumbnailPacks;
  if (isObject(packs) && Array.isArray(packs.batches)) packs.batches.forEach(add);
  // Records written before packs were grouped by source hold a plain list.
  else if (Array.isArray(packs)) for (const pack of packs) add(isObject(pack) && pack.sha256);
  const resources = isObject(doc.workspace) ? doc.workspace.resources : undefined;
  for (const resource of Array.isArray(resources) ? resources : []) {
    if (!isObject(resource) || resource.externalSource !== undefined) continue;
    add(resource.blobId);
    add(resource.originalSourceSha256);
  }
  return hashes;
}

export function localOnlyBlobHashes(doc: Row): string[] {
  return doc.sourceLocalOnly === true || doc.syncState === "local-only"
    ? documentBlobHashes(doc)
    : [];
}

const PROTECTED_STATES = new Set([
  "local-only",
  "pinned-offline",
  "synced",
  "unsynced",
  "syncing",
  "error",
]);

function protectedHashes(documents: readonly Row[], activeWorkspaceId: string | null): Set<string> {
  const protectedWorkspaces = new Set<string>();
  for (const doc of documents) {
    if (
      doc.pinnedOffline === true ||
      PROTECTED_STATES.has(String(doc.syncState)) ||
      doc.id === activeWorkspaceId
    ) {
      protectedWorkspaces.add(String(doc.id));
    }
  }
  const hashes = new Set<string>();
  for (const doc of documents) {
    const parent = typeof doc.parentWorkspaceId === "string" ? doc.parentWorkspaceId : null;
    const covered =
      protectedWorkspaces.has(String(doc.id)) ||
      (parent !== null && protectedWorkspaces.has(parent));
    for (const h of covered ? documentBlobHashes(doc) : localOnlyBlobHashes(doc)) hashes.add(h);
  }
  return hashes;
}

/**
 * Drops registered copies as one unit: their blob rows and chunks, the chunk
 * total (recomputed on next use), their registry entries, and the on-demand
 * mark of the cloud-only documents that used them. Runs inside the caller's
 * transaction over kv, documents, blobs and blob_chunks.
 */
export async function removeOnDemandEntries(
  db: VeltoDB,
  registry: readonly OnDemandCacheEntry[],
  victims: readonly OnDemandCacheEntry[],
): Promise<void> {
  const gone = new Set(victims.map((v) => v.sha256));
  await db.kv.delete(CHUNK_TOTAL_KEY);
  for (const sha256 of gone) {
    await db.blobs.delete(sha256);
    await db.blob_chunks
      .where("[sha256+chunkIndex]")
      .between([sha256, -Infinity], [sha256, Infinity])
      .delete();
  }
  for (const workspaceId of new Set(victims.flatMap((v) => v.workspaceIds))) {
    const doc = await db.documents.get(workspaceId);
    if (doc && doc.syncState === "cloud-only")
      await db.documents.put({ ...doc, onDemandCachedAt: null });
  }
  await writeRegistry(
    db,
    registry.filter((e) => !gone.has(e.sha256)),
  );
}

export async function recordOnDemandCacheAccess(
  db: VeltoDB,
  workspaceId: string,
  sha256: string,
  bytes: number,
  kind: string,
  now: number = Date.now(),
): Promise<void> {
  await db.transaction("rw", db.kv, db.documents, async () => {
    const doc = await db.documents.get(workspaceId);
    if (!doc || doc.syncState !== "cloud-only" || doc.pinnedOffline === true) return;
    const registry = await readRegistry(db);
    const i = registry.findIndex((e) => e.sha256 === sha256);
    if (i >= 0) {
      const e = registry[i]!;
      registry[i] = {
        ...e,
        workspaceIds: e.workspaceIds.includes(workspaceId)
          ? e.workspaceIds
          : [...e.workspaceIds, workspaceId],
        bytes,
        lastOpenedAt: now,
      };
    } else {
      registry.push({
        sha256,
        workspaceIds: [workspaceId],
        bytes,
        kind,
        lastOpenedAt: now,
        cachedAt: now,
      });
    }
    await writeRegistry(db, registry);
    await db.documents.put({ ...doc, onDemandCachedAt: now });
  });
}

export async function touchWorkspaceOnDemandCache(
  db: VeltoDB,
  workspaceId: string,
  now = Date.now(),
) {
  await db.transaction("rw", db.kv, async () => {
    const registry = await readRegistry(db);
    await writeRegistry(
      db,
      registry.map((e) => (e.workspaceIds.includes(workspaceId) ? { ...e, lastOpenedAt: now } : e)),
    );
  });
}

export async function forgetWorkspaceOnDemandCache(db: VeltoDB, workspaceId: string) {
  await db.transaction("rw", db.kv, async () => {
    const registry = await readRegistry(db);
    const next = registry
      .map((e) => ({ ...e, workspaceIds: e.workspaceIds.filter((w) => w !== workspaceId) }))
      .filter((e) => e.workspaceIds.length > 0);
    await writeRegistry(db, next);
  });
}

export async function onDemandCacheUsage(db: VeltoDB, activeWorkspaceId: string | null = null) {
  const [registry, documents] = await Promise.all([readRegistry(db), db.documents.toArray()]);
  const kept = protectedHashes(documents, activeWorkspaceId);
  const items = registry.filter((e) => !kept.has(e.sha256));
  return { totalBytes: items.reduce((sum, e) => sum + e.bytes, 0), itemCount: items.length, items };
}

export interface EvictOptions {
  readonly maxBytes?: number;
  readonly ttlDays?: number;
  readonly now?: number;
  readonly activeWorkspaceId?: string | null;
}

export async function evictOnDemandCacheLru(db: VeltoDB, options: EvictOptions = {}) {
  const maxBytes = Math.max(0, options.maxBytes ?? DEFAULT_ON_DEMAND_MAX_BYTES);
  const ttlMs = Math.max(0, options.ttlDays ?? DEFAULT_ON_DEMAND_TTL_DAYS) * DAY_MS;
  const now = options.now ?? Date.now();
  return db.transaction("rw", [db.kv, db.documents, db.blobs, db.blob_chunks], async () => {
    const registry = await readRegistry(db);
    const kept = protectedHashes(await db.documents.toArray(), options.activeWorkspaceId ?? null);
    const candidates = registry
      .filter((e) => !kept.has(e.sha256))
      .sort((a, b) => a.lastOpenedAt - b.lastOpenedAt);
    let total = candidates.reduce((sum, e) => sum + e.bytes, 0);
    const evicted: OnDemandCacheEntry[] = [];
    for (const e of candidates) {
      if (now - e.lastOpenedAt > ttlMs) {
        evicted.push(e);
        total -= e.bytes;
      }
    }
    for (const e of candidates) {
      if (total <= maxBytes) break;
      if (evicted.includes(e)) continue;
      evicted.push(e);
      total -= e.bytes;
    }
    if (evicted.length > 0) await removeOnDemandEntries(db, registry, evicted);
    return {
      evictedSha256s: evicted.map((e) => e.sha256),
      freedBytes: evicted.reduce((sum, e) => sum + e.bytes, 0),
      remainingBytes: total,
    };
  });
}

export const clearOnDemandCache = (db: VeltoDB, activeWorkspaceId: string | null) =>
  evictOnDemandCacheLru(db, { maxBytes: 0, ttlDays: 0, activeWorkspaceId });

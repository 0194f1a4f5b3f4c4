// When a write hits the browser's storage quota, cached data (PDF chunks,
// thumbnails, on-demand copies) is freed and the write is tried once more.
import { create } from "zustand";
import type { Row, VeltoDB } from "./schema";
import { CHUNK_TOTAL_KEY } from "./chunkCache";
import {
  documentBlobHashes,
  localOnlyBlobHashes,
  readRegistry,
  removeOnDemandEntries,
} from "./onDemandCache";

export const QUOTA_RECOVERED_NOTICE = "本地存储空间不足，已自动清理部分按需缓存以保护笔记";
export const QUOTA_FULL_NOTICE = "本地存储空间已满，请清理浏览器缓存后重试";

const FREED_CHUNKS = 32;
const FREED_THUMBNAILS = 32;
const FREED_ON_DEMAND = 8;

export interface StorageNotice {
  message: string | null;
  dismiss: () => void;
}

export const useStorageNoticeStore = create<StorageNotice>()((set) => ({
  message: null,
  dismiss: () => set({ message: null }),
}));

/** A quota failure anywhere in the error, its `inner`, `cause` or `failures`. */
export function isQuotaExceeded(error: unknown): boolean {
  const seen = new Set<unknown>();
  const walk = (value: unknown): boolean => {
    if (typeof value !== "object" || value === null || seen.has(value)) return false;
    seen.add(value);
    const v = value as {
      name?: unknown;
      code?: unknown;
      inner?: unknown;
      cause?: unknown;
      failures?: unknown;
    };
    if (v.name === "QuotaExceededError" || v.code === 22) return true;
    if (walk(v.inner) || walk(v.cause)) return true;
    const failures = v.failures;
    if (Array.isArray(failures)) return failures.some(walk);
    if (failures && typeof failures === "object") return Object.values(failures).some(walk);
    return false;
  };
  return walk(error);
}

const rootOf = (doc: Row) =>
  typeof doc.parentWorkspaceId === "string" && doc.parentWorkspaceId
    ? doc.parentWorkspaceId
    : String(doc.id);

/** Frees chunks, thumbnails and on-demand copies that no kept document needs. */
export async function freeCachedSpace(
  db: VeltoDB,
  activeWorkspaceId: string | null,
): Promise<void> {
  await db.transaction(
    "rw",
    [db.blob_chunks, db.thumbnails, db.blobs, db.documents, db.syncOpsV2, db.kv],
    async () => {
      const documents = await db.documents.toArray();
      const queuedDocs = new Set<string>();
      await db.syncOpsV2.each((op) => {
        queuedDocs.add(String(op.documentId));
      });
      const kept = new Set<string>();
      for (const doc of documents) {
        if (
          doc.id === activeWorkspaceId ||
          doc.pinnedOffline === true ||
          doc.syncState !== "cloud-only" ||
          queuedDocs.has(String(doc.id))
        ) {
          kept.add(rootOf(doc));
        }
      }
      if (activeWorkspaceId) kept.add(activeWorkspaceId);
      const activeHashes = new Set<string>();
      const keptHashes = new Set<string>();
      for (const doc of documents) {
        const root = rootOf(doc);
        if (root === activeWorkspaceId)
          for (const h of documentBlobHashes(doc)) activeHashes.add(h);
        const hashes = kept.has(root) ? documentBlobHashes(doc) : localOnlyBlobHashes(doc);
        for (const h of hashes) keptHashes.add(h);
      }

      const chunkKeys: [string, number][] = [];
      await db.blob_chunks
        .orderBy("lastAccessedAt")
        .until(() => chunkKeys.length >= FREED_CHUNKS)
        .each((row) => {
          if (!activeHashes.has(String(row.sha256)) && chunkKeys.length < FREED_CHUNKS) {
            chunkKeys.push([String(row.sha256), Number(row.chunkIndex)]);
          }
        });
      if (chunkKeys.length > 0) {
        await db.blob_chunks.bulkDelete(chunkKeys);
        await db.kv.delete(CHUNK_TOTAL_KEY);
      }

      const thumbnails: string[] = [];
      await db.thumbnails
        .toCollection()
        .until(() => thumbnails.length >= FREED_THUMBNAILS)
        .each((row) => {
          if (!activeHashes.has(String(row.sha256)) && thumbnails.length < FREED_THUMBNAILS) {
            thumbnails.push(String(row.key));
          }
        });
      if (thumbnails.length > 0) await db.thumbnails.bulkDelete(thumbnails);

      const registry = await readRegistry(db);
      const victims = registry
        .filter((e) => !keptHashes.has(e.sha256))
        .sort((a, b) => a.lastOpenedAt - b.lastOpenedAt)
        .slice(0, FREED_ON_DEMAND);
      // Dropped copies go the way an eviction drops them: rows, chunks, total and document marks.
      if (victims.length > 0) await removeOnDemandEntries(db, registry, victims);
    },
  );
}

export interface QuotaRecoveryOptions {
  readonly db: VeltoDB;
  readonly activeWorkspaceId?: string | null;
  readonly onNotice?: (message: string) => void;
}

function publishNotice(message: string, options: QuotaRecoveryOptions): void {
  useStorageNoticeStore.setState({ message });
  options.onNotice?.(message);
}

export async function withQuotaRecovery<T>(
  write: () => Promise<T>,
  options: QuotaRecoveryOptions,
): Promise<T> {
  const db = options.db;
  try {
    return await write();
  } catch (err) {
    if (!isQuotaExceeded(err)) throw err;
  }
  await freeCachedSpace(db, options.activeWorkspaceId ?? null).catch(() => {});
  try {
    const result = await write();
    publishNotice(QUOTA_RECOVERED_NOTICE, options);
    return result;
  } catch (err) {
    if (isQuotaExceeded(err)) publishNotice(QUOTA_FULL_NOTICE, options);
    throw err;
  }
}

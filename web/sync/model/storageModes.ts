// Where a workspace's content lives: on this device only, on both sides, in
// the cloud with its files fetched on demand, or pinned complete here. Each
// change either completes or leaves the previous mode; changes of one
// workspace run one after another. Also the trash purge, which asks the
// server to drop cloud copies before deleting them here.
import type { Row, VeltoDB } from "../../db/schema";
import { CHUNK_TOTAL_KEY } from "../../db/chunkCache";
import { sha256Hex } from "../../db/hash";
import {
  documentBlobHashes,
  forgetWorkspaceOnDemandCache,
  localOnlyBlobHashes,
} from "../../db/onDemandCache";
import { documentIdOfTarget } from "../../core/targetId";
import { expiredTrash } from "../../library/model/trash";
import { abortUploadsFor } from "./blobUpload";
import { createCloudSnapshot } from "./autoSnapshots";
import { createSyncClient } from "./client";
import { SyncHttpError } from "./errors";
import { isRecord, makeSyncOp, type SyncOp, type Value } from "./ops";
import { enqueueSyncOps, type AccountSettings } from "./queue";
import {
  CONTENT_TABLES,
  listWorkspaceDocuments,
  readWorkspaceScopeContent,
  syncScopeHash,
} from "./scope";
import { workspaceDownloadState } from "./workspaceDownload";

export const NOT_DOWNLOADED = "工作区内容尚未完整下载，保留云端副本";
export const NOT_UPLOADED = "请先将工作区完整上传至云端";

/** What the modes need of the store and the screen's sync run. */
export interface StoragePort {
  db(): VeltoDB;
  /** Writes pending edits and document updates to the database. */
  flush(): Promise<void>;
  /** Shows the documents as the database now holds them. */
  reload(): Promise<void>;
  /** The store's permanent delete of trashed documents; `skipQueue` sends the server nothing. */
  deleteForever(ids: readonly string[], skipQueue: boolean): Promise<string[]>;
  /** Downloads the workspace's content when this device lacks it. */
  download(settings: AccountSettings, workspaceId: string): Promise<void>;
  /** A full sync run; throws with its failure. */
  sync(settings: AccountSettings): Promise<void>;
  waitForSyncIdle(): Promise<void>;
  /** Fetches a source file; the caller checks and stores it. */
  fetchBlob(settings: AccountSettings, sha256: string): Promise<Blob>;
}

let registeredPort: StoragePort | null = null;

/** Set once by the composition root; the settings' storage manager reaches the modes through it. */
export function registerStoragePort(port: StoragePort): void {
  registeredPort = port;
}

export function storagePort(): StoragePort {
  if (!registeredPort) throw new Error("storage port is not set");
  return registeredPort;
}

type Patch = Record<string, unknown>;
const chains = new Map<string, Promise<unknown>>();

/** Mode changes of one workspace wait for each other. */
function chained<T>(workspaceId: string, job: () => Promise<T>): Promise<T> {
  const previous = chains.get(workspaceId) ?? Promise.resolve();
  const next = previous.catch(() => {}).then(job);
  chains.set(workspaceId, next);
  void next
    .finally(() => chains.get(workspaceId) === next && chains.delete(workspaceId))
    .catch(() => {});
  return next;
}

async function patchDocuments(
  port: StoragePort,
  ids: readonly string[],
  patch: Patch | ((doc: Value) => Patch),
) {
  const db = port.db();
  await db.transaction("rw", db.documents, async () => {
    for (const id of ids) {
      const doc = (await db.documents.get(id)) as Value | undefined;
      if (!doc) continue;
      const fields = typeof patch === "function" ? patch(doc) : patch;
      const next = { ...doc, ...fields };
      if (typeof fields.syncError !== "string") delete next.syncError;
      await db.documents.put(next as Row);
    }
  });
  await port.reload();
}

/** Every file of the workspace present here and checked; the documents. */
async function completeLocalCopy(
  port: StoragePort,
  workspaceId: string,
  settings: AccountSettings | null,
): Promise<Value[]> {
  await port.flush();
  const db = port.db();
  if (settings) {
    const scope = syncScopeHash(settings);
    if ((await workspaceDownloadState(db, scope, workspaceId)) !== "ready")
      await port.download(settings, workspaceId).catch(() => {});
    if ((await workspaceDownloadState(db, scope, workspaceId)) !== "ready")
      throw new Error(NOT_DOWNLOADED);
  }
  const documents = await listWorkspaceDocuments(workspaceId, db);
  if (documents.length === 0) throw new Error("找不到工作区");
  const ids = new Set(documents.map((d) => String(d.id)));
  const root = documents[0]!;
  const resources =
    isRecord(root.workspace) && Array.isArray(root.workspace.resources)
      ? root.workspace.resources
      : [];
  for (const resource of resources.filter(isRecord))
    if (typeof resource.docId === "string" && !ids.has(resource.docId))
      throw new Error("工作区文档缺失，保留云端副本");
  for (const hash of new Set(documents.flatMap((d) => documentBlobHashes(d as Row)))) {
    const local = (await db.blobs.get(hash)) as { blob?: unknown } | undefined;
    let blob = local?.blob instanceof Blob ? local.blob : null;
    if (!blob) {
      if (!settings) throw new Error("源文件尚未下载，请连接云端后重试");
      blob = await port.fetchBlob(settings, hash);
    }
    if ((await sha256Hex(new Uint8Array(await blob.arrayBuffer()))) !== hash.toLowerCase())
      throw new Error("源文件 SHA-256 校验失败，保留云端副本");
    if (!local) await db.blobs.put({ sha256: hash, blob } as Row);
  }
  return documents;
}

const idsOf = (documents: readonly Value[]) => documents.map((d) => String(d.id));

export function keepWorkspaceLocal(
  port: StoragePort,
  workspaceId: string,
  settings: AccountSettings | null,
): Promise<void> {
  return chained(workspaceId, async () => {
    const documents = await completeLocalCopy(port, workspaceId, settings);
    const ids = idsOf(documents);
    const before = new Map(documents.map((d) => [String(d.id), d]));
    await patchDocuments(port, ids, { syncState: "local-only", pinnedOffline: false });
    abortUploadsFor(ids);
    await port.waitForSyncIdle();
    if (settings) {
      try {
        await createSyncClient(settings).evictWorkspaceFromCloud(workspaceId);
      } catch (error) {
        await patchDocuments(port, ids, (doc) => {
          const old = before.get(String(doc.id)) ?? {};
          const restored: Patch = {
            syncState: old.syncState,
            pinnedOffline: old.pinnedOffline,
            onDemandCachedAt: old.onDemandCachedAt,
          };
          if (typeof old.syncError === "string") restored.syncError = old.syncError;
          return restored;
        });
        throw error;
      }
    }
    const db = port.db();
    await db.transaction("rw", [db.documents, db.syncOpsV2, db.kv], async () => {
      for (const id of ids) {
        const doc = (await db.documents.get(id)) as Value | undefined;
        if (!doc) continue;
        const { syncError: _dropped, ...rest } = doc;
        await db.documents.put({
          ...rest,
          syncState: "local-only",
          pinnedOffline: false,
          onDemandCachedAt: null,
        } as Row);
      }
      await db.syncOpsV2.where("documentId").anyOf(ids).delete();
      await forgetWorkspaceOnDemandCache(db, workspaceId);
    });
    await port.reload();
  });
}

/** Every row of the workspace as put operations, the documents last-written-first as they are. */
async function uploadOperations(
  db: VeltoDB,
  workspaceId: string,
  documents: readonly Value[],
): Promise<SyncOp[]> {
  const ops: SyncOp[] = documents.map((doc) => {
    const time = typeof doc.updatedAt === "number" ? doc.updatedAt : Date.now();
    const { syncError: _e, ...value } = doc;
    return makeSyncOp(
      "documents",
      String(doc.id),
      String(doc.id),
      { ...value, syncState: "synced" },
      time,
    );
  });
  const content = await readWorkspaceScopeContent(workspaceId, db);
  for (const collection of CONTENT_TABLES) {
    for (const row of content[collection]) {
      const owner = documentIdOfTarget(String(row.targetId));
      const time = typeof row.updatedAt === "number" ? row.updatedAt : Date.now();
      ops.push(makeSyncOp(collection, owner, String(row.id), row, time));
    }
  }
  for (const link of content.spatialLinks ?? [])
    ops.push(
      makeSyncOp(
        "spatialLinks",
        workspaceId,
        String(link.id),
        link,
        Number(link.updatedAt) || Date.now(),
      ),
    );
  return ops;
}

export function uploadWorkspaceToCloud(
  port: StoragePort,
  workspaceId: string,
  settings: AccountSettings | null,
): Promise<void> {
  return chained(workspaceId, async () => {
    if (!settings) throw new Error("请先配置云端同步");
    const db = port.db();
    const root = (await db.documents.get(workspaceId)) as Value | undefined;
    if (root && typeof root.trashedAt === "number") return;
    const documents = await completeLocalCopy(port, workspaceId, settings);
    const ids = idsOf(documents);
    try {
      // The queue takes operations only of documents that are no longer local-only.
      await patchDocuments(port, ids, { syncState: "syncing" });
      await enqueueSyncOps(await uploadOperations(db, workspaceId, documents), db.syncOpsV2);
      await port.sync(settings);
      await createCloudSnapshot(settings, createSyncClient(settings), db, workspaceId);
      await patchDocuments(port, ids, { syncState: "synced", pinnedOffline: false });
      await forgetWorkspaceOnDemandCache(db, workspaceId);
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      await patchDocuments(port, ids, { syncState: "error", syncError: message }).catch(() => {});
      throw error;
    }
  });
}

export function freeWorkspaceLocalSpace(
  port: StoragePort,
  workspaceId: string,
  settings: AccountSettings | null,
): Promise<void> {
  return chained(workspaceId, async () => {
    await port.flush();
    const db = port.db();
    const documents = await listWorkspaceDocuments(workspaceId, db);
    const root = documents[0];
    if (!root || (root.syncState !== "synced" && root.syncState !== "pinned-offline"))
      throw new Error(NOT_UPLOADED);
    const ids = idsOf(documents);
    if ((await db.syncOpsV2.where("documentId").anyOf(ids).count()) > 0)
      throw new Error("工作区仍有待上传修改，请先同步");
    const all = (await db.documents.toArray()) as Value[];
    const needed = neededElsewhere(all, workspaceId);
    const victims = [...new Set(documents.flatMap((d) => documentBlobHashes(d as Row)))].filter(
      (h) => !needed.has(h),
    );
    // Files are only dropped here once the server holds every one of them.
    if (victims.length > 0) {
      if (!settings) throw new Error(NOT_UPLOADED);
      const missing = await createSyncClient(settings).checkBlobs(victims);
      if (missing.length > 0) throw new Error(NOT_UPLOADED);
    }
    await db.transaction("rw", [db.documents, db.blobs, db.blob_chunks, db.kv], async () => {
      await db.kv.delete(CHUNK_TOTAL_KEY);
      for (const hash of victims) {
        await db.blobs.delete(hash);
        await db.blob_chunks
          .where("[sha256+chunkIndex]")
          .between([hash, -Infinity], [hash, Infinity])
          .delete();
      }
      for (const id of ids) {
        const doc = (await db.documents.get(id)) as Value | undefined;
        if (!doc) continue;
        const { syncError: _e, ...rest } = doc;
        await db.documents.put({
          ...rest,
          syncState: "cloud-only",
          pinnedOffline: false,
          onDemandCachedAt: null,
        } as Row);
      }
      await forgetWorkspaceOnDemandCache(db, workspaceId);
    });
    await port.reload();
  });
}

/**
 * Hashes another workspace still needs here (one pinned or not cloud-only,
 * with its children and resource documents), and every file that lives on
 * this device only.
 */
function neededElsewhere(all: readonly Value[], workspaceId: string): Set<string> {
  const byId = new Map(all.map((d) => [String(d.id), d]));
  const keptWorkspaces = all.filter(
    (d) =>
      !d.parentWorkspaceId &&
      d.id !== workspaceId &&
      (d.pinnedOffline === true || d.syncState !== "cloud-only"),
  );
  const hashes = new Set<string>();
  for (const workspace of keptWorkspaces) {
    const members = all.filter(
      (d) => d.id === workspace.id || d.parentWorkspaceId === workspace.id,
    );
    const resources =
      isRecord(workspace.workspace) && Array.isArray(workspace.workspace.resources)
        ? workspace.workspace.resources
        : [];
    for (const resource of resources.filter(isRecord)) {
      const doc = typeof resource.docId === "string" ? byId.get(resource.docId) : undefined;
      if (doc) members.push(doc);
    }
    for (const doc of members) for (const h of documentBlobHashes(doc as Row)) hashes.add(h);
  }
  for (const doc of all) for (const h of localOnlyBlobHashes(doc as Row)) hashes.add(h);
  return hashes;
}

export function pinWorkspaceOffline(
  port: StoragePort,
  workspaceId: string,
  settings: AccountSettings | null,
): Promise<void> {
  return chained(workspaceId, async () => {
    const root = (await port.db().documents.get(workspaceId)) as Value | undefined;
    if (root?.syncState === "local-only") throw new Error("请先上传至云端，再固定离线保存");
    const documents = await completeLocalCopy(port, workspaceId, settings);
    await patchDocuments(port, idsOf(documents), {
      pinnedOffline: true,
      syncState: "pinned-offline",
      onDemandCachedAt: null,
    });
    await forgetWorkspaceOnDemandCache(port.db(), workspaceId);
  });
}

/** Deletes trashed documents for good, here and (for cloud ones) on the server; the ids purged. */
export async function purgeTrashedDocuments(
  port: StoragePort,
  ids: readonly string[],
  settings: AccountSettings | null,
  all = false,
): Promise<string[]> {
  if (ids.length === 0 && !all) return [];
  abortUploadsFor(ids);
  await port.flush();
  const db = port.db();
  const asked = new Set(ids);
  const trashed = ((await db.documents.toArray()) as Value[]).filter(
    (d) => asked.has(String(d.id)) && typeof d.trashedAt === "number",
  );
  const localIds = idsOf(trashed.filter((d) => d.syncState === "local-only"));
  const cloudIds = idsOf(trashed.filter((d) => d.syncState !== "local-only"));
  const purged = localIds.length ? await port.deleteForever(localIds, true) : [];
  if (!settings || (cloudIds.length === 0 && !all)) {
    if (cloudIds.length) purged.push(...(await port.deleteForever(cloudIds, false)));
    return purged;
  }
  let gone: string[];
  try {
    gone = await createSyncClient(settings).purgeTrash(
      all ? { all: true } : { workspace_ids: cloudIds },
    );
  } catch (error) {
    // A server without the purge deletes through queued deletes, so a re-bootstrap cannot bring them back.
    if (!(error instanceof SyncHttpError && error.status === 404)) throw error;
    gone = [];
  }
  const goneSet = new Set(gone);
  const onServer = cloudIds.filter((id) => goneSet.has(id));
  const rest = cloudIds.filter((id) => !goneSet.has(id));
  if (onServer.length) purged.push(...(await port.deleteForever(onServer, true)));
  if (rest.length) purged.push(...(await port.deleteForever(rest, false)));
  return purged;
}

/** Purges every top-level document 30 days or longer in the trash. */
export async function purgeExpiredTrash(
  port: StoragePort,
  settings: AccountSettings | null,
  now = Date.now(),
): Promise<string[]> {
  const documents = (await port.db().documents.toArray()) as unknown as {
    id: string;
    trashedAt?: number | null;
    parentWorkspaceId?: unknown;
  }[];
  const expired = expiredTrash(documents, now).map((d) => d.id);
  return expired.length ? purgeTrashedDocuments(port, expired, settings) : [];
}

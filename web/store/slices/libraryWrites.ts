// The library's own writes beyond document updates: folders made, renamed,
// re-parented and deleted, documents deleted for ever with everything that
// belongs only to them, and the purge of the trash after 30 days.
import Dexie from "dexie";
import { documentBlobHashes } from "../../db/onDemandCache";
import type { VeltoDB } from "../../db/schema";
import { mainDatabase } from "../../db/database";
import { expiredTrash } from "../../library/model/trash";
import { abortUploadsFor } from "../../sync/model/blobUpload";
import { documentIdOfTarget } from "../../core/targetId";
import { KV_KEYS } from "../../db/keys";
import { makeOp, type SyncOp } from "../../sync/model/ops";
import { enqueueSyncOps } from "../../sync/model/queue";
import { CONTENT_TABLES, readWorkspaceScopeContent } from "../../sync/model/scope";
import { newFolderRecord, type FolderRecord } from "../libraryRecords";
import { storeDatabase } from "../services";
import { deleteSnapshots } from "../snapshots";
import type { LibraryWriteActions, StoreDocument, VelState } from "../types";
import type { SliceContext } from "./context";
import { workspaceBlobHashes } from "./workspaceOps";
import type { LibraryDocument } from "./workspaceTypes";

export const FOLDER_MISSING = "文件夹不存在";

type Row = Record<string, unknown>;
const isTrashed = (doc: Row) => typeof doc.trashedAt === "number";

export function createLibraryWritesSlice(context: SliceContext): LibraryWriteActions {
  const { get, set, persistence } = context;
  const folders = () => get().folders as unknown as readonly FolderRecord[];
  const settings = () => get().workspaceSettings;

  async function writeFolder(db: VeltoDB, folder: FolderRecord | null, id: string) {
    await db.transaction("rw", db.folders, db.syncOpsV2, async () => {
      if (folder) await db.folders.put({ ...folder });
      else await db.folders.delete(id);
      const op = makeOp("folders", id, id, folder ?? undefined, folder?.updatedAt ?? Date.now());
      await enqueueSyncOps([op], db.syncOpsV2);
    });
  }

  function replaceFolder(next: FolderRecord | null, id: string) {
    const rest = folders().filter((f) => f.id !== id);
    set({ folders: (next ? [...rest, next] : rest) as unknown as VelState["folders"] });
  }

  async function saveFolder(name: string, parentId: string | null, folderId?: string) {
    const db = storeDatabase();
    const parent = parentId ? (folders().find((f) => f.id === parentId) ?? null) : null;
    if (parentId && !parent) throw new Error(FOLDER_MISSING);
    const now = Date.now();
    let record: FolderRecord;
    if (folderId) {
      const existing = folders().find((f) => f.id === folderId);
      // The store holds only this account's folders.
      if (!existing) throw new Error(FOLDER_MISSING);
      record = {
        ...existing,
        name,
        parentId: parentId === folderId ? existing.parentId : parentId,
        updatedAt: Math.max(now, existing.updatedAt + 1),
      };
    } else {
      record = newFolderRecord({
        name,
        parent,
        now,
        settings: settings(),
        mainDatabase: db === mainDatabase(),
      });
    }
    await get().enqueueWorkspaceWrite(() => writeFolder(db, record, record.id));
    replaceFolder(record, record.id);
    return record;
  }

  async function deleteFolder(folderId: string) {
    const db = storeDatabase();
    const folder = folders().find((f) => f.id === folderId);
    if (!folder) return;
    const parentId = folder.parentId;
    const now = Date.now();
    for (const child of folders().filter((f) => f.parentId === folderId)) {
      const moved = { ...child, parentId, updatedAt: Math.max(now, child.updatedAt + 1) };
      await get().enqueueWorkspaceWrite(() => writeFolder(db, moved, moved.id));
      replaceFolder(moved, moved.id);
    }
    const inFolder = get().documents.filter((d) => d.folderId === folderId);
    await Promise.all(inFolder.map((d) => get().updateDocument(d.id, { folderId: parentId })));
    await get().enqueueWorkspaceWrite(() => writeFolder(db, null, folderId));
    replaceFolder(null, folderId);
  }

  async function deleteRows(
    db: VeltoDB,
    roots: readonly Row[],
    all: readonly Row[],
    queue: boolean,
  ) {
    const ids = all.map((d) => String(d.id));
    const rootIds = roots.map((d) => String(d.id));
    const tables = [
      db.documents,
      db.syncOpsV2,
      db.spatialLinks,
      db.workspaceSnapshots,
      db.ftsEntries,
      db.kv,
      db.blobs,
      db.blob_chunks,
      ...CONTENT_TABLES.map((t) => db.table(t)),
    ];
    const localOnly = (doc: Row) => {
      if (doc.syncState === "local-only") return true;
      const parent = all.find((d) => d.id === doc.parentWorkspaceId);
      return parent?.syncState === "local-only";
    };
    const queueFor = new Map(all.map((d) => [String(d.id), queue && !localOnly(d)]));
    await db.transaction("rw", tables, async () => {
      // Every row and link that goes leaves its own delete for the server.
      const ops: SyncOp[] = [];
      const linkIds: string[] = [];
      for (const rootId of rootIds) {
        const content = await readWorkspaceScopeContent(rootId, db);
        for (const name of CONTENT_TABLES) {
          const rows = content[name];
          await db.table(name).bulkDelete(rows.map((row) => row.id as string));
          for (const row of rows) {
            const owner = documentIdOfTarget(String(row.targetId));
            if (queueFor.get(owner) ?? queueFor.get(rootId))
              ops.push(makeOp(name, owner, String(row.id)));
            if (name === "docRefs") linkIds.push(`doc-ref-link:${String(row.id)}`);
          }
        }
        for (const link of content.spatialLinks ?? []) linkIds.push(String(link.id));
        for (const id of new Set(linkIds))
          if (queueFor.get(rootId)) ops.push(makeOp("spatialLinks", rootId, id));
      }
      await db.spatialLinks.bulkDelete([...new Set(linkIds)]);
      const snapshotIds = (await db.workspaceSnapshots
        .where("workspaceId")
        .anyOf(rootIds)
        .primaryKeys()) as string[];
      await db.syncOpsV2.where("documentId").anyOf(ids).delete();
      await db.spatialLinks.where("workspaceId").anyOf(rootIds).delete();
      // Milestones and safety copies leave a pending deletion for the server's copy.
      await deleteSnapshots(snapshotIds);
      await db.kv.delete(KV_KEYS.pdfChunkCacheBytes);
      await db.ftsEntries.where("docId").anyOf(ids).delete();
      await db.kv.bulkDelete(ids.map((id) => `pdf-fts:${id}`));
      const gone = new Set(ids);
      const remaining = (await db.documents.toArray()).filter((d) => !gone.has(String(d.id)));
      const used = new Set<string>();
      for (const doc of remaining) {
        for (const h of documentBlobHashes(doc)) used.add(h.toLowerCase());
        for (const h of workspaceBlobHashes(doc as LibraryDocument, [])) used.add(h);
      }
      const candidates = new Set<string>();
      for (const doc of all) {
        for (const h of documentBlobHashes(doc)) candidates.add(h.toLowerCase());
        for (const h of workspaceBlobHashes(doc as LibraryDocument, [])) candidates.add(h);
      }
      const unused = [...candidates].filter((h) => !used.has(h));
      await db.blobs.bulkDelete(unused);
      for (const h of unused) {
        await db.blob_chunks
          .where("[sha256+chunkIndex]")
          .between([h, Dexie.minKey], [h, Dexie.maxKey])
          .delete();
      }
      await db.documents.bulkDelete(ids);
      for (const d of all)
        if (queueFor.get(String(d.id))) ops.push(makeOp("documents", String(d.id), String(d.id)));
      if (ops.length) await enqueueSyncOps(ops, db.syncOpsV2);
    });
  }

  async function deleteDocumentsForever(ids: readonly string[], skipQueue = false) {
    const db = storeDatabase();
    const documents = get().documents as readonly StoreDocument[];
    const asked = new Set(ids);
    const roots = documents.filter((d) => asked.has(d.id) && isTrashed(d));
    if (roots.length === 0) return [];
    const rootIds = new Set(roots.map((d) => d.id));
    const all = documents.filter(
      (d) =>
        rootIds.has(d.id) ||
        (typeof d.parentWorkspaceId === "string" && rootIds.has(d.parentWorkspaceId)),
    );
    const allIds = all.map((d) => d.id);
    abortUploadsFor(allIds);
    await persistence().flushPersistence();
    for (const root of roots) {
      if (!root.parentWorkspaceId) await get().evictWorkspaceFromMemory(root.id, { deleted: true });
    }
    await get().enqueueWorkspaceWrite(() =>
      deleteRows(db, roots as unknown as Row[], all as unknown as Row[], !skipQueue),
    );
    const gone = new Set(allIds);
    set({ documents: get().documents.filter((d) => !gone.has(d.id)) });
    const { openTabIds, recentIds } = get();
    if (openTabIds.some((id) => gone.has(id)) || recentIds.some((id) => gone.has(id))) {
      get().setOpenTabs({
        openTabIds: openTabIds.filter((id) => !gone.has(id)),
        recentIds: recentIds.filter((id) => !gone.has(id)),
        ...(get().activeTabId && gone.has(get().activeTabId!) ? { activeTabId: null } : {}),
      });
    }
    return allIds;
  }

  async function purgeExpiredTrash(now = Date.now()) {
    const expired = expiredTrash(get().documents as readonly StoreDocument[], now);
    if (expired.length === 0) return [];
    await deleteDocumentsForever(expired.map((d) => d.id));
    return expired.map((d) => d.id);
  }

  return { saveFolder, deleteFolder, deleteDocumentsForever, purgeExpiredTrash };
}

// Files in a workspace: a file added as a resource (with its child document
// and its blob), the hashes a workspace holds, the thumbnail packs of a PDF,
// and which files stay on this device only.
import { isRecord } from "../../core/guards";
import { newId } from "../../core/ids";
import { sha256OfFile } from "../../db/hash";
import { documentBlobHashes } from "../../db/onDemandCache";
import { sessionGuard } from "../../sync/model/sessionGuard";
import { addResource, leaveQuickPdf, moveResource } from "../../workspace/model/configEdits";
import {
  isSourceResource,
  labelFromTitle,
  resourceDocumentId,
} from "../../workspace/model/resources";
import type {
  ResolvedWorkspace,
  WorkspaceConfig,
  WorkspaceResource,
} from "../../workspace/model/types";
import type { ToolWheel } from "../../pen-tools/model/toolWheel";
import { restoreClipSlot } from "../../pen-tools/model/toolWheel";
import { storeDatabase } from "../services";
import { changedSyncState, childSyncState } from "./workspaceWrites";
import { lower, WORKSPACE_MISSING, type OpsShared } from "./workspaceOpsShared";
import {
  findLibraryDocument,
  isTrashed,
  liveWorkspaceRoot,
  mayEdit,
  updatedAtOf,
  withoutUndefined,
} from "./workspaceShared";
import type {
  LibraryDocument,
  ResourceAddOptions,
  ResourceFile,
  WorkspaceActions,
} from "./workspaceTypes";

export const FOLDER_MISSING = "文件夹不存在";
export const CLOUD_FILE_LIMIT_MESSAGE = "超过单文件 500 MB 云端上限，已仅保留在本机";

/** Larger files are kept on this device only; it is also the largest file that may be synced. */
export const LOCAL_ONLY_FILE_BYTES = 524_288_000;
/** Videos from this size are kept on this device only. */
export const LOCAL_ONLY_VIDEO_BYTES = 52_428_800;

export function isLocalOnlySize(kind: string, bytes: number): boolean {
  return bytes > LOCAL_ONLY_FILE_BYTES || (kind === "video" && bytes >= LOCAL_ONLY_VIDEO_BYTES);
}

/** A built thumbnail pack: its SHA-256 and its bytes. */
export interface ThumbnailPack {
  readonly sha256: string;
  readonly blob: Blob;
}

let thumbnailPackBuilder: ((blob: Blob) => Promise<ThumbnailPack[]>) | null = null;

/** Set by the PDF subsystem: builds the thumbnail packs of a PDF file. */
export function setThumbnailPackBuilder(build: ((blob: Blob) => Promise<ThumbnailPack[]>) | null) {
  thumbnailPackBuilder = build;
}

/** Every file hash a workspace holds: its resources' blobs and its documents' sources. */
export function workspaceBlobHashes(
  root: LibraryDocument,
  documents: readonly LibraryDocument[],
): Set<string> {
  const hashes = new Set<string>();
  const add = (hash: unknown) => {
    const h = lower(hash);
    if (h) hashes.add(h);
  };
  const resources =
    isRecord(root.workspace) && Array.isArray(root.workspace.resources)
      ? (root.workspace.resources as WorkspaceResource[])
      : [];
  const docIds = new Set<string>();
  for (const r of resources) {
    if (!isRecord(r) || r.externalSource) continue;
    add(r.blobId);
    if (isSourceResource(r)) {
      const doc = findLibraryDocument(documents, resourceDocumentId(r));
      if (doc && isTrashed(doc)) continue;
      docIds.add(resourceDocumentId(r));
      add(r.originalSourceSha256);
    }
  }
  for (const doc of documents) {
    if (isTrashed(doc)) continue;
    if (doc.id === root.id || docIds.has(doc.id) || doc.parentWorkspaceId === root.id)
      add(doc.sourceSha256);
  }
  if (!isTrashed(root)) add(root.sourceSha256);
  return hashes;
}

export interface FileOps extends Pick<
  WorkspaceActions,
  "setResourceLocalOnly" | "keepWorkspaceBlobLocal"
> {
  addFile(
    workspaceId: string,
    input: ResourceFile,
    options: ResourceAddOptions | undefined,
  ): Promise<WorkspaceResource | undefined>;
  buildThumbnailPacksForDocument(doc: LibraryDocument, blob: Blob): Promise<void>;
}

export function createFileOps(shared: OpsShared): FileOps {
  const { documents, resolved, newRecord, takeDocuments, checkAccount, noteWorkspaceEdit } = shared;
  const { get } = shared.context;
  const { enqueueWorkspaceWrite, writeDocumentRecord, updateDocument } = shared.writes.actions;

  /** The resource a workspace already has for a file hash. */
  function resourceForHash(config: ResolvedWorkspace, hash: string, original?: string) {
    const wanted = new Set([hash, lower(original)].filter((h): h is string => h !== undefined));
    return config.resources.find((r) => {
      if (r.blobId && wanted.has(r.blobId.toLowerCase())) return true;
      if (r.originalSourceSha256 && wanted.has(r.originalSourceSha256.toLowerCase())) return true;
      if (!isSourceResource(r)) return false;
      const doc = findLibraryDocument(documents(), resourceDocumentId(r));
      return doc !== undefined && wanted.has(lower(doc.sourceSha256) ?? "");
    });
  }

  async function addFile(
    workspaceId: string,
    input: ResourceFile,
    options: ResourceAddOptions | undefined,
  ): Promise<WorkspaceResource | undefined> {
    const epoch = sessionGuard().sessionEpoch();
    const hash = (options?.sourceSha256 ?? (await sha256OfFile(input.blob))).toLowerCase();
    checkAccount(epoch);
    const bytes = input.blob.size;
    const localOnly = isLocalOnlySize(input.kind, bytes);
    const flags = { sourceBytes: bytes, ...(localOnly ? { sourceLocalOnly: true as const } : {}) };
    const origin = input.externalOrigin ? { externalOrigin: input.externalOrigin } : {};
    let child: LibraryDocument | undefined;
    let resource: WorkspaceResource;
    if (input.kind === "image" || input.kind === "video") {
      resource = {
        id: newId(),
        kind: input.kind,
        blobId: hash,
        mimeType: input.blob.type,
        label: input.title,
        createdAt: Date.now(),
        ...flags,
        ...origin,
      };
    } else {
      child = {
        ...newRecord(input.kind, input.title),
        parentWorkspaceId: workspaceId,
        sourceSha256: hash,
        ...(localOnly ? { sourceLocalOnly: true } : {}),
        ...origin,
      };
      const original = lower(options?.originalSourceSha256 ?? input.originalSourceSha256);
      resource = {
        id: child.id,
        docId: child.id,
        kind: input.kind,
        label: labelFromTitle(input.title),
        sourceType: input.sourceType ?? input.kind,
        createdAt: child.createdAt as number,
        ...flags,
        ...origin,
        ...(original && original !== hash ? { originalSourceSha256: original } : {}),
      };
    }
    const written = await enqueueWorkspaceWrite(async () => {
      const db = storeDatabase();
      return db.transaction("rw", db.documents, db.blobs, db.syncOpsV2, async () => {
        const row = (await db.documents.get(workspaceId)) as LibraryDocument | undefined;
        if (!row || row.trashedAt != null) throw new Error(WORKSPACE_MISSING);
        const docs = documents().map((d) => (d.id === workspaceId ? row : d));
        if (options) {
          const held = workspaceBlobHashes(row, docs);
          const original = lower(options.originalSourceSha256);
          if (held.has(hash) || (original !== undefined && held.has(original))) return null;
        }
        const config = resolved(row, docs);
        if (
          input.groupId !== undefined &&
          !(config.groups ?? []).some((g) => g.id === input.groupId)
        )
          throw new Error(FOLDER_MISSING);
        let next: WorkspaceConfig = addResource(leaveQuickPdf(config, workspaceId), resource);
        if (input.groupId !== undefined) next = moveResource(next, resource.id, input.groupId);
        const withChild = child ? [...docs, child] : docs;
        const workspace = resolved({ ...row, workspace: next }, withChild);
        const firstSource = child !== undefined && !config.resources.some(isSourceResource);
        const wheel =
          firstSource && isRecord(row.toolWheel)
            ? restoreClipSlot(row.toolWheel as unknown as ToolWheel)
            : row.toolWheel;
        const rootRow = withoutUndefined({
          ...row,
          workspace,
          toolWheel: wheel,
          updatedAt: Math.max(Date.now(), updatedAtOf(row) + 1),
          syncState: changedSyncState(row),
        }) as LibraryDocument;
        const childRow = child ? { ...child, syncState: childSyncState(row) } : undefined;
        if (!(await db.blobs.get(hash))) await db.blobs.put({ sha256: hash, blob: input.blob });
        if (childRow) await writeDocumentRecord(childRow);
        await writeDocumentRecord(rootRow);
        return { rootRow, childRow };
      });
    });
    if (!written) {
      const root = liveWorkspaceRoot(documents(), workspaceId);
      return root
        ? resourceForHash(resolved(root), hash, options?.originalSourceSha256)
        : undefined;
    }
    const { rootRow, childRow } = written;
    takeDocuments(childRow ? [childRow, rootRow] : [rootRow]);
    if (childRow) {
      const state = get();
      const sources = (rootRow.workspace as ResolvedWorkspace).resources.filter(isSourceResource);
      if (state.activeTabId === workspaceId && isRecord(rootRow.toolWheel) && sources.length === 1)
        state.applyWorkspaceToolWheel(workspaceId);
      void buildThumbnailPacksForDocument(childRow, input.blob);
    }
    noteWorkspaceEdit(workspaceId);
    const root = liveWorkspaceRoot(documents(), workspaceId);
    return (root && resolved(root).resources.find((r) => r.id === resource.id)) ?? resource;
  }

  async function buildThumbnailPacksForDocument(doc: LibraryDocument, blob: Blob): Promise<void> {
    const sha = lower(doc.sourceSha256);
    const packs = isRecord(doc.thumbnailPacks) ? doc.thumbnailPacks : undefined;
    if (doc.kind !== "pdf" || !sha || lower(packs?.pdfSha256) === sha || !thumbnailPackBuilder)
      return;
    try {
      const built = await thumbnailPackBuilder(blob);
      if (built.length === 0) return;
      let written: LibraryDocument | undefined;
      await enqueueWorkspaceWrite(async () => {
        const db = storeDatabase();
        await db.transaction("rw", db.documents, db.blobs, db.syncOpsV2, async () => {
          const stored = (await db.documents.get(doc.id)) as LibraryDocument | undefined;
          if (!stored || lower(stored.sourceSha256) !== sha || stored.trashedAt != null) return;
          for (const pack of built) await db.blobs.put({ sha256: pack.sha256, blob: pack.blob });
          written = {
            ...stored,
            thumbnailPacks: { pdfSha256: sha, batches: built.map((p) => p.sha256) },
            updatedAt: Math.max(Date.now(), updatedAtOf(stored) + 1),
            syncState: changedSyncState(stored),
          };
          await writeDocumentRecord(written);
        });
      });
      const now = findLibraryDocument(documents(), doc.id);
      if (written && now && lower(now.sourceSha256) === sha)
        takeDocuments([{ ...now, thumbnailPacks: written.thumbnailPacks }]);
    } catch {
      // Thumbnails are rebuilt on the next open; a failure here costs nothing else.
    }
  }

  const actions: FileOps = {
    addFile,
    buildThumbnailPacksForDocument,

    async setResourceLocalOnly(workspaceId, resourceId, flag) {
      if (!mayEdit()) return;
      const written = await enqueueWorkspaceWrite(async () => {
        const db = storeDatabase();
        return db.transaction("rw", db.documents, db.blobs, db.syncOpsV2, async () => {
          const row = (await db.documents.get(workspaceId)) as LibraryDocument | undefined;
          if (!row || !isRecord(row.workspace) || row.trashedAt != null) return null;
          const docs = documents().map((d) => (d.id === workspaceId ? row : d));
          const config = resolved(row, docs);
          const resource = config.resources.find((r) => r.id === resourceId);
          if (!resource || resource.externalSource || (resource.sourceLocalOnly === true) === flag)
            return null;
          const childId = isSourceResource(resource) ? resourceDocumentId(resource) : undefined;
          const child = childId
            ? ((await db.documents.get(childId)) as LibraryDocument | undefined)
            : undefined;
          if (!flag) {
            const hash = resource.blobId ?? lower(child?.sourceSha256);
            const blob = hash ? ((await db.blobs.get(hash))?.blob as Blob | undefined) : undefined;
            const size = resource.sourceBytes ?? blob?.size ?? 0;
            if (size > LOCAL_ONLY_FILE_BYTES) throw new Error(CLOUD_FILE_LIMIT_MESSAGE);
          }
          const stamp = Math.max(Date.now(), updatedAtOf(row) + 1, updatedAtOf(child) + 1);
          const fields = {
            updatedAt: stamp,
            syncState: changedSyncState(row),
            syncError: undefined,
          };
          const own = { sourceLocalOnly: flag ? true : undefined };
          const nextResource = withoutUndefined({ ...resource, ...own });
          const next = {
            ...config,
            resources: config.resources.map((r) => (r.id === resourceId ? nextResource : r)),
          };
          const childRow =
            child && child.id !== workspaceId
              ? (withoutUndefined({ ...child, ...own, ...fields }) as LibraryDocument)
              : undefined;
          const rootRow = withoutUndefined({
            ...row,
            ...fields,
            ...(child?.id === workspaceId ? own : {}),
            workspace: resolved({ ...row, workspace: next }, docs),
          }) as LibraryDocument;
          if (childRow) await writeDocumentRecord(childRow);
          await writeDocumentRecord(rootRow);
          return childRow ? [childRow, rootRow] : [rootRow];
        });
      });
      if (written) {
        takeDocuments(written);
        noteWorkspaceEdit(workspaceId);
      }
    },

    async keepWorkspaceBlobLocal({ workspaceId, documentId, resourceId, sha256 }) {
      const docs = documents();
      const doc = findLibraryDocument(docs, documentId);
      const wsId =
        workspaceId ?? (doc?.parentWorkspaceId as string | undefined) ?? documentId ?? undefined;
      const root = liveWorkspaceRoot(docs, wsId);
      if (root && wsId) {
        const config = resolved(root);
        const wanted = lower(sha256);
        const resource =
          config.resources.find((r) => r.id === resourceId) ??
          config.resources.find(
            (r) =>
              (wanted !== undefined && lower(r.blobId) === wanted) ||
              (documentId !== undefined && r.docId === documentId),
          );
        if (resource) {
          await actions.setResourceLocalOnly(wsId, resource.id, true);
          return;
        }
      }
      if (!documentId || !sha256) return;
      let known = findLibraryDocument(get().documents as readonly LibraryDocument[], documentId);
      if (!known) {
        await get().reloadLibrary();
        known = findLibraryDocument(documents(), documentId);
      }
      if (known && documentBlobHashes(known).includes(sha256.toLowerCase()))
        await updateDocument(documentId, { sourceLocalOnly: true });
    },
  };
  return actions;
}

// Downloading a document's blob: one shared download per hash and server,
// verified against its SHA-256 before it is stored; each view may stop
// waiting on its own, and the last one to leave cancels it. PDFs come through
// the chunk cache, and copies for cloud-only workspaces are registered so the
// on-demand cache can drop them again.
import { createSyncClient } from "./client";
import type { DownloadProgress } from "./blobReads";
import { isSha256, sha256OfFile } from "../../db/hash";
import { toAbortError } from "./errors";
import type { Value } from "./ops";
import { currentDatabase } from "../../db/database";
import type { VeltoDB } from "../../db/schema";
import { assemblePdf, cachedPdfLength } from "../../db/chunkCache";
import {
  evictOnDemandCacheLru,
  recordOnDemandCacheAccess,
  touchWorkspaceOnDemandCache,
} from "../../db/onDemandCache";
import { withQuotaRecovery } from "../../db/quotaRecovery";
import { syncSeams } from "./seams";
import { assertWorkspaceSyncAccount } from "./scope";
import { useTransferStore } from "./transferStore";
import type { TransferSettings } from "./blobUpload";

export interface DownloadOptions {
  signal?: AbortSignal | null;
  backgroundCache?: boolean;
  documentId?: string;
  name?: string;
  pdf?: boolean;
  totalBytes?: number;
}

interface SharedDownload {
  promise: Promise<Blob>;
  controller: AbortController;
  waiting: number;
  settled: boolean;
  latest: DownloadProgress | null;
  listeners: Set<(progress: DownloadProgress) => void>;
  /** Cloud-only workspaces of the callers, whose on-demand registry gets the copy. */
  onDemandWorkspaces: Set<string>;
}

const shared = new Map<string, SharedDownload>();

function unavailable(): Error {
  const error = new Error("工作区不可用");
  error.name = "AbortError";
  return error;
}

const foreign = (record: Value | undefined, accountId: string) =>
  typeof record?.ownerAccountId === "string" &&
  record.ownerAccountId !== "" &&
  record.ownerAccountId !== accountId;

export async function downloadDocumentBlob(
  settings: TransferSettings,
  sha256: string,
  onProgress?: (progress: DownloadProgress) => void,
  options: DownloadOptions = {},
): Promise<Blob> {
  const db = currentDatabase();
  let onDemandWorkspace: string | null = null;
  if (options.documentId) {
    const doc = (await db.documents.get(options.documentId)) as Value | undefined;
    const parentId = typeof doc?.parentWorkspaceId === "string" ? doc.parentWorkspaceId : undefined;
    const workspace = parentId ? ((await db.documents.get(parentId)) as Value | undefined) : doc;
    const account = settings.accountId?.trim() ?? "";
    if (foreign(doc, account) || foreign(workspace, account)) throw unavailable();
    if (workspace?.syncState === "cloud-only" && typeof workspace.id === "string") {
      onDemandWorkspace = workspace.id;
      await touchWorkspaceOnDemandCache(db, onDemandWorkspace).catch(() => {});
    }
  }
  if (!isSha256(sha256)) throw new Error("文档信息不完整，请重新同步");
  const local = (await db.blobs.get(sha256)) as { blob?: unknown } | undefined;
  if (local?.blob instanceof Blob) {
    onProgress?.({ loaded: local.blob.size, total: local.blob.size, percent: 100 });
    return local.blob;
  }
  await assertWorkspaceSyncAccount(settings, db);
  // A view gone during the checks above must not start a download nobody waits for.
  if (options.signal?.aborted) throw toAbortError(options.signal);
  const key = JSON.stringify([sha256, settings.serverUrl, settings.authToken]);
  let download = shared.get(key);
  if (!download) {
    download = startDownload(db, settings, sha256, options);
    shared.set(key, download);
    const started = download;
    void started.promise.then(
      () => shared.get(key) === started && shared.delete(key),
      () => shared.get(key) === started && shared.delete(key),
    );
  }
  if (onDemandWorkspace) download.onDemandWorkspaces.add(onDemandWorkspace);
  return wait(download, onProgress, options.signal);
}

function wait(
  download: SharedDownload,
  onProgress: ((progress: DownloadProgress) => void) | undefined,
  signal: AbortSignal | null | undefined,
): Promise<Blob> {
  if (signal?.aborted) return Promise.reject(toAbortError(signal));
  download.waiting++;
  if (onProgress) {
    download.listeners.add(onProgress);
    if (download.latest) onProgress(download.latest);
  }
  return new Promise<Blob>((resolve, reject) => {
    const leave = () => {
      signal?.removeEventListener("abort", onAbort);
      if (onProgress) download.listeners.delete(onProgress);
      download.waiting--;
    };
    const onAbort = () => {
      leave();
      reject(toAbortError(signal));
      if (download.waiting === 0 && !download.settled)
        download.controller.abort(new Error("下载已取消"));
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    download.promise.then(
      (blob) => {
        if (signal?.aborted) return;
        leave();
        resolve(blob);
      },
      (error: unknown) => {
        if (signal?.aborted) return;
        leave();
        reject(error);
      },
    );
  });
}

function startDownload(
  db: VeltoDB,
  settings: TransferSettings,
  sha256: string,
  options: DownloadOptions,
): SharedDownload {
  const controller = new AbortController();
  const store = useTransferStore.getState();
  const itemId = store.startTransfer({
    sha256,
    documentId: options.documentId,
    name: options.name ?? "",
    direction: "download",
    channel: options.backgroundCache ? "range" : "direct",
    totalBytes: options.totalBytes ?? 0,
    backgroundCache: options.backgroundCache,
  });
  const download: SharedDownload = {
    promise: Promise.resolve(new Blob()),
    controller,
    waiting: 0,
    settled: false,
    latest: null,
    listeners: new Set(),
    onDemandWorkspaces: new Set(),
  };
  const report = (progress: DownloadProgress) => {
    download.latest = progress;
    useTransferStore.getState().updateTransferProgress(itemId, {
      loadedBytes: progress.loaded,
      ...(progress.total !== null ? { totalBytes: progress.total } : {}),
    });
    for (const listener of download.listeners) listener(progress);
  };
  download.promise = (async () => {
    try {
      const blob = await fetchVerified(db, settings, sha256, options, controller.signal, report);
      await withQuotaRecovery(() => db.blobs.put({ sha256, blob }), {
        db,
        activeWorkspaceId: syncSeams.activeWorkspaceId(),
      });
      await registerOnDemandCopy(db, sha256, blob, options, download.onDemandWorkspaces);
      if (!download.latest) report({ loaded: blob.size, total: blob.size, percent: 100 });
      useTransferStore.getState().completeTransfer(itemId);
      return blob;
    } catch (error) {
      if (controller.signal.aborted) {
        useTransferStore.getState().removeTransfer(itemId);
      } else {
        const retry = async () => {
          await downloadDocumentBlob(settings, sha256, undefined, {
            ...options,
            signal: null,
          }).catch(() => undefined);
          const item = useTransferStore.getState().items[itemId];
          if (item?.status === "error") useTransferStore.getState().removeTransfer(itemId);
        };
        useTransferStore
          .getState()
          .failTransfer(itemId, error instanceof Error ? error.message : String(error), retry);
      }
      throw error;
    } finally {
      download.settled = true;
    }
  })();
  // Waiters see the outcome through their own promises.
  download.promise.catch(() => undefined);
  return download;
}

const onDemandKind = (blob: Blob, options: DownloadOptions) =>
  options.pdf ? "pdf" : blob.type.toLowerCase().startsWith("video/") ? "video" : "blob";

/** Cache bookkeeping never fails a download that already stored its bytes. */
async function registerOnDemandCopy(
  db: VeltoDB,
  sha256: string,
  blob: Blob,
  options: DownloadOptions,
  workspaces: ReadonlySet<string>,
): Promise<void> {
  if (workspaces.size === 0) return;
  const kind = onDemandKind(blob, options);
  for (const workspaceId of workspaces) {
    await recordOnDemandCacheAccess(db, workspaceId, sha256, blob.size, kind).catch(() => {});
  }
  await evictOnDemandCacheLru(db, {
    ...syncSeams.onDemandCacheLimits(),
    activeWorkspaceId: syncSeams.activeWorkspaceId(),
  }).catch(() => {});
}

async function fetchVerified(
  db: VeltoDB,
  settings: TransferSettings,
  sha256: string,
  options: DownloadOptions,
  signal: AbortSignal,
  report: (progress: DownloadProgress) => void,
): Promise<Blob> {
  const client = createSyncClient({ ...settings });
  const priority = options.backgroundCache ? ("low" as const) : undefined;
  let total: number | null = null;
  if (options.pdf) {
    total = (await cachedPdfLength(db, sha256).catch(() => undefined)) ?? null;
    if (total === null) {
      const head = await client.headBlob(sha256, signal);
      total = head.acceptRanges ? head.contentLength : null;
    }
  }
  if (total !== null && total > 0) {
    // The assembly keeps every fetched piece in the chunk cache and checks the hash itself.
    const read = client.createBlobRangeReader(sha256, "export", total);
    const blob = await assemblePdf(
      db,
      sha256,
      total,
      (begin, end, rangeSignal) => read(begin, end, rangeSignal, priority),
      signal,
      report,
    );
    if (signal.aborted) throw toAbortError(signal);
    return blob;
  }
  const blob = await client.downloadBlob(sha256, report, {
    signal,
    ...(priority ? { priority } : {}),
  });
  if ((await sha256OfFile(blob)) !== sha256) throw new Error("文件校验失败，请重新下载");
  if (signal.aborted) throw toAbortError(signal);
  return blob;
}

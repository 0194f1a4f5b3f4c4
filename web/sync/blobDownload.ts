// Downloading a document's blob: one shared download per hash and server,
// verified against its SHA-256 before it is stored; each view may stop
// waiting on its own, and the last one to leave cancels it.
import { createSyncClient } from "./client";
import type { DownloadProgress } from "./blobReads";
import { isSha256, sha256OfFile } from "../db/hash";
import { toAbortError } from "./errors";
import type { Value } from "./ops";
import { currentDatabase } from "../db/database";
import { assertWorkspaceSyncAccount } from "./scope";
import { useTransferStore } from "./transferStore";
import type { TransferSettings } from "./blobUpload";

export const RANGE_PIECE = 524_288;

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
  if (options.documentId) {
    const doc = (await db.documents.get(options.documentId)) as Value | undefined;
    const parentId = typeof doc?.parentWorkspaceId === "string" ? doc.parentWorkspaceId : undefined;
    const workspace = parentId ? ((await db.documents.get(parentId)) as Value | undefined) : doc;
    const account = settings.accountId?.trim() ?? "";
    if (foreign(doc, account) || foreign(workspace, account)) throw unavailable();
  }
  if (!isSha256(sha256)) throw new Error("文档信息不完整，请重新同步");
  const local = (await db.blobs.get(sha256)) as { blob?: unknown } | undefined;
  if (local?.blob instanceof Blob) {
    onProgress?.({ loaded: local.blob.size, total: local.blob.size, percent: 100 });
    return local.blob;
  }
  await assertWorkspaceSyncAccount(settings, db);
  const key = JSON.stringify([sha256, settings.serverUrl, settings.authToken]);
  let download = shared.get(key);
  if (!download) {
    download = startDownload(settings, sha256, options);
    shared.set(key, download);
    const started = download;
    void started.promise.then(
      () => shared.get(key) === started && shared.delete(key),
      () => shared.get(key) === started && shared.delete(key),
    );
  }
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
      const blob = await fetchVerified(settings, sha256, options, controller.signal, report);
      await currentDatabase().blobs.put({ sha256, blob });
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

async function fetchVerified(
  settings: TransferSettings,
  sha256: string,
  options: DownloadOptions,
  signal: AbortSignal,
  report: (progress: DownloadProgress) => void,
): Promise<Blob> {
  const client = createSyncClient({ ...settings });
  let total: number | null = options.pdf ? (options.totalBytes ?? null) : null;
  if (options.pdf && total === null) {
    const head = await client.headBlob(sha256, signal);
    total = head.acceptRanges ? head.contentLength : null;
  }
  let blob: Blob;
  if (options.pdf && total !== null && total > 0) {
    const read = client.createBlobRangeReader(sha256, "export", total);
    const pieces: Uint8Array[] = [];
    for (let begin = 0; begin < total; begin += RANGE_PIECE) {
      const end = Math.min(total, begin + RANGE_PIECE);
      pieces.push(await read(begin, end, signal, options.backgroundCache ? "low" : undefined));
      report({ loaded: end, total, percent: Math.min(100, (end / total) * 100) });
    }
    blob = new Blob(pieces as BlobPart[], { type: "application/pdf" });
  } else {
    blob = await client.downloadBlob(sha256, report, {
      signal,
      ...(options.backgroundCache ? { priority: "low" as const } : {}),
    });
  }
  if ((await sha256OfFile(blob)) !== sha256) throw new Error("文件校验失败，请重新下载");
  if (signal.aborted) throw toAbortError(signal);
  return blob;
}

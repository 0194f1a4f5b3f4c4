// Uploading one blob: skip what the server has, then the presigned route
// (single with Content-MD5, or multipart) and commit, the chunked route
// through the server with resume, or a plain PUT. Terminal refusals are
// remembered so the same file is not tried again on its own.
import type { VeltoDB } from "../../db/schema";
import { CloudQuotaError, SyncHttpError, isFeatureMissingError, toAbortError } from "./errors";
import { anySignal, normalizeServerUrl, type SyncClientOptions } from "./http";
import { createSyncClient, type SyncClient } from "./client";
import { blobMd5Base64 } from "./blobHash";
import { isAcceptableStorageUrl } from "./blobReads";
import { isRecord, type Value } from "./ops";
import { currentDatabase } from "../../db/database";
import { syncSeams } from "./seams";
import { formatBytes, useTransferStore, type UploadErrorCode } from "./transferStore";

export const EDGE_THRESHOLD = 4_194_304;
export const MD5_PRECOMPUTE_LIMIT = 16_777_216;
export const CHUNK_SIZE = 2_097_152;
export const DEFAULT_MAX_FILE_BYTES = 524_288_000;
const UPLOAD_ABORTED = "上传已取消";
const FAILURE_KEY_PREFIX = "blob-upload-failure:";

export type TransferSettings = Pick<
  SyncClientOptions,
  "serverUrl" | "authToken" | "accountId" | "createXhr"
>;

export interface BlobReference {
  documentId?: string;
  workspaceId?: string;
  resourceId?: string;
}

export interface UploadRequest extends BlobReference {
  sha256: string;
  blob: Blob;
  name?: string;
  signal?: AbortSignal | null;
  onProgress?: (loaded: number, total: number) => void;
}

export interface UploadResult {
  deduplicated: boolean;
  chunked: boolean;
  skipped: boolean;
}

export interface UploadFailure {
  code: UploadErrorCode;
  message: string;
}

const SKIPPED: UploadResult = { deduplicated: false, chunked: false, skipped: true };
const DEDUPLICATED: UploadResult = { deduplicated: true, chunked: false, skipped: false };
const FALL_THROUGH = Symbol("fall through");

/** The refusal that makes retrying pointless, if the error is one. */
export function blobUploadFailure(error: unknown): UploadFailure | null {
  if (error instanceof SyncHttpError && error.status === 422) {
    return { code: "INVALID_BLOB", message: "文件格式或大小校验失败" };
  }
  if (error instanceof CloudQuotaError && error.code === "QUOTA_EXCEEDED") {
    return { code: "QUOTA_EXCEEDED", message: "云空间已满" };
  }
  if (error instanceof SyncHttpError && error.status === 413) {
    const max = (error as unknown as Value).max_file_bytes;
    const limit =
      typeof max === "number" && Number.isFinite(max) && max > 0 ? max : DEFAULT_MAX_FILE_BYTES;
    return { code: "FILE_TOO_LARGE", message: `超过单文件 ${formatBytes(limit)} 上限` };
  }
  return null;
}

export const isTerminalUploadError = (error: unknown) => blobUploadFailure(error) !== null;

function failureKey(settings: TransferSettings, ref: BlobReference, sha: string): string | null {
  if (!ref.workspaceId && !ref.documentId) return null;
  let server = settings.serverUrl.trim().replace(/\/+$/, "");
  try {
    server = normalizeServerUrl(settings.serverUrl);
  } catch {
    // keep the trimmed text: the key only has to be stable
  }
  const parts = [
    server,
    settings.accountId ?? "",
    ref.workspaceId ?? "",
    ref.documentId ?? "",
    ref.resourceId ?? "",
    sha,
  ];
  return FAILURE_KEY_PREFIX + JSON.stringify(parts);
}

const resourcesOf = (doc: Value | undefined): Value[] => {
  const list = isRecord(doc?.workspace) ? doc.workspace.resources : undefined;
  return Array.isArray(list) ? list.filter(isRecord) : [];
};

/** Local-only, trashed or device-only references are not uploaded. */
export async function isUploadSkipped(ref: BlobReference, db: VeltoDB): Promise<boolean> {
  const memory = new Map(syncSeams.storeDocuments().map((doc) => [String(doc.id), doc]));
  const stored = async (id: string | undefined) =>
    id ? ((await db.documents.get(id)) as Value | undefined) : undefined;
  const docMemory = ref.documentId ? memory.get(ref.documentId) : undefined;
  const docStored = await stored(ref.documentId);
  const workspaceId =
    ref.workspaceId ??
    (docStored?.parentWorkspaceId as string | undefined) ??
    (docMemory?.parentWorkspaceId as string | undefined);
  const wsMemory = workspaceId ? memory.get(workspaceId) : undefined;
  const wsStored = await stored(workspaceId);
  const records = [docMemory, docStored, wsMemory, wsStored].filter(isRecord);
  if (records.some((r) => r.trashedAt || r.syncState === "local-only")) return true;
  if (ref.resourceId && (wsMemory || wsStored)) {
    const resource = [...resourcesOf(wsMemory), ...resourcesOf(wsStored)].find(
      (r) => r.id === ref.resourceId,
    );
    if (!resource || resource.externalSource || resource.sourceLocalOnly) return true;
  }
  return [docMemory, docStored].some((doc) => isRecord(doc) && doc.sourceLocalOnly === true);
}

interface Running extends BlobReference {
  controller: AbortController;
}

const running = new Set<Running>();
const hashQueues = new Map<string, Promise<unknown>>();

/** Aborts the uploads of these workspaces or documents and drops their transfer items. */
export function abortUploadsFor(ids: Iterable<string>): void {
  const wanted = new Set(ids);
  const hit = (ref: BlobReference) =>
    (ref.workspaceId !== undefined && wanted.has(ref.workspaceId)) ||
    (ref.documentId !== undefined && wanted.has(ref.documentId));
  for (const upload of running) if (hit(upload)) upload.controller.abort(new Error(UPLOAD_ABORTED));
  const store = useTransferStore.getState();
  for (const item of Object.values(store.items)) {
    if (hit(item) && (item.direction === "upload" || item.status !== "done"))
      store.removeTransfer(item.id);
  }
}

async function withBlobLock<T>(
  sha: string,
  signal: AbortSignal,
  work: () => Promise<T>,
): Promise<T> {
  const locks = (globalThis.navigator as Navigator | undefined)?.locks;
  if (!locks) return work();
  return locks.request(`velto-blob-upload:${sha}`, { signal }, work) as Promise<T>;
}

export async function uploadBlob(
  settings: TransferSettings,
  request: UploadRequest,
): Promise<UploadResult> {
  return queueUpload(settings, request, false);
}

function queueUpload(
  settings: TransferSettings,
  request: UploadRequest,
  isRetry: boolean,
): Promise<UploadResult> {
  const upload: Running = {
    controller: new AbortController(),
    documentId: request.documentId,
    workspaceId: request.workspaceId,
    resourceId: request.resourceId,
  };
  running.add(upload);
  const previous = hashQueues.get(request.sha256) ?? Promise.resolve();
  const run = previous.then(() => uploadOnce(settings, request, upload.controller, isRetry));
  const settled = run.catch(() => undefined);
  hashQueues.set(request.sha256, settled);
  return run.finally(() => {
    running.delete(upload);
    if (hashQueues.get(request.sha256) === settled) hashQueues.delete(request.sha256);
  });
}

async function uploadOnce(
  settings: TransferSettings,
  request: UploadRequest,
  own: AbortController,
  isRetry: boolean,
): Promise<UploadResult> {
  const db = currentDatabase();
  const signal = anySignal([own.signal, request.signal]);
  const { sha256: sha, blob } = request;
  if (signal.aborted || (await isUploadSkipped(request, db))) return SKIPPED;
  const store = useTransferStore.getState();
  const key = failureKey(settings, request, sha);
  const storedFailure = key
    ? ((await db.kv.get(key))?.value as UploadFailure | undefined)
    : undefined;
  const sameItem = (item: { sha256?: string; direction: string } & BlobReference) =>
    item.sha256 === sha &&
    item.direction === "upload" &&
    item.workspaceId === request.workspaceId &&
    item.documentId === request.documentId &&
    item.resourceId === request.resourceId;
  const itemFields = {
    sha256: sha,
    documentId: request.documentId,
    workspaceId: request.workspaceId,
    resourceId: request.resourceId,
    name: request.name ?? "",
    direction: "upload" as const,
    channel: blob.size > EDGE_THRESHOLD ? ("edge" as const) : ("direct" as const),
    totalBytes: blob.size,
  };
  const markTerminal = (id: string, failure: UploadFailure) =>
    useTransferStore
      .getState()
      .failTransfer(
        id,
        failure.message,
        failure.code === "QUOTA_EXCEEDED" ? () => retryUpload(settings, request, id) : undefined,
        {
          terminal: true,
          errorCode: failure.code,
          makeLocalOnly: makeLocalOnlyAction(request, key, id),
        },
      );

  if (!isRetry && storedFailure) {
    if (Object.values(store.items).some((item) => sameItem(item) && item.terminal)) return SKIPPED;
    markTerminal(store.startTransfer(itemFields), storedFailure);
    return SKIPPED;
  }

  const id = store.startTransfer(itemFields);
  const progress = (loaded: number) => {
    useTransferStore.getState().updateTransferProgress(id, { loadedBytes: loaded });
    request.onProgress?.(loaded, blob.size);
  };
  try {
    const result = await withBlobLock(sha, signal, async () => {
      if (await isUploadSkipped(request, db)) return SKIPPED;
      const client = createSyncClient({ ...settings }, { notifyQuota: false });
      return transfer(client, request, signal, progress, id);
    });
    if (result.skipped) useTransferStore.getState().removeTransfer(id);
    else useTransferStore.getState().completeTransfer(id);
    if (isRetry && key) await db.kv.delete(key);
    return result;
  } catch (error) {
    if (own.signal.aborted) {
      useTransferStore.getState().removeTransfer(id);
      return SKIPPED;
    }
    if (request.signal?.aborted) {
      useTransferStore.getState().removeTransfer(id);
      throw toAbortError(request.signal, UPLOAD_ABORTED);
    }
    const failure = blobUploadFailure(error);
    if (failure) {
      if (key) await db.kv.put({ key, value: failure });
      markTerminal(id, failure);
    } else {
      useTransferStore
        .getState()
        .failTransfer(id, error instanceof Error ? error.message : String(error), () =>
          retryUpload(settings, request, id),
        );
    }
    throw error;
  }
}

function makeLocalOnlyAction(ref: BlobReference, key: string | null, id: string) {
  const keepLocal = syncSeams.keepWorkspaceBlobLocal;
  if (!keepLocal || (!ref.workspaceId && !ref.documentId)) return undefined;
  return async () => {
    await keepLocal(ref);
    if (key) await currentDatabase().kv.delete(key);
    useTransferStore.getState().removeTransfer(id);
  };
}

async function retryUpload(
  settings: TransferSettings,
  request: UploadRequest,
  id: string,
): Promise<UploadResult | null> {
  const db = currentDatabase();
  const row = (await db.blobs.get(request.sha256)) as { blob?: unknown } | undefined;
  if (!(row?.blob instanceof Blob)) {
    const item = useTransferStore.getState().items[id];
    useTransferStore.getState().failTransfer(id, "本地未找到该文献缓存，请重新导入", item?.retry, {
      terminal: item?.terminal,
      errorCode: item?.errorCode,
      makeLocalOnly: item?.makeLocalOnly,
    });
    return null;
  }
  return queueUpload(settings, { ...request, blob: row.blob, signal: null }, true);
}

async function transfer(
  client: SyncClient,
  request: UploadRequest,
  signal: AbortSignal,
  progress: (loaded: number) => void,
  itemId: string,
): Promise<UploadResult> {
  const { sha256: sha, blob } = request;
  if ((await client.headBlob(sha, signal)).exists) return DEDUPLICATED;
  const presigned = await presignedUpload(client, sha, blob, signal, progress);
  if (presigned !== FALL_THROUGH) return presigned;
  if (blob.size > EDGE_THRESHOLD) {
    const chunked = await chunkedUpload(client, sha, blob, signal, progress, itemId);
    if (chunked !== FALL_THROUGH) return chunked;
  }
  await client.putBlobWithProgress(sha, blob, (loaded) => progress(loaded), signal);
  return { deduplicated: false, chunked: false, skipped: false };
}

interface PartTarget {
  part_number: number;
  url: string;
  required_headers?: Record<string, string>;
}

async function presignedUpload(
  client: SyncClient,
  sha: string,
  blob: Blob,
  signal: AbortSignal,
  progress: (loaded: number) => void,
): Promise<UploadResult | typeof FALL_THROUGH> {
  const size = blob.size;
  const md5 = size <= MD5_PRECOMPUTE_LIMIT ? await blobMd5Base64(blob) : null;
  let reply: unknown;
  try {
    reply = await client.presignBlobUpload(
      sha,
      {
        size,
        content_type: blob.type || "application/octet-stream",
        ...(md5 ? { content_md5: md5 } : {}),
        multipart_threshold: MD5_PRECOMPUTE_LIMIT,
      },
      signal,
    );
  } catch (error) {
    if (isFeatureMissingError(error) || error instanceof SyntaxError) return FALL_THROUGH;
    throw error;
  }
  if (!isRecord(reply)) return FALL_THROUGH;
  if (reply.already_exists === true) return DEDUPLICATED;
  if (!reply.direct) return FALL_THROUGH;
  const base = client.options.serverUrl;
  const usable = (url: unknown): url is string =>
    typeof url === "string" && isAcceptableStorageUrl(url, base);

  if (reply.mode === "single") {
    if (!usable(reply.url)) return FALL_THROUGH;
    const target = {
      url: reply.url,
      required_headers: reply.required_headers as Record<string, string> | undefined,
    };
    await client.putSignedBlob(target, blob, md5 ?? (await blobMd5Base64(blob)), signal);
    progress(size);
    await client.commitBlob(sha, { size, session_id: reply.session_id }, signal);
    return { deduplicated: false, chunked: false, skipped: false };
  }
  if (reply.mode !== "multipart") return FALL_THROUGH;
  const partSize = reply.part_size;
  const parts = reply.parts;
  if (typeof reply.upload_id !== "string" || !reply.upload_id) return FALL_THROUGH;
  if (typeof partSize !== "number" || !Number.isSafeInteger(partSize) || partSize <= 0)
    return FALL_THROUGH;
  if (!Array.isArray(parts) || parts.length !== Math.ceil(size / partSize)) return FALL_THROUGH;
  const targets = parts as PartTarget[];
  if (!targets.every((part, i) => isRecord(part) && part.part_number === i + 1 && usable(part.url)))
    return FALL_THROUGH;
  const done: Array<{ part_number: number; etag: string }> = [];
  for (const [i, part] of targets.entries()) {
    const slice = blob.slice(i * partSize, Math.min(size, (i + 1) * partSize));
    const response = await client.putSignedBlob(part, slice, await blobMd5Base64(slice), signal);
    const etag = response.headers.get("ETag");
    void response.body?.cancel().catch(() => undefined);
    if (!etag) return FALL_THROUGH;
    done.push({ part_number: part.part_number, etag });
    progress(Math.min(size, (i + 1) * partSize));
  }
  await client.commitBlob(
    sha,
    { size, session_id: reply.session_id, upload_id: reply.upload_id, parts: done },
    signal,
  );
  return { deduplicated: false, chunked: true, skipped: false };
}

async function chunkedUpload(
  client: SyncClient,
  sha: string,
  blob: Blob,
  signal: AbortSignal,
  progress: (loaded: number) => void,
  itemId: string,
): Promise<UploadResult | typeof FALL_THROUGH> {
  let reply;
  try {
    reply = await client.initBlobUpload(
      {
        sha256: sha,
        totalSize: blob.size,
        chunkSize: CHUNK_SIZE,
        contentType: blob.type || "application/octet-stream",
      },
      signal,
    );
  } catch (error) {
    if (!isFeatureMissingError(error)) throw error;
    useTransferStore
      .getState()
      .updateTransferProgress(itemId, { loadedBytes: 0, channel: "direct" });
    return FALL_THROUGH;
  }
  if (reply?.status === "exists") return DEDUPLICATED;
  if (reply?.status !== "uploading" || typeof reply.uploadId !== "string") {
    throw new Error("Unexpected chunked upload reply");
  }
  const chunkSize = reply.chunkSize;
  if (typeof chunkSize !== "number" || !Number.isSafeInteger(chunkSize) || chunkSize <= 0) {
    throw new Error("Invalid upload chunk size");
  }
  const count = Math.ceil(blob.size / chunkSize);
  const chunkBytes = (i: number) => Math.min(blob.size, (i + 1) * chunkSize) - i * chunkSize;
  const uploaded = new Set(
    (Array.isArray(reply.uploadedChunks) ? reply.uploadedChunks : []).filter(
      (i): i is number => Number.isSafeInteger(i) && i >= 0 && i < count,
    ),
  );
  let doneBytes = [...uploaded].reduce((n, i) => n + chunkBytes(i), 0);
  progress(doneBytes);
  try {
    for (let i = 0; i < count; i++) {
      if (uploaded.has(i)) continue;
      const chunk = blob.slice(i * chunkSize, i * chunkSize + chunkBytes(i));
      const before = doneBytes;
      await client.putBlobChunk(
        reply.uploadId,
        i,
        chunk,
        (loaded) => progress(before + loaded),
        signal,
      );
      doneBytes += chunk.size;
      progress(doneBytes);
    }
    await client.completeBlobUpload(reply.uploadId, signal);
  } catch (error) {
    if (error instanceof SyncHttpError && (error.status === 409 || error.status === 404)) {
      if ((await client.headBlob(sha, signal)).exists) return DEDUPLICATED;
    }
    throw error;
  }
  return { deduplicated: false, chunked: true, skipped: false };
}

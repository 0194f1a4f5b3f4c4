// The REST client of the sync server, built per use from the settings (or a
// guest's share headers). Every call goes through the request layer.
import { SyncHttpError, isFeatureMissingError, toAbortError, type CursorWindow } from "./errors";
import {
  buildJsonBody,
  createRequester,
  phoneAuthPath,
  withDeadline,
  type SyncClientOptions,
} from "./http";
import {
  createBlobRangeReader,
  fetchBlobRange,
  headerInteger,
  isAcceptableStorageUrl,
  readWithProgress,
  shareAwareBlobFetch,
  type BlobAddress,
  type BlobHead,
  type BlobPurpose,
  type DownloadProgress,
  type RangeResult,
  type RequestPriority,
} from "./blobReads";
import { isRecord, type SyncOp } from "./ops";
import { strokeFromWire } from "../../ink/compactPoints";
import { pullWorkspaceBaseline, streamWorkspace, type StreamOptions } from "./workspaceTransfer";

export type {
  BlobAddress,
  BlobHead,
  BlobPurpose,
  DownloadProgress,
  RangeResult,
} from "./blobReads";

const STALL = null;
const SESSION_DEADLINE_MS = 30_000;
const SNAPSHOT_DEADLINE_MS = 240_000;
const ADDRESS_TTL_SEC = 1800;

export interface PullReply {
  operations: SyncOp[];
  cursor: number;
  hasMore: boolean;
  sessionState?: unknown;
  /** Strokes dropped because they did not decode, named for the diagnostic (ours, not the server's). */
  undecodable?: string[];
}

export const BAD_STROKE = "同步返回的笔迹无法解码";

export interface PresignTarget {
  url: string;
  required_headers?: Record<string, string>;
}

export interface ChunkedUploadReply {
  status: "exists" | "uploading";
  uploadId?: string;
  chunkSize?: number;
  uploadedChunks?: number[];
}

type Json = Record<string, unknown>;
const enc = encodeURIComponent;

export function createSyncClient(
  options: SyncClientOptions,
  flags: { notifyQuota?: boolean } = {},
) {
  const requester = createRequester({
    ...options,
    notifyQuota: flags.notifyQuota ?? options.notifyQuota ?? true,
  });
  const { requestJson, request } = requester;
  const json = <T = Json>(
    path: string,
    method = "GET",
    body?: unknown,
    signal?: AbortSignal | null,
  ) => requestJson<T>(path, method, body, signal);

  const checkedStorageUrl = (url: string) => {
    if (!isAcceptableStorageUrl(url, requester.base)) {
      throw new Error(
        `Refusing a storage address that is neither https nor the sync server: ${new URL(url).origin}`,
      );
    }
    return url;
  };

  async function getBlobUrl(
    sha: string,
    purpose: BlobPurpose,
    signal?: AbortSignal | null,
  ): Promise<BlobAddress | null> {
    try {
      const record = await withDeadline(signal, async (inner) => {
        const response = await request(
          `/api/blobs/${sha}/url?ttl=${ADDRESS_TTL_SEC}&purpose=${enc(purpose)}`,
          { signal: inner },
          true,
        );
        return (await response.json()) as BlobAddress;
      });
      if (
        !isRecord(record) ||
        record.direct !== true ||
        typeof record.url !== "string" ||
        !record.url
      )
        return null;
      if (!(record.expires_at * 1000 > Date.now())) return null;
      if (!isAcceptableStorageUrl(record.url, requester.base)) return null;
      return record;
    } catch (error) {
      if (signal?.aborted) throw toAbortError(signal);
      if (
        !requester.guest &&
        error instanceof SyncHttpError &&
        (error.status === 401 || error.status === 403)
      ) {
        throw error;
      }
      return null;
    }
  }

  async function headBlob(sha: string, signal?: AbortSignal | null): Promise<BlobHead> {
    const missing: BlobHead = { exists: false, contentLength: null, acceptRanges: false };
    try {
      return await withDeadline(signal, async (inner) => {
        const response = await shareAwareBlobFetch(requester, sha, {
          method: "HEAD",
          signal: inner,
        });
        const type = (response.headers.get("Content-Type") ?? "")
          .split(";")[0]!
          .trim()
          .toLowerCase();
        if (
          type === "application/json" &&
          !response.headers.get("ETag") &&
          !response.headers.has("Accept-Ranges")
        ) {
          return missing;
        }
        const head: BlobHead = {
          exists: true,
          contentLength: headerInteger(response.headers.get("Content-Length")),
          acceptRanges: response.headers.get("Accept-Ranges")?.trim().toLowerCase() === "bytes",
        };
        const etag = response.headers.get("ETag");
        const contentType = response.headers.get("Content-Type");
        if (etag) head.etag = etag;
        if (contentType) head.contentType = contentType;
        return head;
      });
    } catch (error) {
      if (isFeatureMissingError(error)) return missing;
      throw error;
    }
  }

  async function getBlobRange(
    sha: string,
    begin: number,
    endInclusive: number,
    signal?: AbortSignal | null,
    priority?: RequestPriority,
  ): Promise<RangeResult> {
    return (await fetchBlobRange(requester, sha, begin, endInclusive, signal, priority)).result;
  }

  async function downloadBlob(
    sha: string,
    onProgress?: (progress: DownloadProgress) => void,
    init: { signal?: AbortSignal | null; priority?: RequestPriority } = {},
  ): Promise<Blob> {
    const address = await getBlobUrl(sha, "export", init.signal);
    if (address) {
      try {
        const response = await requester.signedFetch(address.url, init as RequestInit);
        const blob = await readWithProgress(response, onProgress);
        if (blob.size === address.size) return blob;
      } catch {
        if (init.signal?.aborted) throw toAbortError(init.signal);
      }
    }
    const response = await shareAwareBlobFetch(requester, sha, init as RequestInit);
    return readWithProgress(response, onProgress);
  }

  const client = {
    options: requester.options,
    trusted: requester.trusted,
    usesBearerToken: requester.bearer !== null,

    async getPreferences(): Promise<Json> {
      try {
        return await json("/api/preferences");
      } catch (error) {
        if (!(error instanceof SyncHttpError) || error.status !== 404) throw error;
        const me = await json<Json>("/api/id/me");
        return isRecord(me?.preferences) ? me.preferences : {};
      }
    },
    async patchPreferences(patch: Json): Promise<unknown> {
      try {
        return await json("/api/preferences", "PATCH", patch);
      } catch (error) {
        if (!(error instanceof SyncHttpError) || error.status !== 404) throw error;
        return json("/api/id/me", "PATCH", { preferences: patch });
      }
    },
    getStorageSummary: () => json("/api/storage/summary"),
    evictWorkspaceFromCloud: async (id: string) =>
      void (await json(`/api/workspaces/${enc(id)}/evict-cloud`, "POST")),
    async purgeTrash(body: { all: true } | { workspace_ids: string[] }): Promise<string[]> {
      const reply = await json<Json>("/api/trash/purge", "POST", body);
      return Array.isArray(reply?.purged_workspace_ids)
        ? (reply.purged_workspace_ids as string[])
        : [];
    },
    async listSharedWithMe(): Promise<Json[]> {
      try {
        const reply = await json<unknown>("/api/workspaces/shared-with-me");
        const list = Array.isArray(reply)
          ? reply
          : isRecord(reply) && Array.isArray(reply.workspaces)
            ? reply.workspaces
            : [];
        return list
          .filter(isRecord)
          .map((entry) => ({ ...entry, token: entry.token ?? entry.share_token }));
      } catch (error) {
        if (error instanceof TypeError) return [];
        if (error instanceof SyncHttpError && [401, 403, 404].includes(error.status)) return [];
        throw error;
      }
    },
    forkWorkspace: (
      id: string,
      body: { share_token: string; share_session?: string; title: string },
    ) =>
      requester.requestJsonWithCookies<{ workspace_id: string; title: string }>(
        `/api/workspaces/${enc(id)}/fork`,
        "POST",
        body,
      ),
    async listDetachedPrivateDrafts(signal?: AbortSignal | null): Promise<unknown[]> {
      const reply = await requester.requestJsonWithCookies<Json>(
        "/api/private-drafts/detached",
        "GET",
        undefined,
        signal,
      );
      return Array.isArray(reply?.drafts) ? reply.drafts : [];
    },
    exportDetachedPrivateDraft: (id: string) =>
      requester.requestJsonWithCookies(`/api/private-drafts/detached/${enc(id)}/export`, "POST", {
        format: "json",
      }),
    loginPassword: (username: string, password: string) =>
      json("/api/auth/login", "POST", { username, password }),
    registerPassword: (username: string, password: string) =>
      json("/api/auth/register", "POST", { username, password }),
    getMe: () => json("/api/auth/me"),
    logout: async () => void (await json("/api/auth/logout", "POST")),
    getPhoneAuthConfig: (base: string) => json(phoneAuthPath(base, "config")),
    sendPhoneCode: (base: string, body: { phone: string; captcha_verify_param?: string }) =>
      json<{ ok?: boolean }>(phoneAuthPath(base, "sms/send"), "POST", body),
    verifyPhoneCode: (base: string, body: Json) =>
      json(phoneAuthPath(base, "verify-code"), "POST", body),
    fallbackPasswordLogin: (base: string, body: Json) =>
      json(phoneAuthPath(base, "fallback-login"), "POST", body),
    tokenLogin: (base: string, body: { token: string }) =>
      json(phoneAuthPath(base, "token-login"), "POST", body),
    listDocuments: () => json<unknown[]>("/api/documents"),
    putDocument: (doc: Json & { id: string }) => json(`/api/documents/${enc(doc.id)}`, "PUT", doc),
    putFolder: (folder: Json & { id: string }) =>
      json(`/api/folders/${enc(folder.id)}`, "PUT", folder),
    async checkBlobs(hashes: string[], signal?: AbortSignal | null): Promise<string[]> {
      const reply = await json<Json>("/api/blobs/check", "POST", { hashes }, signal);
      return Array.isArray(reply?.missing) ? (reply.missing as string[]) : [];
    },
    putBlob: (sha: string, blob: Blob) =>
      request(`/api/blobs/${sha}`, {
        method: "PUT",
        headers: { "Content-Type": "application/octet-stream" },
        body: blob,
      }),
    headBlob,
    getBlobUrl,
    getBlobRange,
    createBlobRangeReader: (
      sha: string,
      purpose: BlobPurpose = "pdf_range",
      totalLength?: number,
    ) => createBlobRangeReader({ requester, getBlobUrl }, sha, purpose, totalLength),
    downloadBlob,
    getBlob: (sha: string) => downloadBlob(sha),
    getBlobWithProgress: (sha: string, onProgress: (progress: DownloadProgress) => void) =>
      downloadBlob(sha, onProgress),
    presignBlobUpload: (sha: string, body: Json, signal?: AbortSignal | null) =>
      json(`/api/blobs/${sha}/presign-upload`, "POST", body, signal),
    putSignedBlob(
      target: PresignTarget,
      blob: Blob,
      md5: string,
      signal?: AbortSignal | null,
    ): Promise<Response> {
      const headers = new Headers(target.required_headers ?? {});
      headers.delete("Content-Length");
      headers.set("Content-MD5", md5);
      return requester.signedFetch(checkedStorageUrl(target.url), {
        method: "PUT",
        headers,
        body: blob,
        signal: signal ?? null,
      });
    },
    commitBlob: (sha: string, body: Json, signal?: AbortSignal | null) =>
      requestJson(`/api/blobs/${sha}/commit`, "POST", body, signal, STALL, "push"),
    initBlobUpload: (body: Json, signal?: AbortSignal | null) =>
      json<ChunkedUploadReply>("/api/blobs/uploads", "POST", body, signal),
    async putBlobChunk(
      uploadId: string,
      index: number,
      blob: Blob,
      onProgress?: (loaded: number, total: number) => void,
      signal?: AbortSignal | null,
    ): Promise<unknown> {
      const response = await requester.uploadWithProgress(
        `/api/blobs/uploads/${enc(uploadId)}/chunks/${index}`,
        blob,
        onProgress,
        signal,
      );
      const text = await response.text();
      return text ? JSON.parse(text) : null;
    },
    completeBlobUpload: (uploadId: string, signal?: AbortSignal | null) =>
      requestJson(
        `/api/blobs/uploads/${enc(uploadId)}/complete`,
        "POST",
        undefined,
        signal,
        STALL,
        "push",
      ),
    putBlobWithProgress: (
      sha: string,
      blob: Blob,
      onProgress?: (loaded: number, total: number) => void,
      signal?: AbortSignal | null,
    ) => requester.uploadWithProgress(`/api/blobs/${sha}`, blob, onProgress, signal),
    pushKeepalive: (bodyText: string) =>
      request("/api/sync/ops", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: bodyText,
        keepalive: true,
      }),
    pushOperations: (ops: SyncOp[], sessionState?: unknown, signal?: AbortSignal | null) =>
      requestJson<Json>(
        "/api/sync/ops",
        "POST",
        sessionState === undefined ? { operations: ops } : { operations: ops, sessionState },
        signal,
        STALL,
        "push",
      ),
    async pullOperations(
      since: number,
      signal?: AbortSignal | null,
      until?: number,
      workspaceId?: string,
    ): Promise<PullReply> {
      let query = `since=${since}&limit=1000`;
      if (until !== undefined) query += `&until=${until}`;
      if (workspaceId !== undefined) query += `&workspaceId=${enc(workspaceId)}`;
      const reply = await requestJson<PullReply>(
        `/api/sync/ops?${query}`,
        "GET",
        undefined,
        signal,
        STALL,
        "pull",
      );
      if (isRecord(reply) && Array.isArray(reply.operations)) {
        // A stroke that does not decode is dropped whole rather than stored empty.
        const undecodable: string[] = [];
        reply.operations = reply.operations.flatMap((op) => {
          if (op?.collection !== "strokes" || op.action !== "put" || !isRecord(op.value))
            return [op];
          const stroke = strokeFromWire(op.value);
          if (stroke) return [{ ...op, value: stroke }];
          undecodable.push(`strokes/${String(op.entityId)}: ${BAD_STROKE}`);
          return [];
        });
        reply.undecodable = undecodable;
      }
      return reply;
    },
    cursorWindow: (signal?: AbortSignal | null) =>
      requestJson<CursorWindow>("/api/sync/cursor-window", "GET", undefined, signal, STALL, "pull"),
    bootstrapMetadata: (signal?: AbortSignal | null) =>
      requestJson("/api/sync/bootstrap-metadata", "GET", undefined, signal, STALL, "pull"),
    pullWorkspaceBaseline: (id: string, signal?: AbortSignal | null) =>
      pullWorkspaceBaseline(requester, id, signal),
    streamWorkspace: (id: string, options: StreamOptions) =>
      streamWorkspace(requester, id, options),
    pullWorkspace: (id: string, signal?: AbortSignal | null, snapshot = false) =>
      requestJson(
        `/api/sync/workspace/${enc(id)}${snapshot ? "?mode=snapshot" : ""}`,
        "GET",
        undefined,
        signal,
        STALL,
      ),
    async getSessionState(): Promise<unknown> {
      try {
        const reply = await requestJson<Json>(
          "/api/sync/session",
          "GET",
          undefined,
          null,
          SESSION_DEADLINE_MS,
        );
        return reply?.sessionState ?? null;
      } catch (error) {
        if (isFeatureMissingError(error)) return null;
        throw error;
      }
    },
    async putSessionState(
      state: unknown,
      onMissing: () => Promise<void> | void,
      signal?: AbortSignal | null,
    ) {
      try {
        await json("/api/sync/session", "PUT", state, signal);
      } catch (error) {
        if (!isFeatureMissingError(error)) throw error;
        await onMissing();
      }
    },
    async saveSnapshot(
      docId: string,
      snapshot: unknown,
      signal?: AbortSignal | null,
    ): Promise<unknown> {
      const built = await buildJsonBody(snapshot);
      return withDeadline(
        signal,
        async (inner) => {
          const response = await request(`/api/documents/${enc(docId)}/snapshots`, {
            method: "POST",
            headers: built.headers,
            body: built.body,
            signal: inner,
          });
          const text = await response.text();
          return text ? JSON.parse(text) : null;
        },
        SNAPSHOT_DEADLINE_MS,
      );
    },
    async listSnapshots(docId: string): Promise<unknown[]> {
      const reply = await json<Json>(`/api/documents/${enc(docId)}/snapshots`);
      return Array.isArray(reply?.snapshots) ? reply.snapshots : [];
    },
    async listDiskSnapshots(workspaceId?: string): Promise<unknown[]> {
      const reply = await json<Json>(
        `/api/snapshots${workspaceId ? `?workspaceId=${enc(workspaceId)}` : ""}`,
      );
      return Array.isArray(reply?.snapshots) ? reply.snapshots : [];
    },
    createDiskSnapshot: (body: Json) => json("/api/snapshots", "POST", body),
    getDiskSnapshot: (id: string, workspaceId?: string) =>
      json(`/api/snapshots/${enc(id)}${workspaceId ? `?workspaceId=${enc(workspaceId)}` : ""}`),
    deleteDiskSnapshot: (id: string, workspaceId?: string) =>
      json(
        `/api/snapshots/${enc(id)}${workspaceId ? `?workspaceId=${enc(workspaceId)}` : ""}`,
        "DELETE",
      ),
  };
  return client;
}

export type SyncClient = ReturnType<typeof createSyncClient>;

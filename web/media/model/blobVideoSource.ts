// A workspace video held as a blob: the local copy when there is one, else
// the sync server's short-lived ranged address (renewed before it runs out),
// else the whole blob downloaded and checked against its SHA-256.
import { currentDatabase } from "../../db/database";
import { sha256OfFile } from "../../db/hash";
import { recordOnDemandCacheAccess } from "../../db/onDemandCache";
import { downloadDocumentBlob } from "../../sync/model/blobDownload";
import { createSyncClient } from "../../sync/model/client";
import type { ShareHeaders, SyncClientOptions } from "../../sync/model/http";
import { assertWorkspaceSyncAccount } from "../../sync/model/scope";
import {
  streamEntryFor,
  type ResolvedSource,
  type SourceAttachment,
  type SourceOpener,
  type SourceViewer,
} from "./streamSource";

export const VIDEO_BLOB_MISSING = "缺少视频文件";
export const VIDEO_NOT_CACHED = "视频未缓存，请连接同步服务";
export const VIDEO_HASH_MISMATCH = "视频 SHA-256 校验失败，请重新下载";
export const VIDEO_ADDRESS_INVALID = "视频地址无效";
export const VIDEO_RENEW_FAILED = "无法刷新视频地址";

/** The server a video is read from: an account's, or a guest's share. */
export type VideoClientOptions =
  | Pick<SyncClientOptions, "serverUrl" | "authToken" | "accountId">
  | { readonly serverUrl: string; readonly shareHeaders: ShareHeaders };

const isHttp = (url: string) => {
  try {
    const { protocol } = new URL(url);
    return protocol === "https:" || protocol === "http:";
  } catch {
    return false;
  }
};

const isVideoType = (type: string | undefined) => !!type && type.startsWith("video/");

function blobOpener(
  blobId: string | undefined,
  client: VideoClientOptions | null,
  mimeType: string | undefined,
  documentId: string | undefined,
): SourceOpener {
  const objectUrls: string[] = [];
  const objectUrl = (blob: Blob) => {
    const typed =
      isVideoType(mimeType) && !isVideoType(blob.type)
        ? new Blob([blob], { type: mimeType })
        : blob;
    const url = URL.createObjectURL(typed);
    objectUrls.push(url);
    return { url };
  };
  return {
    async open(signal) {
      if (!blobId) throw new Error(VIDEO_BLOB_MISSING);
      const guest = !!client && "shareHeaders" in client;
      const db = currentDatabase();
      const doc = documentId ? await db.documents.get(documentId) : undefined;
      const cloudOnly = (doc as { syncState?: unknown } | undefined)?.syncState === "cloud-only";
      if (!guest) {
        const row = await db.blobs.get(blobId);
        if (row?.blob instanceof Blob) {
          if (cloudOnly && documentId)
            await recordOnDemandCacheAccess(db, documentId, blobId, row.blob.size, "video").catch(
              () => {},
            );
          return objectUrl(row.blob);
        }
      }
      if (!client) throw new Error(VIDEO_NOT_CACHED);
      const options: SyncClientOptions = { authToken: "", ...client };
      if (!guest) await assertWorkspaceSyncAccount(options, db);
      // The on-demand download checks the hash, keeps the blob and records the access.
      if (cloudOnly && !guest && documentId)
        return objectUrl(
          await downloadDocumentBlob(options, blobId, undefined, { documentId, signal }),
        );
      const sync = createSyncClient(options);
      const direct = async (): Promise<ResolvedSource | null> => {
        const address = await sync.getBlobUrl(blobId, "export", signal);
        if (!address?.supports_range) return null;
        if (!isHttp(address.url)) throw new Error(VIDEO_ADDRESS_INVALID);
        return {
          url: address.url,
          expiresAt: address.expires_at * 1000,
          renew: async () => {
            const next = await direct().catch(() => null);
            if (!next) throw new Error(VIDEO_RENEW_FAILED);
            return next;
          },
        };
      };
      const ranged = await direct();
      if (ranged) return ranged;
      const blob = await sync.downloadBlob(blobId, undefined, { signal });
      if ((await sha256OfFile(blob)) !== blobId) throw new Error(VIDEO_HASH_MISMATCH);
      if (!guest && !(await db.blobs.get(blobId))) await db.blobs.put({ sha256: blobId, blob });
      return objectUrl(blob);
    },
    dispose() {
      for (const url of objectUrls.splice(0)) URL.revokeObjectURL(url);
    },
  };
}

/** Attaches a viewer to the shared source of a blob video. */
export function openBlobVideoSource(
  blobId: string | undefined,
  client: VideoClientOptions | null,
  viewer: SourceViewer,
  mimeType: string | undefined,
  documentId: string | undefined,
): SourceAttachment {
  const key = documentId && blobId ? `blob:${documentId}:${blobId}` : undefined;
  const share = client && "shareHeaders" in client ? client.shareHeaders : undefined;
  const scope = [
    client?.serverUrl ?? null,
    client && "authToken" in client ? client.authToken : null,
    client && "accountId" in client ? (client.accountId ?? null) : null,
    share?.["X-Velto-Share-Token"] ?? null,
    share?.["X-Velto-Share-Session"] ?? null,
    mimeType ?? null,
  ];
  const entry = streamEntryFor(
    key,
    scope,
    () => blobOpener(blobId, client, mimeType, documentId),
    false,
  );
  return entry.attach(viewer, key !== undefined);
}

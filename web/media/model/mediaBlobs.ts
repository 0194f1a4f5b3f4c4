// Where the bytes of an image or video resource come from: a guest reads
// them through its share, anyone else from the local blob store, then from the
// sync server on behalf of the workspace.
import { getGuestShareAuthHeaders, useCollabStore } from "../../collab/model/useCollabStore";
import { currentDatabase } from "../../db/database";
import { sha256OfFile } from "../../db/hash";
import { downloadDocumentBlob } from "../../sync/model/blobDownload";
import { createSyncClient } from "../../sync/model/client";
import type { VideoClientOptions } from "./blobVideoSource";

export const IMAGE_BLOB_MISSING = "缺少图片文件";
export const IMAGE_NOT_CACHED = "图片未缓存，请连接同步服务";
const IMAGE_HASH_MISMATCH = "图片 SHA-256 校验失败，请重新下载";

/** The settings a media read needs of the store. */
export interface MediaSettings {
  readonly syncEnabled: boolean;
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId?: string;
}

/** The server videos and images are read from, or null when there is none. */
export function mediaClientOptions(settings: MediaSettings): VideoClientOptions | null {
  const share = getGuestShareAuthHeaders();
  const room = useCollabStore.getState();
  if (share && room.serverUrl) return { serverUrl: room.serverUrl, shareHeaders: share };
  if (!settings.syncEnabled || !settings.serverUrl.trim()) return null;
  return {
    serverUrl: settings.serverUrl,
    authToken: settings.authToken,
    ...(settings.accountId ? { accountId: settings.accountId } : {}),
  };
}

export interface ImageResourceRef {
  readonly blobId?: string;
  readonly label: string;
  readonly mimeType?: string;
}

/** The image's bytes, typed with the resource's image type when it has one. */
export async function loadImageBlob(
  workspaceId: string,
  resource: ImageResourceRef,
  settings: MediaSettings,
  signal?: AbortSignal,
): Promise<Blob> {
  const { blobId } = resource;
  if (!blobId) throw new Error(IMAGE_BLOB_MISSING);
  const typed = (blob: Blob) =>
    resource.mimeType?.startsWith("image/") && blob.type !== resource.mimeType
      ? new Blob([blob], { type: resource.mimeType })
      : blob;
  const client = mediaClientOptions(settings);
  if (client && "shareHeaders" in client) {
    const blob = await createSyncClient({ authToken: "", ...client }).downloadBlob(
      blobId,
      undefined,
      { signal: signal ?? null },
    );
    if ((await sha256OfFile(blob)) !== blobId) throw new Error(IMAGE_HASH_MISMATCH);
    return typed(blob);
  }
  const row = await currentDatabase().blobs.get(blobId);
  if (row?.blob instanceof Blob) return typed(row.blob);
  if (!client) throw new Error(IMAGE_NOT_CACHED);
  return typed(
    await downloadDocumentBlob(client, blobId, undefined, {
      documentId: workspaceId,
      name: resource.label,
      signal: signal ?? null,
    }),
  );
}

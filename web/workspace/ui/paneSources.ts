// Where the workspace view's readers get their files: the local blob, else a
// download from the account's sync server, or for a guest from the share it
// joined, with the share's headers and never an account token.
import { getGuestShareAuthHeaders, useCollabStore } from "../../collab/model/useCollabStore";
import { currentDatabase } from "../../db/database";
import { sha256Hex } from "../../db/hash";
import { getRoomBlobCache } from "../../db/roomBlobCache";
import { downloadDocumentBlob } from "../../sync/model/blobDownload";
import type { DownloadProgress } from "../../sync/model/blobReads";
import { createSyncClient } from "../../sync/model/client";
import { useVelStore } from "../../store/useVelStore";
import type {
  SourceLoaderSeams,
  SourceOpen,
  SourceProgress,
  SourceSettings,
} from "../model/sourceLoader";

export const SHARED_FILE_MISMATCH = "文档文件校验失败，请重试";

const progressOf = (p: DownloadProgress): SourceProgress => ({
  percent: p.percent ?? 0,
  loaded: p.loaded,
  total: p.total ?? null,
});

/** The share's server while this window is a guest in a room, else the account's sync. */
function sourceSettings(): SourceSettings | null {
  const shareHeaders = getGuestShareAuthHeaders();
  if (shareHeaders) {
    const { serverUrl } = useCollabStore.getState();
    return serverUrl ? { serverUrl, authToken: "", shareHeaders } : null;
  }
  const { syncEnabled, serverUrl, authToken, accountId } = useVelStore.getState().workspaceSettings;
  if (!syncEnabled || !serverUrl.trim()) return null;
  return { serverUrl, authToken, ...(accountId ? { accountId } : {}) };
}

/** A guest's download: the share's blob, checked against its hash, kept in the room's cache. */
const downloadShared: SourceOpen = async ({ sha256, settings, signal, onProgress }) => {
  const client = createSyncClient({
    serverUrl: settings.serverUrl,
    authToken: "",
    ...(settings.shareHeaders ? { shareHeaders: settings.shareHeaders } : {}),
  });
  const blob = await client.downloadBlob(sha256, (p) => onProgress(progressOf(p)), { signal });
  const bytes = new Uint8Array(await blob.arrayBuffer());
  if ((await sha256Hex(bytes)) !== sha256) throw new Error(SHARED_FILE_MISMATCH);
  const room = useCollabStore.getState().workspaceId ?? undefined;
  await getRoomBlobCache(sha256, undefined, room)
    ?.write(blob)
    .catch(() => {});
  return { bytes };
};

const downloadWhole: SourceOpen = async (input) => {
  if (input.settings.shareHeaders) return downloadShared(input);
  const { doc, sha256, settings, signal, onProgress } = input;
  const blob = await downloadDocumentBlob(settings, sha256, (p) => onProgress(progressOf(p)), {
    signal,
    documentId: doc.id,
    name: doc.title,
  });
  return { bytes: new Uint8Array(await blob.arrayBuffer()) };
};

async function localBlob(sha256: string): Promise<Blob | undefined> {
  const row = (await currentDatabase().blobs.get(sha256)) as { blob?: unknown } | undefined;
  return row?.blob instanceof Blob ? row.blob : undefined;
}

export const paneSourceSeams: SourceLoaderSeams = {
  localBlob,
  settings: sourceSettings,
  download: downloadWhole,
};

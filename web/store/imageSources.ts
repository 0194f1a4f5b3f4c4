// Where the image loader finds bytes, read from the store, the room and the
// sync client configured at start-up.
import type { ImageSources } from "../db/imageLoader";
import { getRoomBlobCache } from "../db/roomBlobCache";
import { useCollabStore } from "../collab/model/useCollabStore";
import { workspaceIdOfTarget } from "../core/targetId";
import { storeDatabase, storeService } from "./services";
import { useVelStore } from "./useVelStore";

export const imageSources: ImageSources = {
  db: storeDatabase,
  guestRoom(targetId, sha256) {
    const room = useCollabStore.getState();
    if (room.mode !== "guest" || !room.shareToken) return null;
    const workspaceId =
      (targetId && room.targetDocumentIds[targetId]) || room.workspaceId || undefined;
    const documentWorkspace = targetId
      ? workspaceIdOfTarget(useVelStore.getState().documents, targetId)
      : undefined;
    return {
      cache: getRoomBlobCache(sha256, documentWorkspace, workspaceId, room.setLastBlobSource),
      canDownload: Boolean(room.serverUrl),
    };
  },
  syncConfigured() {
    const settings = useVelStore.getState().workspaceSettings;
    return settings.syncEnabled && settings.serverUrl.trim() !== "";
  },
  download(sha256, from, signal) {
    try {
      return storeService("downloadBlob")(sha256, from, signal);
    } catch (err) {
      return Promise.reject(err);
    }
  },
};

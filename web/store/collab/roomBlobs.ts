// The room blob cache of a mounted room over its database: the server's
// hashes from each welcome, and the workspace's own blobs, read again at
// every welcome, as the ones the room may serve.
import type { CollabRoomClient } from "../../collab/model/roomClient";
import { collectAllowedBlobHashes } from "../../collab/model/guestBootstrap";
import { mountRoomBlobCache } from "../../db/roomBlobCache";
import type { VeltoDB } from "../../db/schema";

/** Mounts the cache for the room's workspace; returns its stop. */
export function mountWorkspaceBlobCache(
  client: Pick<CollabRoomClient, "on">,
  db: VeltoDB,
  workspaceId: string,
): () => void {
  let allowed: string[] = [];
  const refreshAllowed = () =>
    void collectAllowedBlobHashes(db, workspaceId).then(
      (set) => (allowed = [...set]),
      () => {},
    );
  refreshAllowed();
  const welcomes = {
    on: (_event: "welcome", handler: (message: { blobHashes?: unknown }) => void) =>
      client.on("welcome", (message) => handler(message as { blobHashes?: unknown })),
  };
  const stopCache = mountRoomBlobCache(welcomes, {
    db,
    workspaceId,
    listAllowedBlobHashes: () => allowed,
  });
  const offWelcome = client.on("welcome", refreshAllowed);
  return () => {
    offWelcome();
    stopCache();
  };
}

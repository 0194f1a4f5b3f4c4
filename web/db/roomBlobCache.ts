// The blob cache of a live shared room: at most one is mounted, for the
// room's workspace, and it only serves hashes the room allows.
import type { VeltoDB } from "./schema";
import { isSha256 } from "./hash";
import type { RoomBlobHandle } from "./imageLoader";

export interface RoomBlobCache {
  readonly workspaceId: string;
  readonly db: VeltoDB;
  readonly listAllowedBlobHashes: () => readonly string[];
  serverHashes: Set<string>;
  readonly signal: AbortSignal;
}

export interface RoomClient {
  on(event: "welcome", handler: (message: { blobHashes?: unknown }) => void): () => void;
}

export type BlobSourceMarker = (source: { channel: string; name: string; sha256: string }) => void;

let mounted: { cache: RoomBlobCache; stop: () => void } | null = null;

export function mountRoomBlobCache(
  client: RoomClient,
  cache: Omit<RoomBlobCache, "signal" | "serverHashes"> & { serverHashes?: Iterable<string> },
): () => void {
  mounted?.stop();
  const controller = new AbortController();
  const entry: RoomBlobCache = {
    ...cache,
    serverHashes: new Set(cache.serverHashes ?? []),
    signal: controller.signal,
  };
  const off = client.on("welcome", (message) => {
    if (Array.isArray(message.blobHashes)) {
      entry.serverHashes = new Set(message.blobHashes.filter(isSha256));
    }
  });
  const stop = () => {
    if (mounted?.cache !== entry) return;
    mounted = null;
    controller.abort();
    off();
  };
  mounted = { cache: entry, stop };
  return stop;
}

export function addRoomBlobHashes(workspaceId: string, hashes: Iterable<string>): void {
  if (mounted?.cache.workspaceId !== workspaceId) return;
  for (const h of hashes) if (isSha256(h)) mounted.cache.serverHashes.add(h);
}

export function getRoomBlobCache(
  sha256: string,
  documentWorkspaceId: string | undefined,
  workspaceId?: string,
  markSource: BlobSourceMarker = () => {},
): RoomBlobHandle | undefined {
  const cache = mounted?.cache;
  if (!cache || !isSha256(sha256)) return undefined;
  if (workspaceId !== undefined && workspaceId !== cache.workspaceId) return undefined;
  const allowed = () =>
    !cache.signal.aborted &&
    (cache.serverHashes.has(sha256) || cache.listAllowedBlobHashes().includes(sha256));
  if (workspaceId === undefined && documentWorkspaceId !== cache.workspaceId && !allowed())
    return undefined;
  return {
    db: cache.db,
    signal: cache.signal,
    async read() {
      if (!allowed()) return undefined;
      const row = await cache.db.blobs.get(sha256);
      return row?.blob instanceof Blob ? row.blob : undefined;
    },
    async write(blob) {
      if (allowed()) await cache.db.blobs.put({ sha256, blob });
    },
    markSource: (channel, name) => markSource({ channel, name, sha256 }),
  };
}

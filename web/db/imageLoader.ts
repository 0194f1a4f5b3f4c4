// Loads the bytes of an image item: from the local blob table, from the room's
// cache or the share, or from the sync server, six at a time with retries.
import type { VeltoDB } from "./schema";
import { isSha256, sha256Hex } from "./hash";

export const IMAGE_LOAD_CONCURRENCY = 6;
export const IMAGE_RETRY_DELAYS_MS = [600, 1500, 3000] as const;
export const SNAPSHOT_MEDIA_PREFIX = "snapshot-media:";

export const HASH_MISMATCH = "Downloaded image failed its SHA-256 check";
export const NOT_CACHED = "Image is not cached locally";
export const SHARED_UNAVAILABLE = "Shared image is unavailable";

export interface RoomBlobHandle {
  readonly db: VeltoDB;
  readonly signal: AbortSignal;
  read(): Promise<Blob | undefined>;
  write(blob: Blob): Promise<void>;
  markSource(channel: string, name: string): void;
}

/** Where bytes come from when they are not in the local table. */
export interface ImageSources {
  db(): VeltoDB;
  /** A guest room's cache for the item's surface, when a guest room with a share token is open. */
  guestRoom(
    targetId: string | undefined,
    sha256: string,
  ): {
    cache: RoomBlobHandle | undefined;
    canDownload: boolean;
  } | null;
  /** Whether sync is enabled with a server address. */
  syncConfigured(): boolean;
  download(sha256: string, from: "share" | "server", signal?: AbortSignal): Promise<Blob>;
  sleep?(ms: number): Promise<void>;
}

export interface ImageItemRef {
  readonly targetId?: string;
  readonly imageSha256?: unknown;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function loadOnce(hash: string, item: ImageItemRef, sources: ImageSources): Promise<Blob> {
  const db = sources.db();
  const row = await db.blobs.get(hash);
  if (row?.blob instanceof Blob) return row.blob;
  const room = sources.guestRoom(item.targetId, hash);
  let blob: Blob;
  if (room) {
    const cached = await room.cache?.read().catch(() => undefined);
    if (cached) return cached;
    if (!room.canDownload) throw new Error(SHARED_UNAVAILABLE);
    blob = await sources.download(hash, "share");
  } else {
    if (!sources.syncConfigured()) throw new Error(NOT_CACHED);
    blob = await sources.download(hash, "server");
  }
  // Bytes are only ever kept under the hash they really have.
  if ((await sha256Hex(await blob.arrayBuffer())) !== hash) throw new Error(HASH_MISMATCH);
  if (room) await room.cache?.write(blob).catch(() => {});
  else await db.blobs.put({ sha256: hash, blob });
  return blob;
}

async function loadWithRetries(
  hash: string,
  item: ImageItemRef,
  sources: ImageSources,
): Promise<Blob> {
  const sleep = sources.sleep ?? wait;
  for (let attempt = 0; ; attempt++) {
    try {
      return await loadOnce(hash, item, sources);
    } catch (err) {
      const delay = IMAGE_RETRY_DELAYS_MS[attempt];
      if (delay === undefined) throw err;
      await sleep(delay);
    }
  }
}

export function createImageLoadQueue(sources: ImageSources) {
  const inFlight = new Map<string, Promise<Blob>>();
  const waiting: (() => void)[] = [];
  let running = 0;

  const acquireSlot = async () => {
    if (running < IMAGE_LOAD_CONCURRENCY) {
      running += 1;
      return;
    }
    await new Promise<void>((resolve) => waiting.push(resolve));
  };
  const releaseSlot = () => {
    const next = waiting.shift();
    if (next) next();
    else running -= 1;
  };

  return {
    /** One load per hash; later requests share it. */
    loadImageBlob(hash: string, item: ImageItemRef): Promise<Blob> {
      if (!isSha256(hash)) return Promise.reject(new Error(NOT_CACHED));
      let load = inFlight.get(hash);
      if (!load) {
        load = (async () => {
          await acquireSlot();
          try {
            return await loadWithRetries(hash, item, sources);
          } finally {
            releaseSlot();
            inFlight.delete(hash);
          }
        })();
        inFlight.set(hash, load);
      }
      return load;
    },
    running: () => running,
  };
}

export type ImageLoadQueue = ReturnType<typeof createImageLoadQueue>;

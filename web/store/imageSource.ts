// Which picture an image item shows: an address it may use at once, a stored
// blob, or a snapshot's media record, and the loader behind the view hook.
import { isSha256 } from "../db/hash";
import { SNAPSHOT_MEDIA_PREFIX, type ImageLoadQueue } from "../db/imageLoader";
import {
  acquireCachedImageUrl,
  acquireImageUrl,
  peekImageUrl,
  type ImageUrlHandle,
} from "../db/imageUrlCache";
import type { VeltoDB } from "../db/schema";

export interface ImageItem {
  readonly targetId?: string;
  readonly imageDataUrl?: unknown;
  readonly imageSha256?: unknown;
  readonly imageBlobHash?: unknown;
}

export type ImageStatus = "ready" | "loading" | "error";
export interface ImageView {
  readonly url: string | null;
  readonly status: ImageStatus;
}

function sameOrigin(url: string, serverUrl: string): boolean {
  try {
    return serverUrl !== "" && new URL(url).origin === new URL(serverUrl).origin;
  } catch {
    return false;
  }
}

/**
 * Inline data and object URLs are shown as they are; a web address only when it
 * is the configured server's, so an item from outside cannot make every viewer
 * fetch an address of its choosing.
 */
export function directImageUrl(item: ImageItem, serverUrl: string): string | null {
  const url = item.imageDataUrl;
  if (typeof url !== "string" || url === "") return null;
  const lower = url.slice(0, 11).toLowerCase();
  if (lower === "data:image/" || lower.startsWith("blob:")) return url;
  if (/^https?:\/\//i.test(url) && sameOrigin(url, serverUrl)) return url;
  return null;
}

export interface ImageRequestDeps {
  readonly queue: ImageLoadQueue;
  readonly db: () => VeltoDB;
  readonly serverUrl: string;
}

/** Drives one view's picture; `dispose` ignores late results and releases the handle. */
export function createImageRequest(
  item: ImageItem,
  deps: ImageRequestDeps,
  onChange: (view: ImageView) => void,
) {
  const direct = directImageUrl(item, deps.serverUrl);
  const blobHash = isSha256(item.imageSha256) ? item.imageSha256 : null;
  const mediaHash = !blobHash && isSha256(item.imageBlobHash) ? item.imageBlobHash : null;
  let handle: ImageUrlHandle | null = null;
  let generation = 0;
  let view: ImageView;

  const initialUrl = direct ?? (blobHash ? (peekImageUrl(blobHash) ?? null) : null);
  view = { url: initialUrl, status: initialUrl ? "ready" : "loading" };

  const show = (next: ImageView) => {
    view = next;
    onChange(next);
  };

  const run = () => {
    const mine = ++generation;
    if (direct) return show({ url: direct, status: "ready" });
    if (mediaHash) {
      // Snapshot payloads name the hash of a data URL's text, kept in the key-value table.
      void deps
        .db()
        .kv.get(SNAPSHOT_MEDIA_PREFIX + mediaHash)
        .then((row) => {
          if (mine !== generation) return;
          const url =
            typeof row?.value === "string" && row.value.startsWith("data:image/")
              ? row.value
              : null;
          show(url ? { url, status: "ready" } : { url: null, status: "error" });
        })
        .catch(() => mine === generation && show({ url: null, status: "error" }));
      return;
    }
    if (!blobHash) return show({ url: null, status: "error" });
    const cached = acquireCachedImageUrl(blobHash);
    if (cached) {
      handle?.release();
      handle = cached;
      return show({ url: cached.url, status: "ready" });
    }
    show({ url: null, status: "loading" });
    deps.queue.loadImageBlob(blobHash, item).then(
      (blob) => {
        if (mine !== generation) return;
        handle?.release();
        handle = acquireImageUrl(blobHash, blob);
        show({ url: handle.url, status: "ready" });
      },
      () => mine === generation && show({ url: null, status: "error" }),
    );
  };

  return {
    get view() {
      return view;
    },
    start: run,
    retry() {
      if (direct || !blobHash) return;
      run();
    },
    dispose() {
      generation += 1;
      handle?.release();
      handle = null;
    },
  };
}

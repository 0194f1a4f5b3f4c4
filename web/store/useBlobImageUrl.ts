// The view-side loader of an image item's picture.
import { useMemo, useSyncExternalStore } from "react";
import { createImageLoadQueue } from "../db/imageLoader";
import { createImageRequest, type ImageItem, type ImageView } from "./imageSource";
import { imageSources } from "./imageSources";
import { storeDatabase } from "./services";
import { useVelStore } from "./useVelStore";

const queue = createImageLoadQueue(imageSources);

/** One request as an outside store: it loads while a view subscribes to it. */
function imageSubscription(item: ImageItem, serverUrl: string) {
  const listeners = new Set<() => void>();
  const request = createImageRequest(item, { queue, db: storeDatabase, serverUrl }, () => {
    for (const listener of [...listeners]) listener();
  });
  return {
    request,
    subscribe(listener: () => void) {
      listeners.add(listener);
      if (listeners.size === 1) request.start();
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0) request.dispose();
      };
    },
    view: () => request.view,
  };
}

export function useBlobImageUrl(item: ImageItem): ImageView & { retry: () => void } {
  const serverUrl = useVelStore((s) => s.workspaceSettings.serverUrl);
  const { targetId, imageDataUrl, imageSha256, imageBlobHash } = item;
  const image = useMemo(
    () => imageSubscription({ targetId, imageDataUrl, imageSha256, imageBlobHash }, serverUrl),
    [targetId, imageDataUrl, imageSha256, imageBlobHash, serverUrl],
  );
  const view = useSyncExternalStore(image.subscribe, image.view);
  return { ...view, retry: () => image.request.retry() };
}

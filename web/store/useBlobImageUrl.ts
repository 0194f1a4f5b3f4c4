// The view-side loader of an image item's picture.
import { useEffect, useRef, useState } from "react";
import { createImageLoadQueue } from "../db/imageLoader";
import { createImageRequest, type ImageItem, type ImageView } from "./imageSource";
import { imageSources } from "./imageSources";
import { storeDatabase } from "./services";
import { useVelStore } from "./useVelStore";

const queue = createImageLoadQueue(imageSources);

export function useBlobImageUrl(item: ImageItem): ImageView & { retry: () => void } {
  const serverUrl = useVelStore((s) => s.workspaceSettings.serverUrl);
  const request = useRef<ReturnType<typeof createImageRequest> | null>(null);
  const [view, setView] = useState<ImageView>(
    () => createImageRequest(item, { queue, db: storeDatabase, serverUrl }, () => {}).view,
  );
  const { targetId, imageDataUrl, imageSha256, imageBlobHash } = item;
  useEffect(() => {
    const current = createImageRequest(
      { targetId, imageDataUrl, imageSha256, imageBlobHash },
      { queue, db: storeDatabase, serverUrl },
      setView,
    );
    request.current = current;
    setView(current.view);
    current.start();
    return () => current.dispose();
  }, [targetId, imageDataUrl, imageSha256, imageBlobHash, serverUrl]);
  return { ...view, retry: () => request.current?.retry() };
}

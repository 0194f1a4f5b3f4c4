// A live picture of a canvas region: drawn again 90 ms after the region's
// surface changes, else the embed's stored snapshot.
import { useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { captureRegionPreview, clearRegionPreviews } from "../../store/regionCapture";
import { CONTENT_COLLECTIONS } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import type { Bounds, CanvasEmbed } from "../model/blockDoc";

export const REGION_PREVIEW_DELAY_MS = 90;

/** The picture's data URL, or null before the first capture and when there is nothing to draw. */
export function useCanvasRegionPreview(targetId: string, bounds: Bounds): string | null {
  const [url, setUrl] = useState<string | null>(null);
  // Identity of every content list of the surface: any edit gives a new one.
  const version = useVelStore(useShallow((s) => CONTENT_COLLECTIONS.map((c) => s[c][targetId])));
  const { x, y, width, height } = bounds;
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      clearRegionPreviews(targetId);
      const s = useVelStore.getState();
      void captureRegionPreview(
        { targetId, bbox: { minX: x, minY: y, maxX: x + width, maxY: y + height } },
        { padding: 4, documents: s.documents, collections: s },
      ).then((p) => live && setUrl(p?.dataUrl ?? null));
    }, REGION_PREVIEW_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // Each content list is new after an edit of the surface.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [targetId, x, y, width, height, ...version]);
  return url;
}

export function CanvasRegionPreview({ embed }: { embed: CanvasEmbed }) {
  const live = useCanvasRegionPreview(embed.targetId, embed.bounds);
  const src = live ?? embed.snapshot;
  return src ? (
    <img className="block-canvas-preview" src={src} alt={`${embed.title} 手写预览`} />
  ) : (
    <p className="block-muted">暂无预览</p>
  );
}

// Regions picked on a page: a clip goes to the page's companion notes (or the
// pinned one, or where the host says) as a card, a link region goes to the
// workspace's link context; clips made from low-resolution captures are
// upgraded from the PDF in idle time.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { useCallback, useEffect } from "react";
import { newId } from "../../core/ids";
import { pdfPageTarget, scratchPageTarget } from "../../core/targetId";
import type { PublicCanvasInteraction } from "../../canvas/model/interactionContext";
import { useVelStore } from "../../store/useVelStore";
import { clipPlacement } from "../model/frameRules";
import type { PageListEntry } from "../model/pageList";
import type { BoxInPage } from "../model/readerLayout";
import { scheduleClipUpgrades } from "./clipUpgrade";
import type { PdfWorkspaceProps } from "./pdfWorkspaceTypes";
import { useLatest } from "./useLatest";

interface ClipOptions {
  readonly docId: string;
  readonly pdf: PDFDocumentProxy;
  readonly pageCount: number;
  readonly label: string;
  readonly readOnly: boolean;
  readonly isActive: boolean;
  readonly interaction: PublicCanvasInteraction;
  readonly resolveClipTarget: PdfWorkspaceProps["resolveClipTarget"];
  readonly onLinkRegion: PdfWorkspaceProps["onLinkRegion"];
}

export function useClipActions(options: ClipOptions) {
  const { docId, pdf, pageCount, label, readOnly, isActive, interaction } = options;
  const pinnedScratch = useVelStore((s) =>
    s.activePdfDocId === docId ? s.scratchpadPinnedPageId : null,
  );
  const resolveTarget = useLatest(options.resolveClipTarget);
  const onClip = useCallback(
    (entry: PageListEntry, rect: BoxInPage, imageDataUrl: string) => {
      if (readOnly || !isActive) return;
      const store = useVelStore.getState();
      const targetId =
        resolveTarget.current?.(docId, entry.id) ??
        scratchPageTarget(docId, pinnedScratch ?? entry.id);
      const count = store.clipsByTarget[targetId]?.length ?? 0;
      const centre = interaction.getCanvasCenter(targetId);
      const place = clipPlacement(rect, count, centre);
      const ok = store.addClipCard({
        id: newId(),
        targetId,
        sourceDocId: docId,
        sourcePage: entry.id,
        sourceRect: { ...rect },
        imageDataUrl,
        ...place,
        createdAt: Date.now(),
      });
      // Refused on a locked layer with no canvas to say so: the pane says it.
      if (!ok && !centre) {
        const notice = useVelStore.getState().layerNotice;
        if (notice?.targetId === targetId) {
          useVelStore.getState().clearLayerNotice();
          interaction.notify(notice.text);
        }
      }
    },
    [readOnly, isActive, docId, pinnedScratch, interaction, resolveTarget],
  );
  const onLinkRegionProp = useLatest(options.onLinkRegion);
  const onLinkRegion = useCallback(
    (entry: PageListEntry, position: number, bbox: BoxInPage) => {
      onLinkRegionProp.current?.(
        {
          docId,
          targetId: pdfPageTarget(docId, entry.id),
          bbox,
          kind: "pdf-region",
          pageNumber: position,
        },
        `${label} · P.${position}`,
      );
    },
    [docId, label, onLinkRegionProp],
  );

  useEffect(() => {
    if (readOnly) return;
    return scheduleClipUpgrades(docId, pdf, pageCount);
  }, [readOnly, docId, pdf, pageCount]);

  return { onClip, onLinkRegion };
}

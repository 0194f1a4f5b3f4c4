// The PDF reader in a shared room: its viewport goes to the room, and it
// scrolls along with the participant it follows when that one reads a page of
// the same document.
import { useCallback, type RefObject } from "react";
import { parseTargetId, pdfPageTarget, workspaceIdOfDocument } from "../../core/targetId";
import { useVelStore } from "../../store/useVelStore";
import { sendReaderViewport, useScrollFollow } from "../../canvas/ui/useScrollFollow";
import type { PageListEntry } from "../model/pageList";
import type { ReaderLayout } from "../model/readerLayout";
import type { RoomViewportReport } from "./pdfWorkspaceTypes";
import { useLatest } from "./useLatest";

export interface PdfFollowInputs {
  readonly scrollRef: RefObject<HTMLDivElement | null>;
  readonly docId: string;
  readonly focused: boolean;
  readonly layout: ReaderLayout;
  readonly entries: readonly PageListEntry[];
}

/** The room's viewport sender for the reader; the host's own when it gives one. */
export const pdfRoomViewport = (own?: (report: RoomViewportReport) => void) =>
  own ?? sendReaderViewport;

export function usePdfFollow({ scrollRef, docId, focused, layout, entries }: PdfFollowInputs) {
  const workspaceId = useVelStore((s) => workspaceIdOfDocument(s.documents, docId));
  const shown = useLatest({ layout, entries });
  const pageOf = useCallback(
    (targetId: string) => {
      if (!parseTargetId(targetId)) return undefined;
      const { layout: now, entries: pages } = shown.current;
      const index = pages.findIndex((entry) => pdfPageTarget(docId, entry.id) === targetId);
      const frame = index >= 0 ? now.frames[index] : undefined;
      return frame ? { top: frame.top, height: frame.height } : undefined;
    },
    [docId, shown],
  );
  useScrollFollow({ scrollRef, workspaceId, focused, pageOf });
}

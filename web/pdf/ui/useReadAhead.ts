// Read-ahead and the room's view, both for the focused pane only: several
// panes on one ranged document must not all fetch, and a room follows the
// pane the user is working in.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { useEffect, useMemo } from "react";
import { pdfPageTarget, workspaceIdOfDocument } from "../../core/targetId";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { useVelStore } from "../../store/useVelStore";
import type { PageListEntry } from "../model/pageList";
import { PdfPagePrefetcher } from "../model/pdfPagePrefetcher";
import { roomViewport, type ReaderLayout, type ScrollView } from "../model/readerLayout";
import type { VelPdfRangeTransport } from "../model/velPdfRangeTransport";
import type { RoomViewportReport } from "./pdfWorkspaceTypes";
import { useLatest } from "./useLatest";

export function useReadAhead(
  pdf: PDFDocumentProxy,
  range: VelPdfRangeTransport | null,
  focused: boolean,
  entries: readonly PageListEntry[],
  currentPosition: number,
) {
  const prefetcher = useMemo(
    () =>
      range
        ? new PdfPagePrefetcher(pdf, range, async () => (await import("../model/loadPdf")).loadPdf)
        : null,
    [pdf, range],
  );
  useEffect(() => () => prefetcher?.abort(), [prefetcher]);
  useEffect(() => {
    if (!prefetcher) return;
    if (!focused) {
      prefetcher.abort();
      return;
    }
    prefetcher.setCurrent(entries, currentPosition);
  }, [prefetcher, focused, entries, currentPosition]);
}

interface RoomViewOptions {
  readonly docId: string;
  readonly paneId: string | undefined;
  readonly focused: boolean;
  readonly layout: ReaderLayout;
  readonly currentIndex: number;
  readonly currentPosition: number;
  readonly currentEntry: PageListEntry | undefined;
  readonly view: ScrollView;
  readonly onRoomViewport: ((report: RoomViewportReport) => void) | undefined;
}

export function useRoomViewport(options: RoomViewOptions) {
  const { docId, paneId, focused, layout, currentIndex, currentPosition, currentEntry, view } =
    options;
  const roomOpen = useCollabStore(
    (s) =>
      s.connectionStatus === "connected" &&
      s.workspaceId !== null &&
      s.workspaceId === workspaceIdOfDocument(useVelStore.getState().documents, docId),
  );
  const report = useLatest(options.onRoomViewport);
  useEffect(() => {
    if (!roomOpen || !focused || !currentEntry) return;
    const viewport = roomViewport(layout.frames, currentIndex, view, layout.zoom);
    if (!viewport) return;
    report.current?.({
      targetId: pdfPageTarget(docId, currentEntry.id),
      page: currentPosition,
      ...(paneId ? { paneId } : {}),
      viewport,
    });
  }, [
    roomOpen,
    focused,
    layout,
    currentIndex,
    currentPosition,
    currentEntry,
    view,
    docId,
    paneId,
    report,
  ]);
}

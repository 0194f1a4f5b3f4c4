// The PDF reader over an opened document: a vertical scroll of page frames
// at one zoom with a writing margin on both sides, note pages between the PDF
// pages, the page box, the page organizer, clips and link regions. Only the
// visible frames and one on each side exist. Zoom, margins, measured sizes and
// the reports to the host live here; the scroll view, the page list, jumps,
// reading saves, pan, the wheel, clips and read-ahead in the hooks beside it.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { pdfPageTarget } from "../../core/targetId";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { CONTENT_COLLECTIONS } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import {
  captureAnchor,
  clampMargin,
  clampZoom,
  fitWidthZoom,
  frameLeft,
  framePriority,
  layoutKeepingFrames,
  organizerJumpScroll,
  sizesApartFromDefault,
  visibleRange,
  type ZoomAnchor,
} from "../model/readerLayout";
import { writePageSizes, type PageSize, type PageSizeMap } from "../model/pdfPageSizes";
import { renderPdfThumbnail } from "../model/pdfThumbnail";
import type { VelPdfRangeTransport } from "../model/velPdfRangeTransport";
import { PdfPageBox } from "./PdfPageBox";
import { ClipModeBanner, UndoToast } from "./PdfPaneOverlays";
import { PdfPageFrame } from "./PdfPageFrame";
import { PdfOrganizer } from "./PdfOrganizer";
import type { PdfWorkspaceProps } from "./pdfWorkspaceTypes";
import { useClipActions } from "./useClipActions";
import { usePanGesture } from "./usePanGesture";
import { usePdfPageList } from "./usePdfPageList";
import { usePdfJumps } from "./usePdfJumps";
import { useReadAhead, useRoomViewport } from "./useReadAhead";
import { pdfRoomViewport, usePdfFollow } from "./usePdfFollow";
import { useReaderScroll } from "./useReaderScroll";
import { useReadingSave } from "./useReadingSave";
import { useWheelZoom } from "./useWheelZoom";
import { useLatest } from "./useLatest";
import { usePageFrameImporter } from "./usePageFrameImporter";

const SIZE_WRITE_DELAY_MS = 400;
const NO_SIZES: ReadonlyMap<number, PageSize> = new Map();
const sameBasis = (a: PageSize, b: PageSize) => a.width === b.width && a.height === b.height;

export interface PdfReaderProps extends PdfWorkspaceProps {
  readonly pdf: PDFDocumentProxy;
  readonly range: VelPdfRangeTransport | null;
  readonly firstPageSize: PageSize;
  readonly measuredAtOpen: PageSizeMap;
  readonly sizeKey: string | undefined;
  readonly focused: boolean;
}

export function PdfReader(props: PdfReaderProps) {
  const { pdf, source, focused } = props;
  const docId = source.id;
  const readOnly = props.readOnly ?? false;
  const interaction = usePublicCanvasInteraction();
  const scrollRef = useRef<HTMLDivElement>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const pageCount = pdf.numPages;

  // ---- store reads ----
  const activePdfDocId = useVelStore((s) => s.activePdfDocId);
  const globalMargin = useVelStore((s) => s.pdfMarginPx);
  const sensitivity = useVelStore((s) => s.workspaceSettings.wheelZoomSensitivity) as
    string | undefined;
  const clipMode = useVelStore((s) => s.activeTool === "clip");
  const linkMode = useVelStore((s) => s.pdfLinkMode === "link");
  const panTool = useVelStore((s) => s.activeTool === "pan");
  const baseVisible = useVelStore((s) => {
    const layers = (s.documents.find((d) => d.id === docId)?.layers ?? s.layers) as readonly {
      id: string;
      visible?: boolean;
    }[];
    return layers.find((l) => l.id === "base")?.visible !== false;
  });
  const contentTargets = useVelStore(
    useCallback(
      (s) => {
        const prefix = `pdf-page:${docId}:`;
        const keys: string[] = [];
        for (const c of CONTENT_COLLECTIONS) {
          for (const [k, v] of Object.entries(s[c]))
            if (k.startsWith(prefix) && v.length) keys.push(k);
        }
        return keys.sort().join("|");
      },
      [docId],
    ),
  );
  const withContent = useMemo(() => new Set(contentTargets.split("|")), [contentTargets]);
  const isActive = activePdfDocId === docId;

  // ---- the page list ----
  const organizerOpen = props.organizerOpen ?? false;
  const [currentIndex, setCurrentIndex] = useState(0);
  const pages = usePdfPageList({
    docId,
    pageCount,
    readOnly,
    focused,
    organizerOpen,
    currentIndex,
    ...(props.virtualPages ? { virtualPages: props.virtualPages } : {}),
    ...(props.hiddenPages ? { hiddenPages: props.hiddenPages } : {}),
    ...(props.onVirtualPagesChange ? { onVirtualPagesChange: props.onVirtualPagesChange } : {}),
    ...(props.registerPageOps ? { registerPageOps: props.registerPageOps } : {}),
  });
  const { doc, entries, insertedIdRef } = pages;

  // ---- zoom and margin ----
  const [ownZoom, setOwnZoom] = useState(() => clampZoom(props.zoom ?? 1));
  const zoom = clampZoom(props.zoom ?? ownZoom);
  const setZoomRef = useLatest(props.setZoom);
  const changeZoom = useCallback(
    (next: number) => {
      const z = clampZoom(next);
      setOwnZoom(z);
      setZoomRef.current?.(z);
    },
    [setZoomRef],
  );
  const [marginPreview, setMarginPreview] = useState<number | null>(null);
  const savedMargin = props.readingState?.marginPx;
  const margin = marginPreview ?? clampMargin(savedMargin ?? globalMargin);

  // ---- sizes ----
  // The sizes measured, and those of them apart from the default, which are all
  // the layout reads: pages measuring the default size leave it as it is. The
  // map of all sizes grows in place (a copy per page measured is quadratic over
  // a long scroll); its writes copy it, and `version` tells a change.
  const [measured] = useState<PageSizeMap>(() => new Map(props.measuredAtOpen));
  const [sizes, setSizes] = useState(() => {
    const basis = props.firstPageSize;
    return { version: 0, basis, apart: sizesApartFromDefault(measured, basis, NO_SIZES) };
  });
  const sizeWrite = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const sameSizeBasis = sameBasis(sizes.basis, props.firstPageSize);
  const apart = sameSizeBasis ? sizes.apart : measured;
  const apartVersion = sameSizeBasis ? 0 : sizes.version;
  const [layoutOf] = useState(layoutKeepingFrames);
  const layout = useMemo(
    () => layoutOf(entries, props.firstPageSize, apart, zoom, margin),
    // apartVersion: the map of all sizes stands in for them while the basis is new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [layoutOf, entries, props.firstPageSize, apart, apartVersion, zoom, margin],
  );

  // ---- the scroll view ----
  const panningRef = useRef(false);
  const jumpInFlightRef = useRef(false);
  const jumpAtMountRef = useRef(useVelStore.getState().pdfJumpRequest !== null);
  const marginDragging = marginPreview !== null;
  const pendingAnchorRef = useRef<ZoomAnchor | null>(null);
  const skipNextSaveRef = useRef(false);
  const {
    flushSave,
    cancelSave,
    scheduleSave,
    onChangeRef: onReadingChange,
  } = useReadingSave(props.onReadingStateChange);
  const {
    view,
    viewRef,
    readView,
    layoutRef,
    currentRef,
    recompute,
    onScroll,
    scrolling,
    setScroll,
    fixCurrent,
  } = useReaderScroll({
    scrollRef,
    layout,
    entries,
    insertedIdRef,
    readingState: props.readingState,
    currentIndex,
    setCurrentIndex,
    scheduleSave,
    marginDragging,
    panningRef,
    jumpInFlightRef,
    jumpAtMountRef,
    pendingAnchorRef,
    skipNextSaveRef,
  });

  // ---- reports of the current page ----
  const currentEntry = entries[Math.min(currentIndex, entries.length - 1)];
  const currentPosition = Math.min(currentIndex, entries.length - 1) + 1;
  const onPageChange = useLatest(props.onPageChange);
  useEffect(() => {
    if (!currentEntry) return;
    onPageChange.current?.(currentPosition, currentEntry.id);
    if (focused && isActive) {
      useVelStore.getState().setPdfCurrentPage(currentPosition);
      interaction.setActiveTarget(pdfPageTarget(docId, currentEntry.id));
    }
  }, [currentEntry, currentPosition, focused, isActive, interaction, docId, onPageChange]);

  // ---- page count, cover ----
  const onPageCount = useLatest(props.onPageCount);
  useEffect(() => {
    onPageCount.current?.(pageCount);
  }, [onPageCount, pageCount]);
  useEffect(() => {
    if (focused && isActive) useVelStore.getState().setPdfPageCount(entries.length);
  }, [focused, isActive, entries.length]);
  const onCover = useLatest(props.onCover);
  const wantsCover = !!props.onCover && !readOnly;
  useEffect(() => {
    if (!wantsCover) return;
    const controller = new AbortController();
    renderPdfThumbnail(pdf, source.sha256, 1, controller.signal).then(
      (url) => !controller.signal.aborted && onCover.current?.(url),
      () => {},
    );
    return () => controller.abort();
  }, [wantsCover, pdf, source.sha256, onCover]);

  // ---- sizes reported by frames ----
  const onMeasure = useCallback(
    (pageId: number, size: PageSize) => {
      const known = measured.get(pageId);
      if (known && known.width === size.width && known.height === size.height) return;
      const d = props.firstPageSize;
      if (!pendingAnchorRef.current && (size.width !== d.width || size.height !== d.height)) {
        pendingAnchorRef.current = captureAnchor(
          layoutRef.current,
          viewRef.current,
          currentRef.current,
        );
      }
      measured.set(pageId, size);
      clearTimeout(sizeWrite.current);
      sizeWrite.current = setTimeout(
        () => void writePageSizes(props.sizeKey, measured),
        SIZE_WRITE_DELAY_MS,
      );
      setSizes((held) => {
        const apartBefore = sameBasis(held.basis, d) ? held.apart : NO_SIZES;
        const apart = sizesApartFromDefault(measured, d, apartBefore);
        return { version: held.version + 1, basis: d, apart };
      });
    },
    [currentRef, layoutRef, measured, props.firstPageSize, props.sizeKey, viewRef],
  );
  useEffect(() => () => clearTimeout(sizeWrite.current), []);

  // ---- zoom ----
  const zoomBy = useCallback(
    (factor: number, point?: { x: number; y: number }) => {
      const v = readView();
      pendingAnchorRef.current = captureAnchor(layoutRef.current, v, currentRef.current, point);
      changeZoom(layoutRef.current.zoom * factor);
    },
    [readView, layoutRef, currentRef, changeZoom],
  );
  const fit = useCallback(() => {
    const v = readView();
    const l = layoutRef.current;
    const index = currentRef.current;
    const frame = l.frames[index];
    if (!frame) return;
    pendingAnchorRef.current = captureAnchor(l, v, index, {
      x: frameLeft(l, frame, v.viewportWidth) + frame.width / 2 - v.scrollLeft,
      y: frame.top + frame.height / 2 - v.scrollTop,
    });
    changeZoom(fitWidthZoom(l, index, v.viewportWidth));
  }, [readView, layoutRef, currentRef, changeZoom]);
  useEffect(() => {
    const register = props.registerFit;
    register?.(fit);
    return () => register?.(null);
  }, [props.registerFit, fit]);

  useWheelZoom(scrollRef, sensitivity, zoomBy);

  // ---- jumps ----
  const paneId = props.paneId;
  const landAt = useCallback(
    (index: number, top: number, left: number) => {
      setScroll(top, left);
      fixCurrent(index);
      // A jump is saved even when it is the first move since the reader opened.
      skipNextSaveRef.current = false;
      recompute(true);
    },
    [setScroll, fixCurrent, recompute],
  );
  const { pulse, clearPulse, stopJump } = usePdfJumps({
    docId,
    paneId,
    mine: focused && isActive,
    scrollerRef: scrollRef,
    layoutRef,
    readView,
    panningRef,
    inFlightRef: jumpInFlightRef,
    atMountRef: jumpAtMountRef,
    hold: fixCurrent,
    land: landAt,
    cancelSave,
  });

  const activate = useCallback(
    (position: number) => {
      const index = position - 1;
      if (index !== currentRef.current) flushSave();
      fixCurrent(index);
      props.onFocusPane?.();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [flushSave, fixCurrent, props.onFocusPane],
  );

  useReadAhead(pdf, props.range, focused, entries, currentPosition);
  useRoomViewport({
    docId,
    paneId,
    focused,
    layout,
    currentIndex,
    currentPosition,
    currentEntry,
    view,
    onRoomViewport: pdfRoomViewport(props.onRoomViewport),
  });
  usePdfFollow({ scrollRef, docId, focused, layout, entries });

  // ---- clips and link regions ----
  const label = props.docLabel ?? doc?.title ?? source.name;
  const { onClip, onLinkRegion } = useClipActions({
    docId,
    pdf,
    pageCount,
    label,
    readOnly,
    isActive,
    interaction,
    resolveClipTarget: props.resolveClipTarget,
    onLinkRegion: props.onLinkRegion,
  });
  const linkPicking = clipMode && linkMode && !!props.onLinkRegion;

  // ---- margins ----
  const commitMargin = useCallback(
    (px: number) => {
      if (onReadingChange.current) onReadingChange.current({ marginPx: px });
      else useVelStore.getState().setPdfMarginPx(px);
    },
    [onReadingChange],
  );
  const previewMargin = useCallback(
    (px: number | null) => {
      if (px !== null && marginPreview === null) {
        pendingAnchorRef.current = captureAnchor(
          layoutRef.current,
          viewRef.current,
          currentRef.current,
        );
      }
      setMarginPreview(px);
    },
    [currentRef, layoutRef, marginPreview, viewRef],
  );
  const onPan = useCallback((dx: number, dy: number) => {
    scrollRef.current?.scrollBy({ left: -dx, top: -dy });
  }, []);

  // Stable, so a scroll re-renders only the frames whose own props change.
  const notify = useCallback((text: string) => interaction.notify(text), [interaction]);
  const removePages = pages.removePages;
  const deleteNote = useCallback((id: number) => void removePages([id]), [removePages]);

  const pan = usePanGesture(scrollRef, panTool, panningRef, () => recompute(true));

  const onKeyDown = (e: React.KeyboardEvent) => {
    const navigation = [
      "ArrowUp",
      "ArrowDown",
      "ArrowLeft",
      "ArrowRight",
      "PageUp",
      "PageDown",
      "Home",
      "End",
      " ",
    ];
    if (!navigation.includes(e.key)) return;
    pendingAnchorRef.current = null;
    stopJump();
  };

  // ---- the organizer ----
  const onOrganizerChange = props.onOrganizerChange;
  const closeOrganizer = useCallback(() => {
    onOrganizerChange?.(false);
    requestAnimationFrame(() => scrollRef.current?.focus());
  }, [onOrganizerChange]);
  const organizerJump = useCallback(
    (position: number) => {
      const frame = layoutRef.current.frames[position - 1];
      if (!frame) return;
      closeOrganizer();
      requestAnimationFrame(() => {
        setScroll(organizerJumpScroll(frame, readView().viewportHeight));
        fixCurrent(position - 1);
        recompute(true);
      });
    },
    [layoutRef, closeOrganizer, setScroll, readView, fixCurrent, recompute],
  );

  const importer = usePageFrameImporter(pdf, docId, measured, props.pageFrames);

  // ---- frames to mount ----
  const range = visibleRange(layout.frames, view.scrollTop, view.known ? view.viewportHeight : 0);
  const mounted: number[] = [];
  if (range) for (let i = range.mountFrom; i <= range.mountTo; i++) mounted.push(i);

  return (
    <div
      ref={paneRef}
      className="pdf-workspace"
      data-pdf-doc-id={docId}
      data-focused={focused ? "true" : "false"}
      onPointerDownCapture={() => props.onFocusPane?.()}
    >
      {clipMode && !organizerOpen ? <ClipModeBanner linkMode={linkMode} /> : null}
      <div
        ref={scrollRef}
        className="pdf-viewport"
        tabIndex={0}
        aria-label={`${label} 页面`}
        inert={organizerOpen}
        aria-hidden={organizerOpen ? true : undefined}
        data-pan-ready={pan.panReady ? "true" : undefined}
        data-panning={pan.panningNow ? "true" : undefined}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
        {...pan.handlers}
      >
        <div
          className="pdf-scroll-sizer"
          style={{ width: Math.max(layout.width, view.viewportWidth), height: layout.height }}
        >
          {mounted.map((index) => {
            const entry = entries[index]!;
            const frame = layout.frames[index]!;
            return (
              <PdfPageFrame
                key={entry.id}
                pdf={pdf}
                docId={docId}
                sourceSha={source.sha256}
                position={index + 1}
                current={index === currentIndex}
                entry={entry}
                frame={frame}
                left={frameLeft(layout, frame, view.viewportWidth)}
                zoom={zoom}
                marginPx={margin}
                priority={framePriority(
                  frame,
                  index,
                  currentIndex,
                  focused,
                  view.scrollTop,
                  view.known ? view.viewportHeight : 0,
                )}
                readOnly={readOnly}
                {...(paneId !== undefined ? { paneId } : {})}
                clipMode={clipMode}
                linkPicking={linkPicking}
                baseVisible={baseVisible}
                hasContent={withContent.has(pdfPageTarget(docId, entry.id))}
                {...(pulse?.index === index ? { pulse: pulse.mark } : {})}
                onMeasure={onMeasure}
                onActivate={activate}
                onPan={onPan}
                onMarginPreview={previewMargin}
                onMarginCommit={commitMargin}
                onClip={onClip}
                onLinkRegion={onLinkRegion}
                onNotify={notify}
                onPaperChange={pages.changePaper}
                onDeleteNote={deleteNote}
                onPulseEnd={clearPulse}
              />
            );
          })}
        </div>
      </div>
      <PdfPageBox
        pageCount={entries.length}
        current={currentPosition}
        zoom={zoom}
        onJump={(page) => useVelStore.getState().requestPdfJump(page, undefined, docId, paneId)}
      />
      {props.onOpenPageNotes && currentEntry ? (
        <button
          type="button"
          className="pdf-page-notes-button"
          data-scrolling={scrolling ? "true" : undefined}
          title="打开随页笔记"
          aria-label={`打开第 ${currentPosition} 页随页笔记`}
          onClick={props.onOpenPageNotes}
        >
          {`↔ P.${currentPosition}`}
        </button>
      ) : null}
      {organizerOpen ? (
        <PdfOrganizer
          pdf={pdf}
          docId={docId}
          sha256={source.sha256}
          entries={entries}
          pageCount={pageCount}
          current={currentPosition}
          measured={measured}
          firstPageSize={props.firstPageSize}
          concurrency={props.thumbnailConcurrency}
          thumbnailPacks={doc?.thumbnailPacks}
          readOnly={readOnly}
          onInsert={(pattern, after) => pages.insertNote(pattern, undefined, after)}
          onDelete={pages.removePages}
          onUndo={pages.undoPages}
          onRedo={pages.redoPages}
          onJump={organizerJump}
          onClose={closeOrganizer}
          {...(props.onExportPages ? { onExport: props.onExportPages } : {})}
          {...(importer ? { importer } : {})}
        />
      ) : null}
      {pages.toast ? (
        <UndoToast key={pages.toast.id} toast={pages.toast} onDismiss={pages.dismissToast} />
      ) : null}
    </div>
  );
}

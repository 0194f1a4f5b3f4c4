// The PDF reader pane: a vertical scroll of page frames at one zoom with a
// writing margin on both sides, note pages between the PDF pages, the page
// box, the page organizer, clips and link regions. Only the visible frames
// and one on each side exist; the current page, the reading state, jumps,
// zoom about an anchor, read-ahead of ranged documents and the viewport a
// room follows are all worked out here.
import type { PDFDocumentProxy } from "pdfjs-dist";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
} from "react";
import { newId } from "../../core/ids";
import { pdfPageTarget, scratchPageTarget, workspaceIdOfDocument } from "../../core/targetId";
import type { Paper } from "../../core/paper";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { useCollabStore } from "../../collab/model/useCollabStore";
import {
  ROUTED_WHEEL_EVENT,
  wheelDeltaToPixels,
  wheelZoomFactor,
  type WheelData,
} from "../../pen-tools/model/wheelRouting";
import { CONTENT_COLLECTIONS } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import type { BoxInPage } from "../model/readerLayout";
import {
  applyAnchor,
  captureAnchor,
  clampMargin,
  clampZoom,
  computeLayout,
  currentIndexFor,
  fitWidthZoom,
  frameLeft,
  framePriority,
  HALF_GAP,
  isBox,
  jumpScroll,
  organizerJumpScroll,
  readingStateAt,
  restoredScroll,
  roomViewport,
  visibleRange,
  type ReaderLayout,
  type SavedReading,
  type ScrollView,
  type ZoomAnchor,
} from "../model/readerLayout";
import { buildPageList, type PageListEntry, type VirtualPage } from "../model/pageList";
import {
  changeNotePaper,
  deletePages,
  insertNotePage,
  nextNotePageId,
  usedPageIds,
  type PageListChange,
} from "../model/pageEdits";
import { parsePageBox } from "../model/pageInputs";
import { clipPlacement } from "../model/frameRules";
import type { PdfOpeningSource } from "../model/pdfOpening";
import { writePageSizes, type PageSize, type PageSizeMap } from "../model/pdfPageSizes";
import { PdfPagePrefetcher } from "../model/pdfPagePrefetcher";
import { renderPdfThumbnail } from "../model/pdfThumbnail";
import { wheelOccupancySource } from "../model/wheelOccupancy";
import type { VelPdfRangeTransport } from "../model/velPdfRangeTransport";
import { PdfPageFrame, type PulseMark } from "./PdfPageFrame";
import { PdfOrganizer } from "./PdfOrganizer";
import { scheduleClipUpgrades } from "./clipUpgrade";
import { usePdfDocument } from "./usePdfDocument";
import { useLatest } from "./useLatest";
import "./pdfReader.css";

const FIXED_MS = 650;
const SCROLLING_MS = 150;
const JUMP_SETTLE_MS = 550;
const TOAST_MS = 4000;
const SAVE_DELAY_MS = 500;
const SIZE_WRITE_DELAY_MS = 400;

/** The document entry with where its bytes come from. */
export interface PdfWorkspaceSource {
  readonly id: string;
  readonly name: string;
  readonly sha256: string;
  readonly bytes?: Uint8Array;
  readonly rangeTransport?: VelPdfRangeTransport;
  readonly fallbackDownload?: (signal?: AbortSignal) => Promise<Uint8Array>;
}

export interface LinkRegionAnchor {
  readonly docId: string;
  readonly targetId: string;
  readonly bbox: BoxInPage;
  readonly kind: "pdf-region";
  readonly pageNumber: number;
}

export interface RoomViewportReport {
  readonly targetId: string;
  readonly page: number;
  readonly paneId?: string;
  readonly viewport: NonNullable<ReturnType<typeof roomViewport>>;
}

export interface PdfPageOps {
  insertNotePage(pattern: string, paperConfig?: Paper, after?: number): boolean;
}

export interface PdfWorkspaceProps {
  readonly source: PdfWorkspaceSource;
  readonly readOnly?: boolean;
  readonly paneId?: string;
  readonly zoom?: number;
  readonly setZoom?: (zoom: number) => void;
  readonly registerFit?: (fit: (() => void) | null) => void;
  readonly isFocusedPane?: boolean;
  readonly organizerOpen?: boolean;
  readonly onOrganizerChange?: (open: boolean) => void;
  readonly docLabel?: string;
  readonly onFocusPane?: () => void;
  readonly onPageChange?: (page: number, pageId: number) => void;
  readonly onOpenPageNotes?: () => void;
  readonly readingState?: Readonly<Record<string, unknown>>;
  readonly onReadingStateChange?: (patch: Readonly<Record<string, unknown>>) => void;
  readonly onPageCount?: (count: number) => void;
  readonly onCover?: (dataUrl: string) => void;
  readonly onExportPages?: (pages: readonly number[]) => void;
  readonly onClipSource?: (docId: string, pageId: number) => void;
  readonly virtualPages?: readonly VirtualPage[];
  readonly hiddenPages?: readonly number[];
  readonly onVirtualPagesChange?: (pages: readonly VirtualPage[]) => void;
  readonly resolveClipTarget?: (docId: string, pageId: number) => string | null | undefined;
  readonly thumbnailConcurrency?: number;
  /** The workspace's link context: a region picked while link mode is on. */
  readonly onLinkRegion?: (anchor: LinkRegionAnchor, label: string) => void;
  /** Hands this pane's viewport to a connected room. */
  readonly onRoomViewport?: (report: RoomViewportReport) => void;
  /** The pane's page operations, for the companion notes' page insertion. */
  readonly registerPageOps?: (ops: PdfPageOps | null) => void;
}

interface ViewState extends ScrollView {
  readonly known: boolean;
}

const EMPTY_VIEW: ViewState = {
  known: false,
  scrollTop: 0,
  scrollLeft: 0,
  viewportHeight: 0,
  viewportWidth: 0,
  scrollHeight: 0,
};

const NO_PAGES: readonly VirtualPage[] = [];
const NO_NUMBERS: readonly number[] = [];

const prefersReducedMotion = () =>
  typeof window !== "undefined" && window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;

const isTextField = (el: EventTarget | null) =>
  el instanceof Element &&
  el.closest("input, textarea, select, button, a, [contenteditable]") !== null;

export function PdfWorkspace(props: PdfWorkspaceProps) {
  const { source } = props;
  const opening = useMemo<PdfOpeningSource>(
    () => ({
      id: source.id,
      sourceSha256: source.sha256,
      ...(source.bytes ? { bytes: source.bytes } : {}),
      ...(source.rangeTransport ? { rangeTransport: source.rangeTransport } : {}),
      ...(source.fallbackDownload ? { fallbackDownload: source.fallbackDownload } : {}),
    }),
    [source],
  );
  const focused = props.isFocusedPane ?? true;
  const { loaded, error } = usePdfDocument(opening, focused);
  if (error) {
    return (
      <div className="pdf-workspace pdf-workspace-message" role="alert">
        {error}
      </div>
    );
  }
  if (!loaded) {
    return (
      <div className="pdf-workspace pdf-workspace-message" role="status">
        正在打开 PDF…
      </div>
    );
  }
  return (
    <PdfReader
      key={`${source.id}:${loaded.pdf.fingerprints[0] ?? ""}`}
      {...props}
      pdf={loaded.pdf}
      range={loaded.range}
      firstPageSize={loaded.firstPageSize}
      measuredAtOpen={loaded.measured}
      sizeKey={loaded.sizeKey}
      focused={focused}
    />
  );
}

interface ReaderProps extends PdfWorkspaceProps {
  readonly pdf: PDFDocumentProxy;
  readonly range: VelPdfRangeTransport | null;
  readonly firstPageSize: PageSize;
  readonly measuredAtOpen: PageSizeMap;
  readonly sizeKey: string | undefined;
  readonly focused: boolean;
}

interface Toast {
  readonly text: string;
  readonly undo?: () => void;
  readonly id: number;
}

function PdfReader(props: ReaderProps) {
  const { pdf, source, focused } = props;
  const docId = source.id;
  const readOnly = props.readOnly ?? false;
  const interaction = usePublicCanvasInteraction();
  const scrollRef = useRef<HTMLDivElement>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const pageCount = pdf.numPages;

  // ---- store reads ----
  const doc = useVelStore((s) => s.documents.find((d) => d.id === docId));
  const inLibrary = doc !== undefined;
  const activePdfDocId = useVelStore((s) => s.activePdfDocId);
  const globalMargin = useVelStore((s) => s.pdfMarginPx);
  const sensitivity = useVelStore((s) => s.workspaceSettings.wheelZoomSensitivity) as
    string | undefined;
  const clipMode = useVelStore((s) => s.activeTool === "clip");
  const linkMode = useVelStore((s) => s.pdfLinkMode === "link");
  const panTool = useVelStore((s) => s.activeTool === "pan");
  const pinnedScratch = useVelStore((s) =>
    s.activePdfDocId === docId ? s.scratchpadPinnedPageId : null,
  );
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
  const [localHidden, setLocalHidden] = useState<readonly number[]>(props.hiddenPages ?? []);
  const storedVirtual = doc?.virtualPages as readonly VirtualPage[] | undefined;
  const storedHidden = doc?.hiddenPages as readonly number[] | undefined;
  const virtualPages = props.virtualPages ?? storedVirtual ?? NO_PAGES;
  const hiddenPages = inLibrary ? (storedHidden ?? NO_NUMBERS) : localHidden;
  const entries = useMemo(
    () => buildPageList(pageCount, virtualPages, hiddenPages),
    [pageCount, virtualPages, hiddenPages],
  );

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
  const [measured, setMeasured] = useState<PageSizeMap>(() => new Map(props.measuredAtOpen));
  const sizeWrite = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const layout = useMemo(
    () => computeLayout(entries, props.firstPageSize, measured, zoom, margin),
    [entries, props.firstPageSize, measured, zoom, margin],
  );
  const layoutRef = useLatest(layout);

  // ---- the viewport ----
  const [view, setView] = useState<ViewState>(EMPTY_VIEW);
  const viewRef = useLatest(view);
  const readView = useCallback((): ViewState => {
    const el = scrollRef.current;
    if (!el) return EMPTY_VIEW;
    return {
      known: el.clientHeight > 0,
      scrollTop: el.scrollTop,
      scrollLeft: el.scrollLeft,
      viewportHeight: el.clientHeight,
      viewportWidth: el.clientWidth,
      scrollHeight: el.scrollHeight,
    };
  }, []);

  // ---- current page ----
  const [currentIndex, setCurrentIndex] = useState(0);
  const currentRef = useLatest(currentIndex);
  const fixed = useRef<{ index: number; until: number } | null>(null);
  const jumpInFlight = useRef(false);
  const panning = useRef(false);
  const marginDragging = marginPreview !== null;
  const skipNextSave = useRef(false);
  const restored = useRef(false);
  const jumpAtMount = useRef(useVelStore.getState().pdfJumpRequest !== null);

  // ---- reading state saves ----
  const onReadingChange = useLatest(props.onReadingStateChange);
  const lastSaved = useRef<SavedReading | null>(null);
  const pendingSave = useRef<{ value: SavedReading; timer: ReturnType<typeof setTimeout> } | null>(
    null,
  );
  const flushSave = useCallback(() => {
    const pending = pendingSave.current;
    if (!pending) return;
    clearTimeout(pending.timer);
    pendingSave.current = null;
    lastSaved.current = pending.value;
    onReadingChange.current?.({ ...pending.value });
  }, [onReadingChange]);
  const cancelSave = useCallback(() => {
    if (pendingSave.current) clearTimeout(pendingSave.current.timer);
    pendingSave.current = null;
  }, []);
  const scheduleSave = useCallback(
    (value: SavedReading) => {
      const last = lastSaved.current;
      if (
        last &&
        last.page === value.page &&
        last.scrollY === value.scrollY &&
        last.cameraX === value.cameraX &&
        Math.abs(last.offsetRatio - value.offsetRatio) < 1e-9
      ) {
        cancelSave();
        return;
      }
      if (pendingSave.current) clearTimeout(pendingSave.current.timer);
      pendingSave.current = { value, timer: setTimeout(flushSave, SAVE_DELAY_MS) };
    },
    [cancelSave, flushSave],
  );
  useEffect(() => {
    const flush = () => flushSave();
    window.addEventListener("blur", flush);
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("blur", flush);
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, [flushSave]);

  /** Recomputes the current page (and saves the reading state) from the scroll position. */
  const recompute = useCallback(
    (save = true) => {
      const v = readView();
      setView(v);
      const frames = layoutRef.current.frames;
      if (frames.length === 0) return;
      const now = performance.now();
      let index: number;
      if (fixed.current && fixed.current.until > now) index = fixed.current.index;
      else index = currentIndexFor(frames, v);
      index = Math.min(index, frames.length - 1);
      setCurrentIndex(index);
      if (!save || jumpInFlight.current) return;
      if (skipNextSave.current) {
        skipNextSave.current = false;
        return;
      }
      const reading = readingStateAt(frames, index, v.scrollTop, v.scrollLeft);
      if (reading) scheduleSave(reading);
    },
    [layoutRef, readView, scheduleSave],
  );

  const marginDraggingRef = useLatest(marginDragging);
  const frameScheduled = useRef(false);
  const [scrolling, setScrolling] = useState(false);
  const scrollingTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onScroll = useCallback(() => {
    setScrolling(true);
    clearTimeout(scrollingTimer.current);
    scrollingTimer.current = setTimeout(() => setScrolling(false), SCROLLING_MS);
    if (frameScheduled.current) return;
    frameScheduled.current = true;
    requestAnimationFrame(() => {
      frameScheduled.current = false;
      if (marginDraggingRef.current || jumpInFlight.current) {
        setView(readView());
        return;
      }
      recompute(!panning.current);
    });
  }, [marginDraggingRef, recompute, readView]);
  useEffect(() => {
    if (!marginDragging) skipNextSave.current = true;
  }, [marginDragging]);
  useEffect(() => () => clearTimeout(scrollingTimer.current), []);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => recompute(false));
    observer.observe(el);
    return () => observer.disconnect();
  }, [recompute]);

  // ---- anchors across layout changes ----
  const pendingAnchor = useRef<ZoomAnchor | null>(null);
  const insertedId = useRef<number | null>(null);
  const previousEntries = useRef<readonly PageListEntry[] | null>(null);
  const previousCurrent = useRef<{ id: number; offset: number } | null>(null);
  const setScroll = useCallback((top: number, left?: number) => {
    const el = scrollRef.current;
    if (!el) return;
    el.scrollTop = top;
    if (left !== undefined) el.scrollLeft = left;
  }, []);
  const fixCurrent = useCallback((index: number) => {
    fixed.current = { index, until: performance.now() + FIXED_MS };
    setCurrentIndex(index);
  }, []);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const frames = layout.frames;
    const v = readView();
    if (panning.current) {
      recompute(false);
      previousEntries.current = entries;
      return;
    }
    if (!restored.current) {
      restored.current = true;
      if (!jumpAtMount.current) {
        const at = restoredScroll(frames, props.readingState as never);
        setScroll(at.top, at.left);
        setCurrentIndex(at.index);
      }
    } else if (pendingAnchor.current) {
      const at = applyAnchor(layout, pendingAnchor.current, v.viewportWidth);
      pendingAnchor.current = null;
      if (at) setScroll(at.top, at.left);
    }
    const inserted = insertedId.current;
    if (inserted !== null) {
      insertedId.current = null;
      const index = entries.findIndex((e) => e.id === inserted);
      if (index >= 0) {
        setScroll(Math.max(0, frames[index]!.top - HALF_GAP));
        fixCurrent(index);
      }
    } else if (
      previousEntries.current &&
      previousEntries.current !== entries &&
      !jumpInFlight.current &&
      previousCurrent.current
    ) {
      const { id, offset } = previousCurrent.current;
      let index = entries.findIndex((e) => e.id === id);
      let top: number;
      if (index >= 0) top = frames[index]!.top - offset;
      else {
        index = Math.min(currentRef.current, frames.length - 1);
        top = (frames[index]?.top ?? 0) - HALF_GAP;
      }
      setScroll(Math.max(0, top));
      fixCurrent(Math.max(0, index));
    }
    previousEntries.current = entries;
    recompute(false);
  }, [layout, entries, readView, recompute, setScroll, fixCurrent, props.readingState, currentRef]);

  // The current page's place, for keeping it when the page list changes.
  useEffect(() => {
    const frame = layout.frames[currentIndex];
    const entry = entries[currentIndex];
    if (frame && entry)
      previousCurrent.current = { id: entry.id, offset: frame.top - view.scrollTop };
  }, [layout, entries, currentIndex, view.scrollTop]);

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
      setMeasured((old) => {
        const known = old.get(pageId);
        if (known && known.width === size.width && known.height === size.height) return old;
        const d = props.firstPageSize;
        if (!pendingAnchor.current && (size.width !== d.width || size.height !== d.height)) {
          pendingAnchor.current = captureAnchor(
            layoutRef.current,
            viewRef.current,
            currentRef.current,
          );
        }
        const next = new Map(old).set(pageId, size);
        clearTimeout(sizeWrite.current);
        sizeWrite.current = setTimeout(
          () => void writePageSizes(props.sizeKey, next),
          SIZE_WRITE_DELAY_MS,
        );
        return next;
      });
    },
    [currentRef, layoutRef, props.firstPageSize, props.sizeKey, viewRef],
  );
  useEffect(() => () => clearTimeout(sizeWrite.current), []);

  // ---- zoom ----
  const zoomBy = useCallback(
    (factor: number, point?: { x: number; y: number }) => {
      const v = readView();
      pendingAnchor.current = captureAnchor(layoutRef.current, v, currentRef.current, point);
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
    pendingAnchor.current = captureAnchor(l, v, index, {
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

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const zoomAt = (data: WheelData) => {
      const rect = el.getBoundingClientRect();
      const px = wheelDeltaToPixels(data.deltaY, data.deltaMode, el.clientHeight || undefined);
      const factor = wheelZoomFactor(px, sensitivity ?? "normal");
      if (factor !== 1) zoomBy(factor, { x: data.clientX - rect.left, y: data.clientY - rect.top });
    };
    const onWheel = (event: WheelEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      zoomAt(event);
    };
    const onRouted = (event: Event) => {
      if (event.defaultPrevented) return;
      const data = (event as CustomEvent<WheelData>).detail;
      if (!data) return;
      event.preventDefault();
      if (data.ctrlKey || data.metaKey) {
        zoomAt(data);
        return;
      }
      el.scrollBy({
        left: wheelDeltaToPixels(data.deltaX, data.deltaMode),
        top: wheelDeltaToPixels(data.deltaY, data.deltaMode),
      });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    el.addEventListener(ROUTED_WHEEL_EVENT, onRouted);
    return () => {
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener(ROUTED_WHEEL_EVENT, onRouted);
    };
  }, [sensitivity, zoomBy]);

  // ---- jumps ----
  const [pulse, setPulse] = useState<{ index: number; mark: PulseMark } | null>(null);
  const jumpTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const jumpRequest = useVelStore((s) => s.pdfJumpRequest);
  const paneId = props.paneId;
  useEffect(() => {
    const request = jumpRequest;
    if (!request) return;
    if (request.paneId !== undefined && request.paneId !== paneId) return;
    if (request.docId !== undefined ? request.docId !== docId : !(focused && isActive)) return;
    const atMount = jumpAtMount.current;
    jumpAtMount.current = false;
    useVelStore.getState().clearPdfJumpRequest(request.nonce);
    if (panning.current) return;
    const frames = layoutRef.current.frames;
    if (frames.length === 0) return;
    const index = Math.max(0, Math.min(Math.trunc(request.page), frames.length) - 1);
    const v = readView();
    const bbox = isBox(request.bbox) ? request.bbox : undefined;
    const target = jumpScroll(layoutRef.current, index, v, bbox);
    const el = scrollRef.current;
    if (!el) return;
    clearTimeout(jumpTimer.current);
    const land = () => {
      jumpInFlight.current = false;
      setScroll(target.top, target.left);
      fixCurrent(index);
      recompute(true);
    };
    if (atMount || prefersReducedMotion()) {
      setScroll(target.top, target.left);
      fixCurrent(index);
      recompute(true);
    } else {
      cancelSave();
      jumpInFlight.current = true;
      fixCurrent(index);
      el.scrollTo({ top: target.top, left: target.left, behavior: "smooth" });
      jumpTimer.current = setTimeout(land, JUMP_SETTLE_MS);
    }
    setPulse({ index, mark: { nonce: request.nonce, ...(bbox ? { bbox } : {}) } });
  }, [
    jumpRequest,
    paneId,
    docId,
    focused,
    isActive,
    readView,
    setScroll,
    fixCurrent,
    recompute,
    cancelSave,
    layoutRef,
  ]);
  useEffect(() => () => clearTimeout(jumpTimer.current), []);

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

  // ---- read-ahead for ranged documents in the focused pane ----
  const prefetcher = useMemo(
    () =>
      props.range
        ? new PdfPagePrefetcher(
            pdf,
            props.range,
            async () => (await import("../model/loadPdf")).loadPdf,
          )
        : null,
    [pdf, props.range],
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

  // ---- the room's view of this pane ----
  const roomOpen = useCollabStore(
    (s) =>
      s.connectionStatus === "open" &&
      s.workspaceId !== null &&
      s.workspaceId === workspaceIdOfDocument(useVelStore.getState().documents, docId),
  );
  const onRoomViewport = useLatest(props.onRoomViewport);
  useEffect(() => {
    if (!roomOpen || !focused || !currentEntry) return;
    const viewport = roomViewport(layout.frames, currentIndex, view, zoom);
    if (viewport) {
      onRoomViewport.current?.({
        targetId: pdfPageTarget(docId, currentEntry.id),
        page: currentPosition,
        ...(paneId ? { paneId } : {}),
        viewport,
      });
    }
  }, [
    roomOpen,
    focused,
    layout,
    currentIndex,
    currentEntry,
    currentPosition,
    view,
    zoom,
    docId,
    paneId,
    onRoomViewport,
  ]);

  // ---- page-list edits ----
  const [toast, setToast] = useState<Toast | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const showToast = useCallback((text: string, undo?: () => void) => {
    clearTimeout(toastTimer.current);
    const id = Date.now();
    setToast({ text, ...(undo ? { undo } : {}), id });
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);
  const paneUndo = useRef<{ before: PageListChange; after: PageListChange }[]>([]);
  const paneRedo = useRef<{ before: PageListChange; after: PageListChange }[]>([]);
  const lastInserted = useRef(0);
  const onVirtualPagesChange = useLatest(props.onVirtualPagesChange);
  const state = { pageCount, virtualPages, hiddenPages };
  const stateRef = useLatest(state);
  const workspaceId = workspaceIdOfDocument(useVelStore.getState().documents, docId);
  const currentTarget = currentEntry
    ? pdfPageTarget(docId, currentEntry.id)
    : pdfPageTarget(docId, 1);

  const setLocal = useCallback(
    (change: PageListChange) => {
      setLocalHidden(change.hiddenPages);
      onVirtualPagesChange.current?.(change.virtualPages);
    },
    [onVirtualPagesChange],
  );
  const undoPages = useCallback(() => {
    if (inLibrary) return useVelStore.getState().undo(currentTarget, workspaceId);
    const step = paneUndo.current.pop();
    if (!step) return false;
    paneRedo.current.push(step);
    setLocal(step.before);
    return true;
  }, [inLibrary, currentTarget, workspaceId, setLocal]);
  const redoPages = useCallback(() => {
    if (inLibrary) return useVelStore.getState().redo(currentTarget, workspaceId);
    const step = paneRedo.current.pop();
    if (!step) return false;
    paneUndo.current.push(step);
    setLocal(step.after);
    return true;
  }, [inLibrary, currentTarget, workspaceId, setLocal]);

  const apply = useCallback(
    (change: PageListChange, notice: string | null) => {
      if (readOnly || !useVelStore.getState().canEdit()) return false;
      if (buildPageList(pageCount, change.virtualPages, change.hiddenPages).length === 0)
        return false;
      if (inLibrary) {
        if (!useVelStore.getState().updatePdfPages(docId, change)) return false;
      } else {
        const before = {
          virtualPages: [...stateRef.current.virtualPages],
          hiddenPages: [...stateRef.current.hiddenPages],
        };
        paneUndo.current.push({ before, after: change });
        paneRedo.current = [];
        setLocal(change);
      }
      if (notice) showToast(notice, () => void undoPages());
      return true;
    },
    [readOnly, pageCount, inLibrary, showToast, docId, stateRef, setLocal, undoPages],
  );

  const insertNote = useCallback(
    (pattern: string, paperConfig?: Paper, after?: number) => {
      const s = stateRef.current;
      const store = useVelStore.getState();
      const targets: string[] = [];
      for (const c of CONTENT_COLLECTIONS) targets.push(...Object.keys(store[c]));
      const linkEnds = store.spatialLinks.flatMap((l) => [l.from.targetId, l.to.targetId]);
      const id = nextNotePageId(
        s.pageCount,
        s.virtualPages,
        usedPageIds(docId, targets, linkEnds),
        lastInserted.current,
      );
      const { change, position } = insertNotePage(
        s,
        pattern,
        paperConfig,
        after ?? currentRef.current + 1,
        id,
      );
      if (!apply(change, `已在第 ${position} 页后插入笔记页`)) return false;
      lastInserted.current = id;
      insertedId.current = id;
      return true;
    },
    [stateRef, docId, currentRef, apply],
  );
  const removePages = useCallback(
    (ids: readonly number[]) => {
      const result = deletePages(stateRef.current, ids);
      return result ? apply(result.change, `已删除 ${result.count} 页`) : false;
    },
    [apply, stateRef],
  );
  const changePaper = useCallback(
    (id: number, paper: Paper) => {
      const change = changeNotePaper(stateRef.current, id, paper);
      return change ? apply(change, null) : false;
    },
    [apply, stateRef],
  );
  useEffect(() => {
    const register = props.registerPageOps;
    register?.({ insertNotePage: insertNote });
    return () => register?.(null);
  }, [props.registerPageOps, insertNote]);

  const organizerOpen = props.organizerOpen ?? false;
  useEffect(() => {
    if (inLibrary || readOnly || !focused || organizerOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || isTextField(e.target)) return;
      const key = e.key.toLowerCase();
      if (key === "z" && !e.shiftKey) {
        if (undoPages()) e.preventDefault();
      } else if (key === "y" || (key === "z" && e.shiftKey)) {
        if (redoPages()) e.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [inLibrary, readOnly, focused, organizerOpen, undoPages, redoPages]);

  // ---- clips and link regions ----
  const label = props.docLabel ?? doc?.title ?? source.name;
  const onClip = useCallback(
    (entry: PageListEntry, rect: BoxInPage, imageDataUrl: string) => {
      if (readOnly || !isActive) return;
      const store = useVelStore.getState();
      const targetId =
        props.resolveClipTarget?.(docId, entry.id) ??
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
      if (!ok && !centre) {
        const notice = useVelStore.getState().layerNotice;
        if (notice?.targetId === targetId) {
          useVelStore.getState().clearLayerNotice();
          interaction.notify(notice.text);
        }
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [readOnly, isActive, docId, pinnedScratch, interaction, props.resolveClipTarget],
  );
  const onLinkRegionProp = useLatest(props.onLinkRegion);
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
  const linkPicking = clipMode && linkMode && !!props.onLinkRegion;

  useEffect(() => {
    if (readOnly) return;
    return scheduleClipUpgrades(docId, pdf, pageCount);
  }, [readOnly, docId, pdf, pageCount]);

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
        pendingAnchor.current = captureAnchor(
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

  // ---- pan with the middle button, Space or the pan tool ----
  const space = useRef(false);
  const [panReady, setPanReady] = useState(false);
  const [panningNow, setPanningNow] = useState(false);
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (
        e.code !== "Space" ||
        isTextField(e.target) ||
        document.querySelector("[aria-modal='true']")
      )
        return;
      space.current = true;
      setPanReady(true);
    };
    const up = (e: KeyboardEvent) => {
      if (e.code !== "Space") return;
      space.current = false;
      setPanReady(false);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, []);
  const panStart = useRef<{ x: number; y: number; id: number } | null>(null);
  const onPointerDownCapture = (e: React.PointerEvent<HTMLDivElement>) => {
    const wants = e.button === 1 || (e.button === 0 && (space.current || panTool));
    if (!wants || isTextField(e.target)) return;
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture(e.pointerId);
    panStart.current = { x: e.clientX, y: e.clientY, id: e.pointerId };
    panning.current = true;
    setPanningNow(true);
  };
  const onPointerMoveCapture = (e: React.PointerEvent<HTMLDivElement>) => {
    const start = panStart.current;
    if (!start || start.id !== e.pointerId) return;
    e.stopPropagation();
    scrollRef.current?.scrollBy({ left: start.x - e.clientX, top: start.y - e.clientY });
    panStart.current = { ...start, x: e.clientX, y: e.clientY };
  };
  const endPan = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!panStart.current || panStart.current.id !== e.pointerId) return;
    panStart.current = null;
    panning.current = false;
    setPanningNow(false);
    recompute(true);
  };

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
    pendingAnchor.current = null;
    if (jumpInFlight.current) {
      clearTimeout(jumpTimer.current);
      jumpInFlight.current = false;
    }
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
      {clipMode && !organizerOpen ? (
        <div className="pdf-clip-banner" role="group" aria-label="框选用途">
          <button
            type="button"
            aria-pressed={!linkMode}
            onClick={() => useVelStore.getState().setPdfLinkMode("clip")}
          >
            摘录到画布
          </button>
          <button
            type="button"
            aria-pressed={linkMode}
            onClick={() => useVelStore.getState().setPdfLinkMode("link")}
          >
            牵线关联
          </button>
        </div>
      ) : null}
      <div
        ref={scrollRef}
        className="pdf-viewport"
        tabIndex={0}
        aria-label={`${label} 页面`}
        inert={organizerOpen}
        aria-hidden={organizerOpen ? true : undefined}
        data-pan-ready={panReady || panTool ? "true" : undefined}
        data-panning={panningNow ? "true" : undefined}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
        onPointerDownCapture={onPointerDownCapture}
        onPointerMoveCapture={onPointerMoveCapture}
        onPointerUpCapture={endPan}
        onPointerCancelCapture={endPan}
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
                onNotify={(text) => interaction.notify(text)}
                onPaperChange={changePaper}
                onDeleteNote={(id) => void removePages([id])}
                onPulseEnd={() => setPulse(null)}
              />
            );
          })}
        </div>
      </div>
      <PageBox
        pageCount={entries.length}
        current={currentPosition}
        zoom={zoom}
        pane={paneRef}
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
          onInsert={(pattern, after) => insertNote(pattern, undefined, after)}
          onDelete={removePages}
          onUndo={undoPages}
          onRedo={redoPages}
          onJump={organizerJump}
          onClose={closeOrganizer}
          {...(props.onExportPages ? { onExport: props.onExportPages } : {})}
        />
      ) : null}
      {toast ? (
        <div className="pdf-toast" role="status" key={toast.id}>
          <span>{toast.text}</span>
          {toast.undo ? (
            <button
              type="button"
              onClick={() => {
                toast.undo?.();
                setToast(null);
              }}
            >
              撤销
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

// ---- the page box ----

interface PageBoxProps {
  readonly pageCount: number;
  readonly current: number;
  readonly zoom: number;
  readonly pane: React.RefObject<HTMLDivElement | null>;
  readonly onJump: (page: number) => void;
}

function useWheelOccupancy() {
  const source = wheelOccupancySource();
  return {
    source,
    occupancy: useSyncExternalStore(
      (l) => source.subscribeWheelOccupancy(l),
      () => source.getWheelOccupancy(),
    ),
  };
}

function PageBox({ pageCount, current, zoom, pane, onJump }: PageBoxProps) {
  const [text, setText] = useState<string | null>(null);
  const form = useRef<HTMLFormElement>(null);
  const { source, occupancy } = useWheelOccupancy();
  const [dodge, setDodge] = useState(0);
  useLayoutEffect(() => {
    const box = form.current?.getBoundingClientRect();
    const area = pane.current?.getBoundingClientRect();
    if (!box || !area) return;
    const rect = (r: DOMRect, dx = 0) => ({
      left: r.left - dx,
      top: r.top,
      right: r.right - dx,
      bottom: r.bottom,
    });
    setDodge(Math.round(source.dodgeOffset(rect(box, dodge), rect(area), occupancy)));
    // The box is measured where it would be without its shift.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [occupancy, source, pane]);
  const style = { "--pdf-jump-dodge-x": `${dodge}px` } as CSSProperties;
  return (
    <form
      ref={form}
      className="pdf-page-box"
      aria-label="跳转页码"
      style={style}
      data-dodge-x={dodge}
      data-dodge-immediate={dodge !== 0 ? "true" : undefined}
      data-dodging-live={occupancy?.dragging ? "true" : undefined}
      onSubmit={(e) => {
        e.preventDefault();
        const page = parsePageBox(text ?? "", pageCount);
        setText(null);
        if (page !== null) onJump(page);
      }}
    >
      <input
        aria-label="页码"
        inputMode="numeric"
        value={text ?? String(current)}
        onFocus={(e) => {
          setText(String(current));
          e.currentTarget.select();
        }}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => setText(null)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            setText(null);
            e.currentTarget.blur();
          }
        }}
      />
      <span className="pdf-page-count">{`/ ${pageCount}`}</span>
      <button type="submit" className="pdf-page-go" aria-label="跳转到指定页" title="跳转到指定页">
        ↵
      </button>
      <span className="pdf-zoom-label">{`${Math.round(zoom * 100)}%`}</span>
    </form>
  );
}

export type { ReaderLayout };

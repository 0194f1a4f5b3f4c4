// One entry of the reader's page list on screen: the page raster (or a note
// page's paper), the writing margins with their handles, the drawing surface
// (mounted only once it is needed), the label with the note-page actions, and
// the overlay that cuts clips and marks link regions, and in a workspace the
// badges of the links that end on the page.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { isDarkPaper, paperOfVirtualPage, type Paper, type PaperPattern } from "../../core/paper";
import { pdfPageTarget } from "../../core/targetId";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../canvas/ui/InfiniteCanvas";
import { copyPointerEvent } from "../../platform/pointerCopy";
import { ROUTED_WHEEL_EVENT, type WheelData } from "../../pen-tools/model/wheelRouting";
import { useVelStore } from "../../store/useVelStore";
import { LinkBadges } from "../../workspace/ui/LinkBadges";
import {
  bothWays,
  clipRect,
  linkRegionBox,
  marginAfterDrag,
  marginAfterWheel,
  type ScreenDrag,
} from "../model/frameRules";
import type { PageListEntry } from "../model/pageList";
import { captureClipImage, retainPdfPage } from "../model/pdfPageRaster";
import {
  PdfRasterPriority,
  pdfRasterScheduler,
  type RasterSurface,
} from "../model/pdfRasterScheduler";
import type { PageSize } from "../model/pdfPageSizes";
import type { BoxInPage, LayoutFrame } from "../model/readerLayout";
import { useLatest } from "./useLatest";
import { startPageRaster, type ShownRaster } from "./pageRaster";

export const CLIP_FAILED = "摘录失败，请重试";
export const REBOX_DONE = "已更新关联范围";
const COUPLED_MS = 420;

export interface PulseMark {
  readonly nonce: number;
  readonly bbox?: BoxInPage;
}

export interface PdfPageFrameProps {
  readonly pdf: PDFDocumentProxy;
  readonly docId: string;
  readonly sourceSha: string;
  /** Position in the page list (1-based). */
  readonly position: number;
  readonly current: boolean;
  readonly entry: PageListEntry;
  readonly frame: LayoutFrame;
  readonly left: number;
  readonly zoom: number;
  readonly marginPx: number;
  readonly priority: number;
  readonly readOnly: boolean;
  /** The workspace pane the reader is in, for the jumps of the link badges. */
  readonly paneId?: string;
  /** The clip tool is on. */
  readonly clipMode: boolean;
  /** Drags mark link regions instead of cutting clips. */
  readonly linkPicking: boolean;
  readonly baseVisible: boolean;
  /** The surface has content (or another participant is on it): the canvas is mounted at once. */
  readonly hasContent: boolean;
  readonly pulse?: PulseMark;
  readonly onMeasure: (pageId: number, size: PageSize) => void;
  readonly onActivate: (position: number) => void;
  readonly onPan: (dx: number, dy: number) => void;
  readonly onMarginPreview: (px: number | null) => void;
  readonly onMarginCommit: (px: number) => void;
  readonly onClip: (entry: PageListEntry, rect: BoxInPage, imageDataUrl: string) => void;
  readonly onLinkRegion: (entry: PageListEntry, position: number, bbox: BoxInPage) => void;
  readonly onNotify: (text: string) => void;
  readonly onPaperChange?: (pageId: number, paper: Paper) => void;
  readonly onDeleteNote?: (pageId: number) => void;
  readonly onPulseEnd?: () => void;
}

const NOTE_PAPERS: readonly { pattern: PaperPattern; label: string }[] = [
  { pattern: "blank", label: "空白" },
  { pattern: "dot-ruled", label: "国誉点线横" },
  { pattern: "grid", label: "方格" },
];

function PdfPageFrameView(props: PdfPageFrameProps) {
  const {
    pdf,
    docId,
    entry,
    frame,
    zoom,
    marginPx,
    priority,
    readOnly,
    current,
    position,
    onMeasure,
  } = props;
  const pageId = entry.id;
  const isNote = entry.paper !== undefined;
  const target = pdfPageTarget(docId, pageId);
  const scaledMargin = marginPx * zoom;
  const interaction = usePublicCanvasInteraction();
  const pageCamera = useMemo(() => ({ x: scaledMargin, y: 0, zoom }), [scaledMargin, zoom]);
  const root = useRef<HTMLDivElement>(null);
  const rasterHost = useRef<HTMLDivElement>(null);

  // ---- the engine page and its size ----
  const [page, setPage] = useState<PDFPageProxy | null>(null);
  const [pageError, setPageError] = useState(false);
  useEffect(() => {
    if (isNote) return;
    let live = true;
    let release: (() => void) | null = null;
    pdf.getPage(pageId).then(
      (p) => {
        if (!live) return;
        release = retainPdfPage(p);
        const { width, height } = p.getViewport({ scale: 1 });
        onMeasure(pageId, { width, height });
        setPage(p);
      },
      () => live && setPageError(true),
    );
    return () => {
      live = false;
      release?.();
    };
  }, [pdf, pageId, isNote, onMeasure]);

  const paper = isNote
    ? paperOfVirtualPage({
        paper: entry.paper as PaperPattern,
        ...(entry.paperConfig ? { paperConfig: entry.paperConfig } : {}),
      })
    : undefined;
  const paperKey = paper ? JSON.stringify(paper) : "";

  // ---- the raster ----
  const [surface] = useState<RasterSurface>(() => ({ priority }));
  const [raster, setRaster] = useState<ShownRaster | null>(null);
  const [rasterError, setRasterError] = useState(false);
  const [evicted, setEvicted] = useState(false);
  const [evictions, setEvictions] = useState(0);
  const rasterRef = useRef<ShownRaster | null>(null);
  useEffect(() => {
    if (surface.priority !== priority) pdfRasterScheduler().setPriority(surface, priority);
  }, [surface, priority]);
  // An evicted raster comes back once its frame matters more than overscan.
  const blocked = evicted && priority <= PdfRasterPriority.Overscan;

  const showRaster = props.baseVisible || isNote;
  const dpr = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  const { contentWidth, contentHeight } = frame;
  useEffect(() => {
    if (!showRaster || (!isNote && !page) || blocked) return;
    const stop = startPageRaster(
      surface,
      {
        docId,
        pageId,
        sourceSha: props.sourceSha,
        zoom,
        contentWidth,
        contentHeight,
        devicePixelRatio: dpr,
        ...(page ? { page } : {}),
        ...(paperKey ? { paper: JSON.parse(paperKey) as Paper } : {}),
      },
      {
        shown: (shown) => {
          Object.assign(shown.canvas.style, { width: "100%", height: "100%", display: "block" });
          rasterRef.current = shown;
          setRaster(shown);
          setEvicted(false);
          setRasterError(false);
        },
        gone: (wasEvicted) => {
          rasterRef.current = null;
          setRaster(null);
          if (wasEvicted) {
            setEvicted(true);
            setEvictions((n) => n + 1);
          }
        },
        failed: (err) => {
          console.error("[PdfPageFrame] render failed", { docId, page: pageId, err });
          setRasterError(true);
        },
      },
    );
    return () => {
      stop();
      pdfRasterScheduler().release(surface);
    };
    // Each eviction runs the raster again unless the frame is blocked.
  }, [
    showRaster,
    isNote,
    page,
    blocked,
    evictions,
    surface,
    docId,
    pageId,
    props.sourceSha,
    zoom,
    contentWidth,
    contentHeight,
    dpr,
    paperKey,
  ]);
  useLayoutEffect(() => {
    const host = rasterHost.current;
    if (!host) return;
    host.replaceChildren(...(raster ? [raster.canvas] : []));
  }, [raster]);
  useEffect(() => () => rasterHost.current?.replaceChildren(), []);

  // ---- the drawing surface, mounted when needed ----
  const [entered, setEntered] = useState(false);
  const canvasShown = props.hasContent || entered;
  const mountCanvas = useCallback(() => setEntered(true), []);
  useEffect(
    () => interaction.registerLazyTarget(target, mountCanvas),
    [interaction, target, mountCanvas],
  );
  const onPlaceholderDown = (event: React.PointerEvent) => {
    const native = event.nativeEvent;
    event.preventDefault();
    event.stopPropagation();
    flushSync(() => setEntered(true));
    const canvas = root.current?.querySelector<HTMLElement>(".vel-canvas[data-target-id]");
    // The press, with its own time: the moves queued while the canvas mounted come after it.
    canvas?.dispatchEvent(copyPointerEvent(native));
    props.onActivate(position);
  };

  // ---- margins ----
  const [drag, setDrag] = useState<{
    side: "left" | "right";
    startX: number;
    start: number;
    value: number;
  } | null>(null);
  const [coupled, setCoupled] = useState(false);
  const coupledTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const marginRef = useLatest(marginPx);
  const dragRef = useLatest(drag);
  const showMargins = !readOnly && (current || drag !== null);
  const onMarginPreview = props.onMarginPreview;
  const onMarginCommit = props.onMarginCommit;
  const handleRef = useCallback(
    (element: HTMLDivElement | null) => {
      if (!element) return undefined;
      const onRouted = (event: Event) => {
        const data = (event as CustomEvent<WheelData & { shiftKey?: boolean }>).detail;
        if (!data || data.ctrlKey || data.metaKey || dragRef.current) return;
        const next = marginAfterWheel(
          marginRef.current,
          data.deltaY,
          data.deltaX ?? 0,
          data.shiftKey === true,
        );
        event.preventDefault();
        setCoupled(true);
        clearTimeout(coupledTimer.current);
        coupledTimer.current = setTimeout(() => setCoupled(false), COUPLED_MS);
        if (next !== marginRef.current) onMarginCommit(next);
      };
      element.addEventListener(ROUTED_WHEEL_EVENT, onRouted);
      return () => element.removeEventListener(ROUTED_WHEEL_EVENT, onRouted);
    },
    [dragRef, marginRef, onMarginCommit],
  );
  useEffect(() => () => clearTimeout(coupledTimer.current), []);
  const marginHandle = (side: "left" | "right") => {
    const value = drag?.side === side ? drag.value : marginPx;
    return (
      <div
        key={side}
        ref={handleRef}
        className={`pdf-margin-handle pdf-margin-handle-${side}${coupled ? " is-dial-coupled" : ""}`}
        role="separator"
        aria-orientation="vertical"
        aria-valuemin={0}
        aria-valuemax={320}
        aria-valuenow={Math.round(value)}
        aria-label={side === "right" ? "拖拽调节 PDF 页边距" : "拖拽调节左侧 PDF 页边距"}
        title={side === "right" ? "拖拽调节页边距" : "拖拽调节左侧页边距"}
        data-wheel-zone="pdf-margin"
        tabIndex={-1}
        style={{ [side]: Math.max(0, scaledMargin - 6) }}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.stopPropagation();
          e.currentTarget.setPointerCapture(e.pointerId);
          setDrag({ side, startX: e.clientX, start: marginPx, value: marginPx });
        }}
        onPointerMove={(e) => {
          if (!drag || drag.side !== side) return;
          const next = marginAfterDrag(drag.start, drag.startX, e.clientX, zoom, side);
          if (next !== drag.value) {
            setDrag({ ...drag, value: next });
            onMarginPreview(next);
          }
        }}
        onPointerUp={() => {
          if (!drag) return;
          setDrag(null);
          onMarginPreview(null);
          if (drag.value !== drag.start) onMarginCommit(drag.value);
        }}
        onLostPointerCapture={() => {
          if (dragRef.current) {
            setDrag(null);
            onMarginPreview(null);
          }
        }}
      >
        {drag?.side === side ? <span className="pdf-margin-pill">{`${drag.value}px`}</span> : null}
      </div>
    );
  };
  useEffect(() => {
    if (!drag) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setDrag(null);
      onMarginPreview(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [drag, onMarginPreview]);

  // ---- clip and link overlay ----
  // A link end on this page is given a new box, whatever mode the reader is in.
  const reboxing = useVelStore((s) => !props.readOnly && s.reboxingLink?.targetId === target);
  const linkPicking = props.linkPicking || reboxing;
  const overlayOn =
    props.baseVisible && ((props.clipMode && !linkPicking && !isNote) || linkPicking);
  const [box, setBox] = useState<ScreenDrag | null>(null);
  const clipAbort = useRef<AbortController | null>(null);
  useEffect(() => () => clipAbort.current?.abort(), []);
  const overlayPoint = (e: React.PointerEvent) => {
    const r = e.currentTarget.getBoundingClientRect();
    return {
      x: Math.min(r.width, Math.max(0, e.clientX - r.left)),
      y: Math.min(r.height, Math.max(0, e.clientY - r.top)),
    };
  };
  const finishBox = (d: ScreenDrag, overlay: { width: number; height: number }) => {
    const pageSize = { width: contentWidth / zoom, height: contentHeight / zoom };
    if (reboxing) {
      const store = useVelStore.getState();
      if (bothWays(d) && store.commitSpatialLinkRebox(target, linkRegionBox(d, zoom, pageSize)))
        props.onNotify(REBOX_DONE);
      return;
    }
    if (props.linkPicking) {
      props.onLinkRegion(entry, position, linkRegionBox(d, zoom, pageSize));
      return;
    }
    const shown = rasterRef.current;
    if (!bothWays(d) || !shown || !page) return;
    const rect = clipRect(d, overlay, pageSize);
    clipAbort.current?.abort();
    const controller = new AbortController();
    clipAbort.current = controller;
    captureClipImage(page, rect, dpr, controller.signal, () => rasterRef.current).then(
      (url) => {
        if (!controller.signal.aborted) props.onClip(entry, rect, url);
      },
      () => {
        if (!controller.signal.aborted) props.onNotify(CLIP_FAILED);
      },
    );
  };
  useEffect(() => {
    if (!box) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setBox(null);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [box]);

  // ---- pulse ----
  const [endedPulse, setEndedPulse] = useState<number | null>(null);
  const pulse = props.pulse && props.pulse.nonce !== endedPulse ? props.pulse : undefined;

  const status = isNote
    ? null
    : pageError
      ? "无法打开此页"
      : rasterError
        ? "无法渲染此页"
        : !raster && !evicted && showRaster && priority > PdfRasterPriority.Overscan
          ? "载入页面"
          : null;
  const label = `${current ? "当前页 · " : ""}P.${position}${isNote ? " · 笔记页" : ""}`;
  const darkPaper = paper ? isDarkPaper(paper) : false;

  return (
    <div
      ref={root}
      className="pdf-page-frame"
      role="group"
      aria-label={`第 ${position} 页`}
      data-page={position}
      data-active={current ? "true" : "false"}
      data-pdf-doc-id={docId}
      data-pdf-page-id={pageId}
      data-zero-margin={marginPx === 0 ? "true" : undefined}
      {...(isNote
        ? { "data-pdf-page-width": 595.28, "data-pdf-page-height": 841.89 }
        : page
          ? {
              "data-pdf-page-width": Math.round(contentWidth / zoom),
              "data-pdf-page-height": Math.round(contentHeight / zoom),
            }
          : {})}
      style={{ top: frame.top, left: props.left, width: frame.width, height: frame.height }}
      onPointerDownCapture={(e) => {
        const t = e.target as Element;
        if (t.closest(".pdf-canvas-placeholder, .pdf-margin-handle")) return;
        props.onActivate(position);
      }}
      onPointerEnter={() => setEntered(true)}
    >
      <div
        className="pdf-page-sheet"
        style={{ left: scaledMargin, width: contentWidth, height: contentHeight }}
      >
        <div ref={rasterHost} className="pdf-raster-host" />
        {status ? (
          <div className="pdf-page-status" role="status">
            {status === "载入页面" ? <span className="pdf-spinner" aria-hidden="true" /> : null}
            {status}
          </div>
        ) : null}
      </div>
      {!isNote && marginPx > 0 ? (
        <>
          <div className="pdf-page-edge" style={{ left: scaledMargin }} />
          <div className="pdf-page-edge" style={{ left: scaledMargin + contentWidth }} />
        </>
      ) : null}
      <div className="pdf-surface-layer">
        {canvasShown ? (
          <InfiniteCanvas
            targetId={target}
            zoom={zoom}
            page={{ minX: 0, minY: 0, maxX: contentWidth / zoom, maxY: contentHeight / zoom }}
            finiteOrigin={{ x: scaledMargin, y: 0 }}
            onPan={props.onPan}
            readOnly={readOnly}
            darkPaper={darkPaper}
          />
        ) : (
          <div
            className="pdf-canvas-placeholder"
            aria-hidden="true"
            onPointerDown={onPlaceholderDown}
          />
        )}
      </div>
      {/* Nothing outside a workspace. */}
      <LinkBadges
        targetId={target}
        paneId={props.paneId ?? ""}
        camera={pageCamera}
        width={frame.width}
        height={frame.height}
        pageMargin={scaledMargin}
        editable={!readOnly}
      />
      {overlayOn ? (
        <div
          className={`pdf-clip-overlay${linkPicking ? " is-link" : ""}`}
          style={{ left: scaledMargin, width: contentWidth, height: contentHeight }}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            e.stopPropagation();
            e.currentTarget.setPointerCapture(e.pointerId);
            const p = overlayPoint(e);
            setBox({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
          }}
          onPointerMove={(e) => {
            if (!box) return;
            const p = overlayPoint(e);
            setBox({ ...box, x1: p.x, y1: p.y });
          }}
          onPointerUp={(e) => {
            if (!box) return;
            const p = overlayPoint(e);
            const done = { ...box, x1: p.x, y1: p.y };
            const r = e.currentTarget.getBoundingClientRect();
            setBox(null);
            finishBox(done, { width: r.width, height: r.height });
          }}
          onPointerCancel={() => setBox(null)}
        >
          {box ? (
            <div
              className="pdf-clip-box"
              style={{
                left: Math.min(box.x0, box.x1),
                top: Math.min(box.y0, box.y1),
                width: Math.abs(box.x1 - box.x0),
                height: Math.abs(box.y1 - box.y0),
              }}
            >
              <span className="pdf-clip-size">
                {`${Math.round(Math.abs(box.x1 - box.x0))} × ${Math.round(Math.abs(box.y1 - box.y0))} px`}
              </span>
            </div>
          ) : null}
        </div>
      ) : null}
      {showMargins ? (
        <>
          {marginHandle("right")}
          {marginHandle("left")}
        </>
      ) : null}
      <div className="pdf-page-label" style={{ left: scaledMargin }}>
        <span>{label}</span>
        {isNote && !readOnly ? (
          <span className="pdf-note-actions">
            <select
              aria-label="换纸"
              title="换纸"
              value={paper?.pattern}
              onChange={(e) =>
                props.onPaperChange?.(pageId, {
                  ...(paper as Paper),
                  pattern: e.target.value as PaperPattern,
                })
              }
            >
              {NOTE_PAPERS.map((p) => (
                <option key={p.pattern} value={p.pattern}>
                  {p.label}
                </option>
              ))}
            </select>
            <button
              type="button"
              title="删除此笔记页"
              aria-label="删除笔记页"
              onClick={() => props.onDeleteNote?.(pageId)}
            >
              删除
            </button>
          </span>
        ) : null}
      </div>
      {pulse ? (
        <div
          className="pdf-page-pulse"
          onAnimationEnd={() => {
            setEndedPulse(pulse.nonce);
            props.onPulseEnd?.();
          }}
          style={
            pulse.bbox
              ? {
                  left: scaledMargin + pulse.bbox.minX * zoom - 3,
                  top: pulse.bbox.minY * zoom - 3,
                  width: (pulse.bbox.maxX - pulse.bbox.minX) * zoom + 6,
                  height: (pulse.bbox.maxY - pulse.bbox.minY) * zoom + 6,
                }
              : { left: scaledMargin, top: 0, width: contentWidth, height: contentHeight }
          }
        />
      ) : null}
    </div>
  );
}

export const PdfPageFrame = memo(PdfPageFrameView);

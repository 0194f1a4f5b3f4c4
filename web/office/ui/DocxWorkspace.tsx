// The DOCX reader pane: a converted document as a vertical scroll of fixed
// A4 pages, each with a writing margin and its own drawing surface. Only the
// visible pages and one on each side are mounted. Clips and link regions are
// cut from the pages with the same renderer as peeks and exports.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { newId } from "../../core/ids";
import { docxPageTarget, scratchPageTarget } from "../../core/targetId";
import { clipPlacement } from "../../pdf/model/frameRules";
import { clampZoom, frameLeft, type BoxInPage } from "../../pdf/model/readerLayout";
import { usePanGesture } from "../../pdf/ui/usePanGesture";
import { useReadingSave } from "../../pdf/ui/useReadingSave";
import { useWheelZoom } from "../../pdf/ui/useWheelZoom";
import { useLatest } from "../../pdf/ui/useLatest";
import type { StylusSettings } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import { useWorkspaceLinks } from "../../workspace/ui/workspaceLinks";
import { docxConversions } from "../model/docxCache";
import {
  clampDocxMargin,
  DOCX_HALF_GAP,
  docxCurrentPage,
  docxFitZoom,
  docxGeometry,
  docxLayout,
  docxMountedPages,
  docxPageTop,
  docxReadingAt,
  docxRestoredScroll,
} from "../model/docxLayout";
import type { DocxConversion } from "../model/docxPage";
import { DocxPageFrame, type OverlayMode } from "./DocxPageFrame";
import { useDocxFollow } from "./useDocxFollow";
import "./docx.css";

export const DOCX_OPEN_FAILED = "无法打开 DOCX，请重新选择文件。";
export const DOCX_CLIP_FAILED = "无法截取 DOCX 页面";
export const DOCX_CLIP_REFUSED = "无法添加摘录，请检查目标图层";
const REBOX_DONE = "已更新关联范围";

export interface DocxWorkspaceSource {
  readonly id: string;
  readonly name: string;
  readonly sha256?: string;
  readonly bytes?: Uint8Array;
}

export interface DocxWorkspaceProps {
  readonly source: DocxWorkspaceSource | null;
  readonly zoom?: number;
  readonly setZoom?: (zoom: number) => void;
  readonly registerFit?: (fit: (() => void) | null) => void;
  readonly readingState?: Readonly<Record<string, unknown>>;
  readonly onReadingStateChange?: (patch: Readonly<Record<string, unknown>>) => void;
  readonly onPageCount?: (count: number) => void;
  readonly onPageChange?: (page: number) => void;
  readonly onClipSource?: (docId: string, page: number) => void;
  readonly resolveClipTarget?: (docId: string, page: number) => string | null | undefined;
  readonly readOnly?: boolean;
  readonly paneId?: string;
  readonly isFocusedPane?: boolean;
}

type Opened = { readonly conversion: DocxConversion } | { readonly error: true } | null;

export function DocxWorkspace(props: DocxWorkspaceProps) {
  const { source } = props;
  const [opened, setOpened] = useState<{ key: DocxWorkspaceSource | null; value: Opened }>({
    key: null,
    value: null,
  });
  useEffect(() => {
    if (!source?.bytes) return;
    let live = true;
    const bytes = source.bytes;
    docxConversions
      .get(source.sha256, () => bytes)
      .then(
        (conversion) => live && setOpened({ key: source, value: { conversion } }),
        (error: unknown) => {
          console.error("[DocxWorkspace] conversion failed", error);
          if (live) setOpened({ key: source, value: { error: true } });
        },
      );
    return () => {
      live = false;
    };
  }, [source]);
  const state = opened.key === source ? opened.value : null;
  if (!source?.bytes) {
    return <div className="docx-workspace docx-workspace-message">打开 DOCX 以开始阅读。</div>;
  }
  if (state && "error" in state) {
    return (
      <div className="docx-workspace docx-workspace-message" role="alert">
        <h2>DOCX 精读</h2>
        <p>{DOCX_OPEN_FAILED}</p>
      </div>
    );
  }
  if (!state) {
    return (
      <div className="docx-workspace docx-workspace-message" role="status">
        <span className="docx-spinner" aria-hidden="true" />
        正在打开 DOCX
      </div>
    );
  }
  return <DocxReader {...props} source={source} pages={state.conversion.pages} />;
}

interface ReaderProps extends DocxWorkspaceProps {
  readonly source: DocxWorkspaceSource;
  readonly pages: readonly string[];
}

interface View {
  readonly top: number;
  readonly left: number;
  readonly width: number;
  readonly height: number;
}

function DocxReader(props: ReaderProps) {
  const { source, pages } = props;
  const docId = source.id;
  const count = pages.length;
  const focused = props.isFocusedPane ?? true;
  const readOnly = props.readOnly ?? false;
  const interaction = usePublicCanvasInteraction();
  const links = useWorkspaceLinks();
  const scrollRef = useRef<HTMLDivElement>(null);

  const activePdfDocId = useVelStore((s) => s.activePdfDocId);
  const globalMargin = useVelStore((s) => s.pdfMarginPx);
  const sensitivity = useVelStore((s) => s.workspaceSettings.wheelZoomSensitivity) as
    string | undefined;
  const clipMode = useVelStore((s) => s.activeTool === "clip");
  const linkMode = useVelStore((s) => s.pdfLinkMode === "link");
  const panTool = useVelStore((s) => s.activeTool === "pan");
  const drafting = useVelStore((s) => !!links && s.linkingDraft?.workspaceId === links.workspaceId);
  const reboxTarget = useVelStore((s) => s.reboxingLink?.targetId);
  const pinnedScratch = useVelStore((s) =>
    s.activePdfDocId === docId ? s.scratchpadPinnedPageId : null,
  );
  const touchBoxes = useVelStore((s) => {
    // The settings carry the stylus record into the store once it is loaded.
    const stylus = (s as { stylusSettings?: Partial<StylusSettings> }).stylusSettings;
    return stylus?.palmRejection === false && stylus.allowMouseAndTouchDraw === true;
  });
  const base = useVelStore((s) => {
    const layers = (s.documents.find((d) => d.id === docId)?.layers ?? s.layers) as readonly {
      id: string;
      visible?: boolean;
      opacity?: number;
    }[];
    const layer = layers.find((l) => l.id === "base");
    return `${layer?.visible !== false}|${layer?.opacity ?? 1}`;
  });
  const baseVisible = base.startsWith("true");
  const baseOpacity = Number(base.split("|")[1]);
  const isActive = activePdfDocId === docId;

  const zoom = clampZoom(props.zoom ?? 1);
  const margin = clampDocxMargin(props.readingState?.marginPx ?? globalMargin);
  const geometry = useMemo(() => docxGeometry(zoom, margin), [zoom, margin]);
  const layout = useMemo(() => docxLayout(count, zoom, margin), [count, zoom, margin]);
  const geometryRef = useLatest(geometry);
  const layoutRef = useLatest(layout);

  const [view, setView] = useState<View>({ top: 0, left: 0, width: 0, height: 0 });
  const readView = useCallback((): View => {
    const el = scrollRef.current;
    if (!el) return { top: 0, left: 0, width: 0, height: 0 };
    return {
      top: el.scrollTop,
      left: el.scrollLeft,
      width: el.clientWidth,
      height: el.clientHeight,
    };
  }, []);

  const [current, setCurrent] = useState(1);
  const currentRef = useLatest(current);
  useDocxFollow({ scrollRef, docId, focused, geometry, zoom, pageCount: count, view });
  const panning = useRef(false);
  const { flushSave, scheduleSave } = useReadingSave(props.onReadingStateChange);

  const recompute = useCallback(
    (save: boolean) => {
      const v = readView();
      setView(v);
      if (v.height === 0) return;
      const page = docxCurrentPage(geometryRef.current, count, v.top, v.height);
      setCurrent(page);
      if (save) scheduleSave(docxReadingAt(geometryRef.current, page, v.top, v.left));
    },
    [readView, geometryRef, count, scheduleSave],
  );
  const frameScheduled = useRef(false);
  const onScroll = useCallback(() => {
    if (frameScheduled.current) return;
    frameScheduled.current = true;
    requestAnimationFrame(() => {
      frameScheduled.current = false;
      recompute(!panning.current);
    });
  }, [recompute]);
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => recompute(false));
    observer.observe(el);
    return () => observer.disconnect();
  }, [recompute]);

  const setScroll = useCallback((top: number, left?: number) => {
    const el = scrollRef.current;
    if (!el) return;
    el.scrollTop = top;
    if (left !== undefined) el.scrollLeft = left;
  }, []);

  // ---- restore, then anchored zooms ----
  const restored = useRef(false);
  const jumpAtMount = useRef(useVelStore.getState().pdfJumpRequest?.docId === docId);
  const pendingAnchor = useRef<{
    page: number;
    y: number;
    x: number;
    sx: number;
    sy: number;
  } | null>(null);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    if (!restored.current) {
      restored.current = true;
      if (!jumpAtMount.current) {
        const at = docxRestoredScroll(geometry, count, props.readingState);
        setScroll(at.top, at.left);
        setCurrent(at.page);
      }
    } else if (pendingAnchor.current) {
      const a = pendingAnchor.current;
      pendingAnchor.current = null;
      const frame = layout.frames[a.page - 1];
      if (frame) {
        const left = frameLeft(layout, frame, el.clientWidth) + layout.scaledMargin;
        setScroll(frame.top + a.y * zoom - a.sy, left + a.x * zoom - a.sx);
      }
    }
    recompute(false);
    // The saved place is read once, at the first layout.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layout, geometry]);

  const setZoomRef = useLatest(props.setZoom);
  const zoomTo = useCallback(
    (next: number, point?: { x: number; y: number }) => {
      const el = scrollRef.current;
      const l = layoutRef.current;
      const g = geometryRef.current;
      if (!el) return;
      const sx = point?.x ?? el.clientWidth / 2;
      const sy = point?.y ?? Math.min(140, el.clientHeight / 2);
      const y = el.scrollTop + sy;
      const page = Math.min(count, Math.max(1, Math.floor(y / g.step) + 1));
      const frame = l.frames[page - 1];
      if (!frame) return;
      const left = frameLeft(l, frame, el.clientWidth) + l.scaledMargin;
      pendingAnchor.current = {
        page,
        y: (y - frame.top) / l.zoom,
        x: (el.scrollLeft + sx - left) / l.zoom,
        sx,
        sy,
      };
      setZoomRef.current?.(clampZoom(next));
    },
    [count, layoutRef, geometryRef, setZoomRef],
  );
  const zoomBy = useCallback(
    (factor: number, point: { x: number; y: number }) =>
      zoomTo(layoutRef.current.zoom * factor, point),
    [zoomTo, layoutRef],
  );
  useWheelZoom(scrollRef, sensitivity, zoomBy);
  const fit = useCallback(
    () => zoomTo(docxFitZoom(scrollRef.current?.clientWidth ?? 0, margin)),
    [zoomTo, margin],
  );
  useEffect(() => {
    const register = props.registerFit;
    register?.(fit);
    return () => register?.(null);
  }, [props.registerFit, fit]);

  const pan = usePanGesture(scrollRef, panTool, panning, () => recompute(true));
  const onPan = useCallback((dx: number, dy: number) => {
    scrollRef.current?.scrollBy({ left: -dx, top: -dy });
  }, []);

  // ---- the current page and the store ----
  useEffect(() => {
    if (focused && !isActive) useVelStore.getState().setActivePdf(source.name, docId, count);
  }, [focused, isActive, source.name, docId, count]);
  const onPageCount = useLatest(props.onPageCount);
  useEffect(() => {
    onPageCount.current?.(count);
    if (focused && isActive) useVelStore.getState().setPdfPageCount(count);
  }, [onPageCount, count, focused, isActive]);
  const onPageChange = useLatest(props.onPageChange);
  useEffect(() => {
    onPageChange.current?.(current);
    if (focused && isActive && !panning.current) {
      useVelStore.getState().setPdfCurrentPage(current);
      interaction.setActiveTarget(docxPageTarget(docId, current));
    }
  }, [current, focused, isActive, interaction, docId, onPageChange]);
  const activate = useCallback(
    (page: number) => {
      if (page !== currentRef.current) flushSave();
      setCurrent(page);
    },
    [currentRef, flushSave],
  );

  // ---- jumps ----
  const jump = useVelStore((s) => s.pdfJumpRequest);
  const paneId = props.paneId;
  useEffect(() => {
    if (!jump) return;
    if (jump.paneId !== undefined && jump.paneId !== paneId) return;
    if (jump.docId !== undefined ? jump.docId !== docId : !(focused && isActive)) return;
    const atMount = jumpAtMount.current;
    jumpAtMount.current = false;
    useVelStore.getState().clearPdfJumpRequest(jump.nonce);
    const el = scrollRef.current;
    if (!el || count === 0) return;
    const page = Math.min(count, Math.max(1, Math.trunc(jump.page) || 1));
    const top = docxPageTop(geometryRef.current, page);
    const box = jump.bbox as BoxInPage | undefined;
    const hasBox = box && [box.minX, box.minY, box.maxX, box.maxY].every((v) => Number.isFinite(v));
    const l = layoutRef.current;
    const frame = l.frames[page - 1]!;
    const to = hasBox
      ? {
          top: Math.max(0, top + ((box.minY + box.maxY) * l.zoom) / 2 - el.clientHeight / 2),
          left: Math.max(
            0,
            frameLeft(l, frame, el.clientWidth) +
              l.scaledMargin +
              ((box.minX + box.maxX) * l.zoom) / 2 -
              el.clientWidth / 2,
          ),
        }
      : { top: Math.max(0, top - DOCX_HALF_GAP), left: el.scrollLeft };
    const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    el.scrollTo({ ...to, behavior: hasBox && !atMount && !reduced ? "smooth" : "auto" });
    setCurrent(page);
  }, [jump, paneId, docId, focused, isActive, count, geometryRef, layoutRef]);

  // ---- clips and link regions ----
  const resolveClipTarget = useLatest(props.resolveClipTarget);
  const onBox = useCallback(
    (page: number, box: BoxInPage, mode: Exclude<OverlayMode, null>) => {
      const store = useVelStore.getState();
      const target = docxPageTarget(docId, page);
      if (mode === "rebox") {
        if (store.commitSpatialLinkRebox(target, box)) interaction.notify(REBOX_DONE);
        return;
      }
      if (mode === "link") {
        links?.linkRegion(
          { docId, targetId: target, kind: "pdf-region", bbox: box, pageNumber: page },
          `${source.name} · P.${page}`,
        );
        return;
      }
      const html = pages[page - 1];
      if (html === undefined) return;
      const rect = {
        x: box.minX,
        y: box.minY,
        width: box.maxX - box.minX,
        height: box.maxY - box.minY,
      };
      void import("../model/docxRender")
        .then((m) => m.captureDocxRegion(html, rect))
        .then(
          (picture) => {
            if (!picture || !scrollRef.current) return;
            const now = useVelStore.getState();
            const targetId =
              resolveClipTarget.current?.(docId, page) ??
              scratchPageTarget(docId, pinnedScratch ?? page);
            const onTarget = now.clipsByTarget[targetId]?.length ?? 0;
            const place = clipPlacement(box, onTarget, interaction.getCanvasCenter(targetId));
            const ok = now.addClipCard({
              id: newId(),
              targetId,
              sourceDocId: docId,
              sourcePage: page,
              sourceRect: { ...box },
              imageDataUrl: picture.dataUrl,
              ...place,
              createdAt: Date.now(),
            });
            if (!ok) interaction.notify(DOCX_CLIP_REFUSED);
          },
          () => interaction.notify(DOCX_CLIP_FAILED),
        );
    },
    [docId, interaction, links, source.name, pages, resolveClipTarget, pinnedScratch],
  );
  const onClipSource = useLatest(props.onClipSource);
  const openClipSource = useCallback(
    (source: string, page: number) => {
      if (source === docId) useVelStore.getState().requestPdfJump(page, undefined, docId);
      else onClipSource.current?.(source, page);
    },
    [docId, onClipSource],
  );
  const overlayFor = (page: number): OverlayMode => {
    if (!baseVisible || readOnly) return null;
    if (reboxTarget === docxPageTarget(docId, page)) return "rebox";
    if (drafting || (clipMode && linkMode)) return links ? "link" : null;
    return clipMode && isActive ? "clip" : null;
  };

  // ---- frames ----
  const mounted: number[] = [];
  if (count > 0 && view.height > 0) {
    const { from, to } = docxMountedPages(geometry, count, view.top, view.height);
    for (let p = from; p <= to; p++) mounted.push(p);
  } else if (count > 0) mounted.push(1);

  return (
    <div
      className="docx-workspace"
      data-docx-doc-id={docId}
      data-focused={focused ? "true" : "false"}
    >
      <div
        ref={scrollRef}
        className="docx-viewport"
        tabIndex={0}
        aria-label={`${source.name} 页面`}
        data-pan-ready={pan.panReady ? "true" : undefined}
        onScroll={onScroll}
        {...pan.handlers}
      >
        <div
          className="docx-scroll-sizer"
          style={{ width: Math.max(layout.width, view.width), height: layout.height }}
        >
          {mounted.map((page) => {
            const frame = layout.frames[page - 1]!;
            return (
              <DocxPageFrame
                key={page}
                docId={docId}
                page={page}
                html={pages[page - 1]!}
                top={frame.top}
                left={frameLeft(layout, frame, view.width)}
                width={frame.width}
                height={frame.height}
                zoom={zoom}
                margin={margin}
                current={page === current}
                readOnly={readOnly}
                {...(paneId !== undefined ? { paneId } : {})}
                baseVisible={baseVisible}
                baseOpacity={baseOpacity}
                overlay={overlayFor(page)}
                touchBoxes={touchBoxes}
                onActivate={activate}
                onPan={onPan}
                onOpenClipSource={openClipSource}
                onBox={onBox}
              />
            );
          })}
        </div>
      </div>
      <div className="docx-status-pill" role="status">
        {`第 ${current} / ${count} 页 · ${Math.round(zoom * 100)}%`}
      </div>
    </div>
  );
}

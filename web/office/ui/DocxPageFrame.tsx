// One DOCX page on screen: the page drawn in a shadow root with the page
// stylesheet alone, the writing margin, the drawing surface over both, the
// link badges, and the overlay that cuts clips and marks link regions.
import { memo, useLayoutEffect, useMemo, useRef, useState } from "react";
import { InfiniteCanvas } from "../../canvas/ui/InfiniteCanvas";
import { docxPageTarget } from "../../core/targetId";
import { LinkBadges } from "../../workspace/ui/LinkBadges";
import {
  DOCX_CONTENT_STYLES,
  DOCX_PAGE_CLASS,
  DOCX_PAGE_HEIGHT,
  DOCX_PAGE_WIDTH,
} from "../model/docxPage";
import { MIN_DRAG_PX } from "../../pdf/model/frameRules";
import type { BoxInPage } from "../../pdf/model/readerLayout";

export type OverlayMode = "clip" | "link" | "rebox" | null;

export interface DocxPageFrameProps {
  readonly docId: string;
  readonly page: number;
  readonly html: string;
  readonly top: number;
  readonly left: number;
  readonly width: number;
  readonly height: number;
  readonly zoom: number;
  readonly margin: number;
  readonly current: boolean;
  readonly readOnly: boolean;
  readonly paneId?: string;
  readonly baseVisible: boolean;
  readonly baseOpacity: number;
  readonly overlay: OverlayMode;
  /** Whether a touch may draw a box (palm rejection off and touch drawing allowed). */
  readonly touchBoxes: boolean;
  readonly onActivate: (page: number) => void;
  readonly onPan: (dx: number, dy: number) => void;
  /** Opens the source page of a clip on this page's surface. */
  readonly onOpenClipSource: (docId: string, page: number) => void;
  readonly onBox: (page: number, box: BoxInPage, mode: Exclude<OverlayMode, null>) => void;
}

/** The page's HTML in its own shadow root: the app's base styles never reach it. */
function PageSheet({ html }: { html: string }) {
  const host = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    const root = el.shadowRoot ?? el.attachShadow({ mode: "open" });
    root.innerHTML =
      `<style>${DOCX_CONTENT_STYLES}</style>` +
      `<div class="${DOCX_PAGE_CLASS}" style="height:${DOCX_PAGE_HEIGHT}px;overflow:hidden">${html}</div>`;
  }, [html]);
  return <div ref={host} className="docx-page-sheet-host" />;
}

interface Drag {
  readonly x0: number;
  readonly y0: number;
  readonly x1: number;
  readonly y1: number;
}

function DocxPageFrameView(props: DocxPageFrameProps) {
  const { docId, page, zoom, margin, overlay } = props;
  const target = docxPageTarget(docId, page);
  const scaledMargin = margin * zoom;
  const pageWidth = DOCX_PAGE_WIDTH * zoom;
  const pageHeight = DOCX_PAGE_HEIGHT * zoom;
  const camera = useMemo(() => ({ x: scaledMargin, y: 0, zoom }), [scaledMargin, zoom]);
  const [drag, setDrag] = useState<Drag | null>(null);

  const point = (e: React.PointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    return {
      x: Math.min(r.width, Math.max(0, e.clientX - r.left)),
      y: Math.min(r.height, Math.max(0, e.clientY - r.top)),
    };
  };
  const finish = (d: Drag) => {
    const w = Math.abs(d.x1 - d.x0);
    const h = Math.abs(d.y1 - d.y0);
    // Unlike the PDF reader, a tap marks nothing here.
    if (w < MIN_DRAG_PX || h < MIN_DRAG_PX || !overlay) return;
    props.onBox(
      page,
      {
        minX: Math.min(d.x0, d.x1) / zoom,
        minY: Math.min(d.y0, d.y1) / zoom,
        maxX: Math.max(d.x0, d.x1) / zoom,
        maxY: Math.max(d.y0, d.y1) / zoom,
      },
      overlay,
    );
  };

  return (
    <div
      className="docx-page-frame"
      role="group"
      aria-label={`第 ${page} 页`}
      data-page={page}
      data-docx-doc-id={docId}
      data-active={props.current ? "true" : "false"}
      style={{ top: props.top, left: props.left, width: props.width, height: props.height }}
      onPointerDownCapture={() => props.onActivate(page)}
    >
      <div
        className="docx-page-sheet"
        style={{
          left: scaledMargin,
          width: pageWidth,
          height: pageHeight,
          opacity: props.baseOpacity,
          visibility: props.baseVisible ? "visible" : "hidden",
        }}
      >
        <div style={{ transform: `scale(${zoom})`, transformOrigin: "0 0" }}>
          <PageSheet html={props.html} />
        </div>
      </div>
      <div className="docx-surface-layer">
        <InfiniteCanvas
          targetId={target}
          zoom={zoom}
          page={{ minX: 0, minY: 0, maxX: DOCX_PAGE_WIDTH, maxY: DOCX_PAGE_HEIGHT }}
          finiteOrigin={{ x: scaledMargin, y: 0 }}
          onPan={props.onPan}
          onOpenClipSource={props.onOpenClipSource}
          readOnly={props.readOnly}
          {...(props.paneId ? { paneId: props.paneId } : {})}
        />
      </div>
      <LinkBadges
        targetId={target}
        paneId={props.paneId ?? ""}
        camera={camera}
        width={props.width}
        height={props.height}
        pageMargin={scaledMargin}
        editable={!props.readOnly}
      />
      {overlay ? (
        <div
          className={`docx-clip-overlay${overlay === "clip" ? "" : " is-link"}`}
          data-overlay={overlay}
          style={{ left: scaledMargin, width: pageWidth, height: pageHeight }}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            if (e.pointerType === "touch" && !props.touchBoxes) return;
            e.preventDefault();
            e.stopPropagation();
            e.currentTarget.setPointerCapture(e.pointerId);
            const p = point(e);
            setDrag({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
          }}
          onPointerMove={(e) => {
            if (!drag) return;
            const p = point(e);
            setDrag({ ...drag, x1: p.x, y1: p.y });
          }}
          onPointerUp={(e) => {
            if (!drag) return;
            const p = point(e);
            setDrag(null);
            finish({ ...drag, x1: p.x, y1: p.y });
          }}
          onPointerCancel={() => setDrag(null)}
        >
          {drag ? (
            <div
              className="docx-clip-box"
              style={{
                left: Math.min(drag.x0, drag.x1),
                top: Math.min(drag.y0, drag.y1),
                width: Math.abs(drag.x1 - drag.x0),
                height: Math.abs(drag.y1 - drag.y0),
              }}
            />
          ) : null}
        </div>
      ) : null}
      <div className="docx-page-label" style={{ left: scaledMargin }}>
        {`P.${page}`}
      </div>
    </div>
  );
}

export const DocxPageFrame = memo(DocxPageFrameView);

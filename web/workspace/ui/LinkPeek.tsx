// The hover card of a link's other end: what lies there (a picture of the
// region, a document's cover) and a button that jumps to it. Badges and the
// references list call it up through `usePeekHover`, which holds the show and
// hide delays so that the pointer can travel from the trigger into the card.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import {
  ArrowRight,
  FileText,
  FileType,
  Globe,
  Image,
  NotebookPen,
  PenLine,
  Video,
  type LucideIcon,
} from "lucide-react";
import { captureRegionPreview, regionHasContent } from "../../store/regionCapture";
import type { LinkAnchor as StoredAnchor } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import { placeBeside, placePopover, type Box, type Place } from "../model/popoverPlacement";
import { asAnchor } from "./workspaceLinks";
import "./linkPeek.css";

export const PEEK_SHOW_MS = 220;
export const PEEK_HIDE_MS = 160;
const PEEK_WIDTH = 300;
const UNMEASURED_HEIGHT = 190;

export interface PeekRequest {
  readonly anchor: StoredAnchor;
  readonly label: string;
  readonly trigger: Box;
  /** Beside the trigger (a list row) rather than under it (a badge). */
  readonly beside?: boolean;
  readonly jump: () => void;
}

type Timer = ReturnType<typeof setTimeout> | null;

/** The card's delays: shown a while after the pointer enters, hidden a while after it leaves. */
export function usePeekHover() {
  const [peek, setPeek] = useState<PeekRequest | null>(null);
  const showTimer = useRef<Timer>(null);
  const hideTimer = useRef<Timer>(null);
  const stop = (timer: { current: Timer }) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const enter = useCallback((request: () => PeekRequest | null) => {
    stop(hideTimer);
    stop(showTimer);
    showTimer.current = setTimeout(() => setPeek(request()), PEEK_SHOW_MS);
  }, []);
  const leave = useCallback(() => {
    stop(showTimer);
    stop(hideTimer);
    hideTimer.current = setTimeout(() => setPeek(null), PEEK_HIDE_MS);
  }, []);
  const hold = useCallback(() => stop(hideTimer), []);
  const close = useCallback(() => {
    stop(showTimer);
    stop(hideTimer);
    setPeek(null);
  }, []);
  useEffect(
    () => () => {
      stop(showTimer);
      stop(hideTimer);
    },
    [],
  );
  return { peek, enter, leave, hold, close };
}

export type PeekHover = ReturnType<typeof usePeekHover>;

function KindIcon({ anchor }: { anchor: StoredAnchor }) {
  const Icon: LucideIcon =
    anchor.kind === "video-timestamp"
      ? Video
      : anchor.kind === "web-anchor"
        ? Globe
        : anchor.kind === "image-region"
          ? Image
          : anchor.kind === "document" || anchor.targetId.startsWith("pdf-page:")
            ? FileText
            : anchor.targetId.startsWith("docx-page:")
              ? FileType
              : anchor.targetId.startsWith("pdf-scratch-page:")
                ? NotebookPen
                : PenLine;
  return <Icon size={14} aria-hidden="true" />;
}

type Body =
  | { readonly state: "none" }
  | { readonly state: "loading" }
  | { readonly state: "empty" }
  | { readonly state: "picture"; readonly url: string; readonly cover?: boolean };

/** What the card shows of the anchor, made again when its surface, kind or box changes. */
function usePeekBody(anchor: StoredAnchor): Body {
  const documents = useVelStore((s) => s.documents);
  const { minX, minY, maxX, maxY } = asAnchor(anchor).bbox;
  const { targetId, docId, kind } = anchor;
  // Documents show their cover; video, web and image anchors are resources, not regions.
  const capturable = kind !== "document" && anchor.resourceId === undefined;
  const request = useMemo(
    () => ({ targetId, ...(docId ? { docId } : {}), bbox: { minX, minY, maxX, maxY } }),
    [targetId, docId, minX, minY, maxX, maxY],
  );
  const state = useVelStore.getState();
  const hasContent =
    capturable && regionHasContent(request, { collections: state, documents: state.documents });
  const [made, setMade] = useState<{ request: object; url: string | null } | null>(null);
  useEffect(() => {
    if (!hasContent) return;
    let live = true;
    const now = useVelStore.getState();
    void captureRegionPreview(request, { collections: now, documents: now.documents }).then(
      (picture) => live && setMade({ request, url: picture?.dataUrl ?? null }),
    );
    return () => {
      live = false;
    };
  }, [request, hasContent]);
  if (kind === "document") {
    const cover = documents.find((d) => d.id === docId)?.coverDataUrl;
    return typeof cover === "string" && cover
      ? { state: "picture", url: cover, cover: true }
      : { state: "none" };
  }
  if (!capturable) return { state: "none" };
  if (!hasContent) return { state: "empty" };
  if (made?.request !== request) return { state: "loading" };
  return made.url ? { state: "picture", url: made.url } : { state: "empty" };
}

/** The card the hover controller holds, when it holds one. */
export function LinkPeek({ hover }: { hover: PeekHover }) {
  return hover.peek ? <PeekCard request={hover.peek} hover={hover} /> : null;
}

function PeekCard({ request, hover }: { request: PeekRequest; hover: PeekHover }) {
  const { anchor, label, trigger, beside, jump } = request;
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Place | null>(null);
  const body = usePeekBody(anchor);

  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => {
      const size = {
        width: element.offsetWidth || PEEK_WIDTH,
        height: element.offsetHeight || UNMEASURED_HEIGHT,
      };
      const view = { width: window.innerWidth, height: window.innerHeight };
      setPlace((beside ? placeBeside : placePopover)(trigger, size, view));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [trigger, beside]);

  const { close } = hover;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [close]);

  return createPortal(
    <div
      ref={ref}
      role="dialog"
      aria-label={`关联预览 ${label}`}
      className="spatial-link-hover-peek lg-popover-glass"
      data-spatial-link-peek={anchor.targetId}
      style={{
        left: place?.left ?? 0,
        top: place?.top ?? 0,
        visibility: place ? "visible" : "hidden",
      }}
      // The pointer came into the card: it stays.
      onPointerEnter={hover.hold}
      onPointerLeave={hover.leave}
      // The card sits over a canvas in the React tree: a press on it is not the canvas's.
      onPointerDown={(event) => event.stopPropagation()}
    >
      <div className="spatial-peek-header">
        <KindIcon anchor={anchor} />
        <span className="spatial-peek-label">{label}</span>
        <button type="button" className="spatial-peek-jump" onClick={jump}>
          点击跳转 <ArrowRight size={12} aria-hidden="true" />
        </button>
      </div>
      {body.state === "loading" ? (
        <div className="spatial-peek-shimmer" role="status">
          正在生成预览
        </div>
      ) : body.state === "empty" ? (
        <div className="spatial-peek-empty">此区域暂无内容 · {label}</div>
      ) : body.state === "picture" ? (
        <img
          className="spatial-peek-preview"
          src={body.url}
          alt={label}
          {...(body.cover ? { width: 160, height: 120 } : {})}
        />
      ) : null}
    </div>,
    document.body,
  );
}

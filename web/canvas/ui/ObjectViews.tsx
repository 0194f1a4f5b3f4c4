// Images, PDF clips and document cards on the canvas: each a box in its
// object world that a press drags while the object is interactive.
import { useState } from "react";
import { FileText } from "lucide-react";
import {
  docRefPreviewHeight,
  type CanvasImage,
  type ClipCard,
  type DocRefCard,
} from "../../core/boardContent";
import { useBlobImageUrl } from "../../store/useBlobImageUrl";
import { boxTransform, docRefTitle, type DragMode } from "../model/objectLayer";
import { startObjectDrag } from "../model/objectDrag";

type Patch = Readonly<Record<string, unknown>>;

interface BoxViewProps<T> {
  readonly item: T;
  readonly zoom: number;
  readonly opacity: number;
  readonly selected: boolean;
  readonly interactive: boolean;
  readonly onUpdate: (id: string, patch: Patch) => void;
}

function useBoxDrag<T extends CanvasImage | ClipCard | DocRefCard>(props: BoxViewProps<T>) {
  const [preview, setPreview] = useState<Record<string, number> | undefined>(undefined);
  const drag = (e: React.PointerEvent, mode: DragMode) => {
    if (!props.interactive) return;
    startObjectDrag(e.nativeEvent, e.currentTarget, {
      item: props.item,
      mode,
      zoom: props.zoom,
      onPreview: setPreview,
      onCommit: (patch) => props.onUpdate(props.item.id, patch),
    });
  };
  const shown = (preview ? { ...props.item, ...preview } : props.item) as T;
  const style: React.CSSProperties = {
    width: shown.width,
    height: shown.height,
    transform: boxTransform(shown),
    opacity: props.opacity,
    pointerEvents: props.interactive ? "auto" : "none",
  };
  const data = {
    "data-selected": props.selected || undefined,
    "data-interactive": props.interactive || undefined,
  };
  return { drag, shown, style, data };
}

function PictureStatus(props: { status: string; loading: string; onRetry: () => void }) {
  if (props.status === "loading") return <div className="vel-object-status">{props.loading}</div>;
  return (
    <button
      type="button"
      className="vel-object-status is-error"
      onPointerDown={(e) => e.stopPropagation()}
      onClick={props.onRetry}
    >
      加载失败 · 点击重试
    </button>
  );
}

export function ImageView(props: BoxViewProps<CanvasImage>) {
  const { drag, shown, style, data } = useBoxDrag(props);
  const picture = useBlobImageUrl(props.item);
  const crop = shown.crop;
  const cropStyle: React.CSSProperties | undefined =
    crop && crop.width > 0 && crop.height > 0
      ? {
          position: "absolute",
          width: `${100 / crop.width}%`,
          height: `${100 / crop.height}%`,
          left: `${(-100 * crop.x) / crop.width}%`,
          top: `${(-100 * crop.y) / crop.height}%`,
          maxWidth: "none",
        }
      : undefined;
  return (
    <div
      className="vel-object vel-image"
      data-image-id={props.item.id}
      {...data}
      style={style}
      onPointerDown={(e) => drag(e, "move")}
    >
      {picture.url ? (
        <img
          src={picture.url}
          alt="画布图片"
          draggable={false}
          className="vel-image-picture"
          style={cropStyle ?? { width: "100%", height: "100%" }}
        />
      ) : (
        <PictureStatus status={picture.status} loading="正在加载图片…" onRetry={picture.retry} />
      )}
    </div>
  );
}

export function ClipView(
  props: BoxViewProps<ClipCard> & {
    readonly onOpenSource?: (docId: string, page: number) => void;
  },
) {
  const { drag, style, data } = useBoxDrag(props);
  const clip = props.item;
  const picture = useBlobImageUrl(clip);
  return (
    <div className="vel-object vel-clip" data-clip-id={clip.id} {...data} style={style}>
      <div className="vel-clip-picture" onPointerDown={(e) => drag(e, "move")}>
        {picture.url ? (
          <img src={picture.url} alt={`第 ${clip.sourcePage} 页摘录`} draggable={false} />
        ) : (
          <PictureStatus status={picture.status} loading="正在加载摘录…" onRetry={picture.retry} />
        )}
      </div>
      <button
        type="button"
        className="vel-clip-page"
        title={`返回第 ${clip.sourcePage} 页`}
        disabled={!props.onOpenSource || !clip.sourceDocId}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={() => props.onOpenSource?.(clip.sourceDocId, clip.sourcePage)}
      >
        P.{clip.sourcePage}
      </button>
    </div>
  );
}

export interface CardDocument {
  readonly id: string;
  readonly title: string;
  readonly trashedAt?: number | null;
  readonly coverDataUrl?: unknown;
}

export function DocRefCardView(
  props: BoxViewProps<DocRefCard> & {
    readonly documents: readonly CardDocument[];
    readonly canOpen: boolean;
    readonly onOpen: (card: DocRefCard) => void;
  },
) {
  const { drag, shown, style, data } = useBoxDrag(props);
  const card = props.item;
  const { title, available } = docRefTitle(card, props.documents);
  const doc = available ? props.documents.find((d) => d.id === card.docId) : undefined;
  const cover = typeof doc?.coverDataUrl === "string" ? doc.coverDataUrl : undefined;
  const previewHeight = docRefPreviewHeight(shown.height, shown.previewHeight);
  return (
    <div
      className="vel-object vel-material-l1 vel-doc-ref"
      data-doc-ref-id={card.id}
      {...data}
      style={style}
    >
      <div className="vel-doc-ref-title" style={{ height: 28 }}>
        {available && props.canOpen ? (
          <button
            type="button"
            aria-label={`打开 ${title}`}
            style={{ pointerEvents: "auto" }}
            onPointerDown={(e) => e.stopPropagation()}
            onClick={() => props.onOpen(card)}
          >
            {title}
          </button>
        ) : (
          <span>{title}</span>
        )}
      </div>
      <div
        className="vel-doc-ref-preview"
        style={{ height: previewHeight, pointerEvents: props.interactive ? "auto" : "none" }}
        onPointerDown={(e) => drag(e, "move")}
      >
        {cover ? (
          <img
            src={cover}
            alt=""
            draggable={false}
            style={{ objectFit: card.previewMode === "fit" ? "contain" : "cover" }}
          />
        ) : (
          <FileText aria-hidden="true" className="vel-doc-ref-icon" />
        )}
        {props.interactive ? (
          <div
            className="vel-doc-ref-preview-grip"
            title="拖动调节预览高度"
            aria-label="调节预览高度"
            role="separator"
            onPointerDown={(e) => drag(e, "resize-preview")}
          />
        ) : null}
      </div>
    </div>
  );
}

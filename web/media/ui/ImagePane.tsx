// The workspace's `image` pane: the picture with pan and zoom, light marks
// drawn on it (handwriting, highlights, pins) and regions linked to cards on
// a canvas. Marks are stored on the resource, with undo.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  Crop,
  Hand,
  Highlighter,
  MapPin,
  Maximize,
  PenLine,
  Undo2,
  ZoomIn,
  ZoomOut,
  type LucideIcon,
} from "lucide-react";
import { newId } from "../../core/ids";
import { addResourceCard } from "../../canvas/ui/docRefActions";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { useAnchorReceiver } from "../../canvas/ui/useAnchorReceiver";
import { useVelStore } from "../../store/useVelStore";
import type { PaneProps } from "../../workspace/ui/paneRegistry";
import type { ImageAnnotation } from "../../workspace/model/types";
import {
  boxOf,
  fitTransform,
  toFraction,
  wheelFactor,
  zoomAbout,
  ZOOM_STEP,
  WHOLE_IMAGE,
  type FractionBox,
  type Size,
  type ViewTransform,
} from "../model/imageView";
import { loadImageBlob } from "../model/mediaBlobs";
import "./media.css";

export const IMAGE_LOAD_FAILED = "无法读取图片，请检查同步连接";
export const IMAGE_DECODE_FAILED = "无法解码此图片";
export const REGION_LINKED = "已将选区链接添加到画布";
export const REGION_LINK_FAILED = "无法添加选区链接";
export const ANNOTATION_SAVE_FAILED = "无法保存标注";
const FEEDBACK_MS = 3_000;
const PULSE_MS = 1_800;

type Tool = "pan" | "vel" | "highlight" | "pin" | "region";
type Point = { x: number; y: number };

const TOOLS: readonly { tool: Tool; label: string; icon: LucideIcon }[] = [
  { tool: "pan", label: "拖动画面", icon: Hand },
  { tool: "vel", label: "手写标注", icon: PenLine },
  { tool: "highlight", label: "高亮区域", icon: Highlighter },
  { tool: "pin", label: "添加图钉", icon: MapPin },
  { tool: "region", label: "框选并链接到画布", icon: Crop },
];

type Loaded =
  { state: "loading" } | { state: "failed"; message: string } | { state: "ready"; url: string };
type KeyedLoad = Loaded & { readonly key: string };

function useImageUrl(workspaceId: string, resource: PaneProps["resource"], attempt: number) {
  const [loaded, setLoaded] = useState<KeyedLoad>({ key: "", state: "loading" });
  const blobId = resource?.blobId;
  const key = `${workspaceId}:${resource?.id}:${blobId}:${attempt}`;
  useEffect(() => {
    if (!resource) return;
    const controller = new AbortController();
    let url: string | undefined;
    const settings = useVelStore.getState().workspaceSettings;
    loadImageBlob(workspaceId, resource, settings, controller.signal).then(
      (blob) => {
        if (controller.signal.aborted) return;
        url = URL.createObjectURL(blob);
        setLoaded({ key, state: "ready", url });
      },
      (error: unknown) => {
        if (controller.signal.aborted) return;
        const own = error instanceof Error && /缺少图片文件|图片未缓存/.test(error.message);
        setLoaded({ key, state: "failed", message: own ? error.message : IMAGE_LOAD_FAILED });
      },
    );
    return () => {
      controller.abort();
      if (url) URL.revokeObjectURL(url);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return loaded.key === key ? loaded : ({ state: "loading" } as Loaded);
}

async function saveAnnotations(
  workspaceId: string,
  resourceId: string,
  change: (list: readonly ImageAnnotation[]) => readonly ImageAnnotation[],
) {
  await useVelStore.getState().updateWorkspace(
    workspaceId,
    (c) => ({
      ...c,
      resources: c.resources.map((r) =>
        r.id === resourceId && r.kind === "image"
          ? { ...r, annotations: change(r.annotations ?? []) }
          : r,
      ),
    }),
    { recordHistory: true },
  );
}

function polyline(points: readonly Point[], natural: Size) {
  return points.map((p) => `${p.x * natural.width},${p.y * natural.height}`).join(" ");
}

function Mark({ mark, natural }: { mark: ImageAnnotation; natural: Size }) {
  const [a, b] = mark.points;
  if (mark.kind === "pin" && a)
    return (
      <circle
        className="image-pin"
        cx={a.x * natural.width}
        cy={a.y * natural.height}
        r={Math.max(natural.width, natural.height) / 80}
      />
    );
  if (mark.kind === "highlight" && a && b) {
    const box = boxOf(a, b) ?? { x: a.x, y: a.y, width: 0, height: 0 };
    return (
      <rect
        className="image-highlight"
        x={box.x * natural.width}
        y={box.y * natural.height}
        width={box.width * natural.width}
        height={box.height * natural.height}
      />
    );
  }
  return <polyline className="image-vel" points={polyline(mark.points, natural)} />;
}

export function ImagePane(props: PaneProps) {
  const { workspaceId, paneId, resource, readOnly } = props;
  const interaction = usePublicCanvasInteraction();
  const [attempt, setAttempt] = useState(0);
  const loaded = useImageUrl(workspaceId, resource, attempt);
  const [natural, setNatural] = useState<Size | null>(null);
  const [decodeFailed, setDecodeFailed] = useState(false);
  const [pane, setPane] = useState<Size>({ width: 0, height: 0 });
  const [manual, setManual] = useState<ViewTransform | null>(null);
  const [focus, setFocus] = useState<FractionBox>(WHOLE_IMAGE);
  const [tool, setTool] = useState<Tool>("pan");
  const [draft, setDraft] = useState<Point[] | null>(null);
  const [pulse, setPulse] = useState<FractionBox | null>(null);
  const [feedback, setFeedback] = useState<string | null>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const dragRef = useRef<{ start: Point; view: ViewTransform } | null>(null);

  useEffect(() => {
    const stage = stageRef.current;
    if (!stage) return;
    const observer = new ResizeObserver(() =>
      setPane({ width: stage.clientWidth, height: stage.clientHeight }),
    );
    observer.observe(stage);
    return () => observer.disconnect();
  }, [loaded.state]);

  useEffect(() => {
    if (!feedback) return;
    const timer = setTimeout(() => setFeedback(null), FEEDBACK_MS);
    return () => clearTimeout(timer);
  }, [feedback]);
  useEffect(() => {
    if (!pulse) return;
    const timer = setTimeout(() => setPulse(null), PULSE_MS);
    return () => clearTimeout(timer);
  }, [pulse]);

  const fitted = natural && pane.width > 0 ? fitTransform(pane, natural, focus) : null;
  const view = manual ?? fitted;
  const fitScale = natural && pane.width > 0 ? fitTransform(pane, natural).scale : 1;

  useAnchorReceiver(workspaceId, paneId, resource?.id, (anchor) => {
    if (anchor.kind !== "image-region") return;
    const b = anchor.bbox as { minX?: unknown; minY?: unknown; maxX?: unknown; maxY?: unknown };
    const nums = [b?.minX, b?.minY, b?.maxX, b?.maxY];
    if (!nums.every((v) => typeof v === "number" && Number.isFinite(v))) return;
    const [minX, minY, maxX, maxY] = nums as number[];
    const box = { x: minX!, y: minY!, width: maxX! - minX!, height: maxY! - minY! };
    setManual(null);
    setFocus(box);
    setPulse(box);
  });

  if (!resource) return null;
  const annotations = resource.annotations ?? [];

  const local = (event: { clientX: number; clientY: number }): Point => {
    const rect = stageRef.current!.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  };
  const zoomTo = (scale: number, point?: Point) => {
    if (!view) return;
    setManual(zoomAbout(view, scale, point ?? { x: pane.width / 2, y: pane.height / 2 }, fitScale));
  };
  const fitWhole = () => {
    setManual(null);
    setFocus(WHOLE_IMAGE);
  };

  const onPointerDown = (event: ReactPointerEvent) => {
    if (!view || !natural || event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    const at = local(event);
    if (tool === "pan" || readOnly) {
      dragRef.current = { start: at, view };
      return;
    }
    setDraft([toFraction(view, natural, at)]);
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    if (!view || !natural) return;
    const at = local(event);
    const drag = dragRef.current;
    if (drag) {
      setManual({
        ...drag.view,
        x: drag.view.x + at.x - drag.start.x,
        y: drag.view.y + at.y - drag.start.y,
      });
      return;
    }
    if (!draft) return;
    const p = toFraction(view, natural, at);
    setDraft(tool === "vel" ? [...draft, p] : [draft[0]!, p]);
  };
  const onPointerUp = async (event: ReactPointerEvent) => {
    dragRef.current = null;
    const points = draft;
    setDraft(null);
    if (!points || !view || !natural) return;
    const end = toFraction(view, natural, local(event));
    const [start] = points;
    if (!start) return;
    if (tool === "region" || tool === "highlight") {
      const box = boxOf(start, end);
      if (!box) return;
      if (tool === "region") {
        try {
          await addResourceCard({
            workspaceId,
            resource,
            anchor: {
              kind: "image-region",
              bbox: { minX: box.x, minY: box.y, maxX: box.x + box.width, maxY: box.y + box.height },
            },
            placement: (targetId) => interaction.getCanvasCenter(targetId),
          });
          setFeedback(REGION_LINKED);
          setPulse(box);
        } catch {
          setFeedback(REGION_LINK_FAILED);
        }
        return;
      }
    }
    const mark: ImageAnnotation = {
      id: newId(),
      kind: tool === "pin" ? "pin" : tool === "highlight" ? "highlight" : "vel",
      points: tool === "pin" ? [end] : tool === "highlight" ? [start, end] : [...points, end],
    };
    await saveAnnotations(workspaceId, resource.id, (list) => [...list, mark]).catch(() =>
      setFeedback(ANNOTATION_SAVE_FAILED),
    );
  };
  const undoMark = () =>
    void saveAnnotations(workspaceId, resource.id, (list) => list.slice(0, -1)).catch(() =>
      setFeedback(ANNOTATION_SAVE_FAILED),
    );

  const percent = view ? Math.round(view.scale * 100) : 100;
  const draftMark: ImageAnnotation | null =
    draft && draft.length
      ? {
          id: "draft",
          kind: tool === "highlight" || tool === "region" ? "highlight" : "vel",
          points: draft,
        }
      : null;
  const shownBox = pulse;

  return (
    <section className="media-pane image-pane" aria-label="图片" data-image-resource={resource.id}>
      <div className="media-pane-bar" role="toolbar" aria-label="图片工具">
        <button
          type="button"
          title="缩小"
          aria-label="缩小"
          onClick={() => zoomTo((view?.scale ?? 1) / ZOOM_STEP)}
        >
          <ZoomOut size={15} aria-hidden="true" />
        </button>
        <button type="button" title="原始大小 (100%)" onClick={() => zoomTo(1)}>
          {percent}%
        </button>
        <button
          type="button"
          title="放大"
          aria-label="放大"
          onClick={() => zoomTo((view?.scale ?? 1) * ZOOM_STEP)}
        >
          <ZoomIn size={15} aria-hidden="true" />
        </button>
        <button type="button" title="适应窗口" aria-label="适应窗口" onClick={fitWhole}>
          <Maximize size={15} aria-hidden="true" />
        </button>
        {readOnly ? null : (
          <>
            <span className="media-pane-gap" />
            {TOOLS.map(({ tool: t, label, icon: Icon }) => (
              <button
                key={t}
                type="button"
                title={label}
                aria-label={label}
                aria-pressed={tool === t}
                onClick={() => setTool(t)}
              >
                <Icon size={15} aria-hidden="true" />
              </button>
            ))}
            <button
              type="button"
              title="撤销标注"
              aria-label="撤销标注"
              disabled={!annotations.length}
              onClick={undoMark}
            >
              <Undo2 size={15} aria-hidden="true" />
            </button>
          </>
        )}
      </div>
      {feedback ? (
        <p className="media-pane-feedback" role="status">
          {feedback}
        </p>
      ) : null}
      {loaded.state === "loading" ? (
        <p className="study-pane-message">正在载入图片…</p>
      ) : loaded.state === "failed" || decodeFailed ? (
        <div className="study-pane-message" role="alert">
          <p>
            {decodeFailed ? IMAGE_DECODE_FAILED : loaded.state === "failed" ? loaded.message : ""}
          </p>
          {decodeFailed ? null : (
            <button type="button" onClick={() => setAttempt((n) => n + 1)}>
              重试
            </button>
          )}
        </div>
      ) : (
        <div
          ref={stageRef}
          className="image-stage"
          data-tool={readOnly ? "pan" : tool}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={(e) => void onPointerUp(e)}
          onPointerCancel={() => {
            dragRef.current = null;
            setDraft(null);
          }}
          onWheel={(event) => {
            if (!view) return;
            zoomTo(view.scale * wheelFactor(event.deltaY, event.deltaMode), local(event));
          }}
        >
          <div
            className="image-layer"
            style={
              view && natural
                ? {
                    width: natural.width,
                    height: natural.height,
                    transform: `translate(${view.x}px, ${view.y}px) scale(${view.scale})`,
                  }
                : { visibility: "hidden" }
            }
          >
            <img
              src={loaded.url}
              alt={resource.label}
              draggable={false}
              onLoad={(e) =>
                setNatural({
                  width: e.currentTarget.naturalWidth,
                  height: e.currentTarget.naturalHeight,
                })
              }
              onError={() => setDecodeFailed(true)}
            />
            {natural ? (
              <svg
                className="image-marks"
                width={natural.width}
                height={natural.height}
                viewBox={`0 0 ${natural.width} ${natural.height}`}
                aria-hidden="true"
              >
                {annotations.map((m) => (
                  <Mark key={m.id} mark={m} natural={natural} />
                ))}
                {draftMark ? <Mark mark={draftMark} natural={natural} /> : null}
                {shownBox ? (
                  <rect
                    className="image-region-pulse"
                    x={shownBox.x * natural.width}
                    y={shownBox.y * natural.height}
                    width={shownBox.width * natural.width}
                    height={shownBox.height * natural.height}
                  />
                ) : null}
              </svg>
            ) : null}
          </div>
        </div>
      )}
    </section>
  );
}

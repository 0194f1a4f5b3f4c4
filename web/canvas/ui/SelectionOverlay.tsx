// The frame of a focused selection: guide lines, the interior the move
// handle answers, eight resize handles and the rotate handle, the read-out
// while transforming, and the floating toolbar with its panels.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  Copy,
  FileOutput,
  FlipHorizontal2,
  FlipVertical2,
  Link2,
  Lock,
  Palette,
  PenLine,
  Scissors,
  Trash2,
  Type,
  Unlock,
  ClipboardCopy,
  Crop,
  Settings2,
  SquareLibrary,
} from "lucide-react";
import { worldToScreen, type Camera } from "../../core/boardContent";
import type { Point } from "../../core/stroke";
import { applyTransform } from "../../core/transform";
import { useVelStore } from "../../store/useVelStore";
import type { ResolvedSelection } from "../editor/selectionHost";
import {
  CORNERS,
  EDGES,
  acrossCanvas,
  screenFrame,
  toolbarLayout,
  transformReadout,
  type TransformPreview,
} from "../model/selectionFrame";
import { isMixedSelection, strokeAndNoteIds } from "../model/selectionRegion";
import { BrushPanel, CardPanel, ColoursPanel, TransferPanel } from "./SelectionPanels";
import "./selectionOverlay.css";

export interface SelectionActions {
  duplicate(): void;
  copy(): void;
  cut(): void;
  remove(): void;
  flip(axis: "horizontal" | "vertical"): void;
  editNote(id: string): void;
  /** A spatial link from the selection, inside a workspace. */
  link?(): void;
  /** Embeds the selection into a block document of the workspace. */
  embed?(): void;
  /** Other documents the selection can go to. */
  documents(): readonly { id: string; title: string; kind: string }[];
  /** Moves or copies the selected records to another document. */
  transfer(docId: string, mode: "move" | "copy"): void;
  /** Starts cropping the one selected image. */
  crop(imageId: string): void;
  /** Previews a brush patch on the selected strokes while a slider is dragged; none ends it. */
  draft(patch: Record<string, unknown> | undefined): void;
}

export interface SelectionOverlayProps {
  readonly targetId: string;
  readonly selection: ResolvedSelection;
  readonly camera: Camera;
  readonly preview: TransformPreview | undefined;
  readonly width: number;
  readonly height: number;
  readonly workspace: boolean;
  readonly actions: SelectionActions;
}

const PANEL_WIDTH = 246;
type Panel = "colours" | "brush" | "transfer" | "card";

function ToolButton(props: {
  title: string;
  label?: string;
  pressed?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="vel-selection-button lg-control"
      title={props.title}
      aria-label={props.label ?? props.title}
      {...(props.pressed !== undefined ? { "aria-pressed": props.pressed } : {})}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function SelectionOverlay(props: SelectionOverlayProps) {
  const { selection, camera, preview, width, height, targetId, actions } = props;
  const store = useVelStore;
  const favourites = store((s) => s.selectionColors);
  const lockWidth = store((s) => s.selectionLockStrokeWidth);
  // A panel belongs to the selection it was opened on.
  const [opened, setOpened] = useState<{ ids: readonly string[]; panel: Panel } | undefined>();
  const panel = opened?.ids === selection.ids ? opened.panel : undefined;
  const setPanel = (next: Panel | undefined) =>
    setOpened(next ? { ids: selection.ids, panel: next } : undefined);
  const [transferMode, setTransferMode] = useState<"move" | "copy">("move");
  const panelRef = useRef<HTMLDivElement>(null);
  const box = selection.box;

  useEffect(() => {
    if (!panel) return;
    const onDown = (e: PointerEvent) => {
      if (!panelRef.current?.contains(e.target as Node)) setOpened(undefined);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpened(undefined);
      }
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [panel]);

  if (!box) return null;
  const project = (p: Point) =>
    worldToScreen(camera, preview ? applyTransform(preview.matrix, p) : p);
  const frame = screenFrame(box, project, camera.zoom);
  const { content } = selection;
  const plain = content.strokes.filter((s) => !s.shape);
  const strokes = content.strokes.length > 0;
  const anchors = selection.ends.length > 0;
  const singleNote = content.notes.length === 1 && selection.ids.length === 1;
  const single =
    selection.ids.length === 1 &&
    (content.notes.length === 1 ||
      content.images.length === 1 ||
      (content.docRefs?.length ?? 0) === 1);
  const mixed = isMixedSelection(content);
  const layout = toolbarLayout({
    canvasWidth: width,
    canvasHeight: height,
    frame,
    keepInkShown: mixed,
    embedShown: props.workspace && actions.embed !== undefined,
    linkShown: props.workspace && actions.link !== undefined,
    cutShown: !anchors,
    strokes,
    plainStrokes: plain.length > 0,
    singleObject: single,
    favourites: favourites.length,
    workspaceCanvas: props.workspace,
  });
  const readout = transformReadout(preview);
  const plainIds = plain.map((s) => s.id);
  const currentColour = plain[0]?.brush.color.toUpperCase();
  const recolour = (color: string) =>
    store.getState().updateSelectedStrokesBrush(targetId, plainIds, { color });
  const toggle = (p: Panel) => setPanel(panel === p ? undefined : p);
  const panelLeft = Math.min(
    Math.max(6, layout.x - PANEL_WIDTH / 2),
    Math.max(6, width - PANEL_WIDTH - 6),
  );
  const below = height - layout.y;
  const upwards = below < 198 && layout.y - 44 > below;
  const [c0, c1, c2, c3] = frame.corners;
  const reach = width + height;

  return (
    <div className="vel-selection-overlay">
      <svg className="vel-selection-svg" width={width} height={height}>
        {frame.edges.map(([a, b], i) => {
          const [p, q] = acrossCanvas(a, b, reach);
          return <line key={i} className="vel-guide-line" x1={p.x} y1={p.y} x2={q.x} y2={q.y} />;
        })}
        <polygon
          className="vel-selection-interior"
          data-vel-handle="move"
          points={[c0, c1, c2, c3].map((p) => `${p.x},${p.y}`).join(" ")}
          onDoubleClick={() => {
            if (singleNote) actions.editNote(content.notes[0]!.id);
          }}
        />
        {selection.ends.map((end) =>
          isBoxLike(end.local.bbox) ? (
            <rect
              key={`${end.side}:${end.link.id}`}
              className="vel-selection-anchor-outline"
              data-selection-anchor={end.link.id}
              {...rectOf(end.local.bbox, project)}
            />
          ) : null,
        )}
        <g className="vel-center-hair">
          {[
            [1, 0],
            [-1, 0],
            [0, 1],
            [0, -1],
          ].map(([dx, dy], i) => (
            <line
              key={i}
              x1={frame.centre.x + dx! * 2.5}
              y1={frame.centre.y + dy! * 2.5}
              x2={frame.centre.x + dx! * 6.5}
              y2={frame.centre.y + dy! * 6.5}
            />
          ))}
        </g>
        <line
          className="vel-rotate-stem"
          x1={frame.stem.x}
          y1={frame.stem.y}
          x2={frame.rotate.x}
          y2={frame.rotate.y}
        />
      </svg>
      {CORNERS.map((id) => (
        <div
          key={id}
          className={`vel-corner-handle vel-corner-${id}`}
          data-vel-handle={id}
          aria-label={`缩放 ${id}`}
          style={at(frame.handles[id])}
        />
      ))}
      {EDGES.map((id) => (
        <div
          key={id}
          className={`vel-edge-handle vel-edge-${id}`}
          data-vel-handle={id}
          style={at(frame.handles[id])}
        />
      ))}
      <div
        className="vel-rotate-handle"
        data-vel-handle="rotate"
        aria-label="旋转"
        style={at(frame.rotate)}
      />
      {readout ? (
        <div
          className="vel-transform-pill"
          style={{ left: frame.rotate.x + 32, top: frame.rotate.y + 10 }}
        >
          {readout}
        </div>
      ) : null}
      {preview ? null : (
        <div
          className={`vel-selection-actions lg-control${layout.wide ? " is-wide" : ""}${layout.below ? " is-below" : ""}`}
          role="toolbar"
          aria-label="选区操作"
          style={{ left: layout.x, top: layout.y }}
        >
          {layout.favouritesShown > 0 ? (
            <div className="vel-selection-swatches" role="group" aria-label="笔迹颜色">
              {favourites.slice(0, layout.favouritesShown).map((color) => (
                <button
                  key={color}
                  type="button"
                  className="vel-selection-swatch"
                  aria-label={`批量改色 ${color}`}
                  aria-pressed={color.toUpperCase() === currentColour}
                  style={{ background: color }}
                  onClick={() => recolour(color)}
                />
              ))}
            </div>
          ) : null}
          {plain.length > 0 ? (
            <ToolButton title="管理常用色" onClick={() => toggle("colours")}>
              <Palette size={16} />
            </ToolButton>
          ) : null}
          {strokes ? (
            <ToolButton
              title={
                lockWidth
                  ? "已锁定线宽（缩放不改粗细）· 点击切换等比缩放"
                  : "等比缩放线宽 · 点击锁定线宽"
              }
              label="锁定线宽"
              pressed={lockWidth}
              onClick={() => store.getState().setSelectionLockStrokeWidth(!lockWidth)}
            >
              {lockWidth ? <Lock size={16} /> : <Unlock size={16} />}
            </ToolButton>
          ) : null}
          {plain.length > 0 ? (
            <ToolButton title="编辑笔迹" onClick={() => toggle("brush")}>
              <PenLine size={16} />
            </ToolButton>
          ) : null}
          {content.images.length === 1 && selection.ids.length === 1 ? (
            <ToolButton title="裁剪图片" onClick={() => actions.crop(content.images[0]!.id)}>
              <Crop size={16} />
            </ToolButton>
          ) : null}
          {(content.docRefs?.length ?? 0) === 1 && selection.ids.length === 1 ? (
            <ToolButton title="文档引用卡设置" onClick={() => toggle("card")}>
              <Settings2 size={16} />
            </ToolButton>
          ) : null}
          {singleNote ? (
            <ToolButton title="编辑文字" onClick={() => actions.editNote(content.notes[0]!.id)}>
              <Type size={16} />
            </ToolButton>
          ) : null}
          {mixed ? (
            <ToolButton
              title="保留笔迹和文字"
              onClick={() =>
                store
                  .getState()
                  .setTargetSelection(targetId, strokeAndNoteIds(content), { recordHistory: false })
              }
            >
              仅笔迹
            </ToolButton>
          ) : null}
          <ToolButton title="复制 (Ctrl+D)" onClick={actions.duplicate}>
            <Copy size={16} />
          </ToolButton>
          <ToolButton title="拷贝 (Ctrl+C)" onClick={actions.copy}>
            <ClipboardCopy size={16} />
          </ToolButton>
          {anchors ? null : (
            <ToolButton title="剪切 (Ctrl+X)" onClick={actions.cut}>
              <Scissors size={16} />
            </ToolButton>
          )}
          {props.workspace && actions.link ? (
            <ToolButton title="关联到任意 PDF 页或画布" label="建立空间关联" onClick={actions.link}>
              <Link2 size={16} /> 关联
            </ToolButton>
          ) : null}
          {props.workspace && actions.embed ? (
            <ToolButton title="嵌入块文档" label="嵌入块文档" onClick={actions.embed}>
              <SquareLibrary size={16} /> 嵌入块文档
            </ToolButton>
          ) : null}
          <ToolButton title="水平翻转" onClick={() => actions.flip("horizontal")}>
            <FlipHorizontal2 size={16} />
          </ToolButton>
          <ToolButton title="垂直翻转" onClick={() => actions.flip("vertical")}>
            <FlipVertical2 size={16} />
          </ToolButton>
          <ToolButton title="移至文档" onClick={() => toggle("transfer")}>
            {layout.wide ? "移至文档" : <FileOutput size={16} />}
          </ToolButton>
          <ToolButton title="删除 (Delete)" onClick={actions.remove}>
            <Trash2 size={16} />
          </ToolButton>
        </div>
      )}
      {panel && !preview ? (
        <div
          ref={panelRef}
          className="vel-selection-panel lg-control"
          style={{
            left: panelLeft,
            width: Math.min(PANEL_WIDTH, width - 12),
            ...(upwards
              ? { bottom: height - layout.y + 44, maxHeight: layout.y - 44 }
              : { top: layout.y + 12, maxHeight: below - 12 }),
          }}
        >
          {panel === "colours" ? (
            <ColoursPanel
              favourites={favourites}
              current={currentColour}
              onAdd={(c) => store.getState().setSelectionColors([...favourites, c])}
              onRemove={(c) =>
                store.getState().setSelectionColors(favourites.filter((f) => f !== c))
              }
            />
          ) : null}
          {panel === "brush" ? (
            <BrushPanel
              key={plain[0]!.brush.size}
              first={plain[0]!}
              onDraft={actions.draft}
              onPatch={(patch) => {
                actions.draft(undefined);
                store.getState().updateSelectedStrokesBrush(targetId, plainIds, patch);
              }}
            />
          ) : null}
          {panel === "card" && content.docRefs?.[0] ? (
            <CardPanel
              key={`${content.docRefs[0].id}:${content.docRefs[0].previewHeight ?? ""}:${content.docRefs[0].height}`}
              card={content.docRefs[0]}
              onPatch={(patch) =>
                store.getState().updateDocRefCard(targetId, content.docRefs![0]!.id, patch)
              }
            />
          ) : null}
          {panel === "transfer" ? (
            <TransferPanel
              mode={transferMode}
              setMode={setTransferMode}
              documents={actions.documents()}
              onPick={(docId) => {
                setPanel(undefined);
                actions.transfer(docId, transferMode);
              }}
            />
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function at(p: Point) {
  return { left: p.x, top: p.y };
}

function isBoxLike(v: unknown): v is { minX: number; minY: number; maxX: number; maxY: number } {
  return typeof v === "object" && v !== null && "minX" in v && "maxY" in v;
}

function rectOf(
  b: { minX: number; minY: number; maxX: number; maxY: number },
  project: (p: Point) => Point,
) {
  const a = project({ x: b.minX, y: b.minY });
  const c = project({ x: b.maxX, y: b.maxY });
  return {
    x: Math.min(a.x, c.x),
    y: Math.min(a.y, c.y),
    width: Math.abs(c.x - a.x),
    height: Math.abs(c.y - a.y),
  };
}

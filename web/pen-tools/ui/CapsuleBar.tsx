// The capsule pen bar: the wheel's slots in a pill docked to the bottom, left
// or right edge, with extra brushes, fixed tools, history and tool sets.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type DragEvent,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import { CircleDot, GripVertical, Library, Plus, Settings2 } from "lucide-react";
import type { BrushPreset } from "../../core/brushPreset";
import { bandLevel, FloatingPortal } from "../../kit/glass/FloatingLayer";
import { useVelStore } from "../../store/useVelStore";
import type { PenBoxDock } from "../../store/slices/penToolTypes";
import { colorForDarkSurface } from "../model/color";
import { placeFromDock } from "../model/panelPlacement";
import { droppedSlotIndex, nearestDock, NEXT_DOCK } from "../model/capsuleDock";
import {
  extraBrushes,
  fixedTools,
  isActiveTool,
  itemLabel,
  itemToolKind,
  repeatedKinds,
} from "../model/wheelItems";
import { BrushPanel } from "./BrushPanel";
import { HistoryButtons } from "./HistoryButtons";
import { usePanelPlacement } from "./usePanelPlacement";
import { LaserPanel, ShapePanel, SlotGrid, SlotHeader, ToolHint } from "./SlotPanels";
import { ColorPopover } from "./ColorPopover";
import { ToolIcon } from "./icons";
import { useHistory, usePenBoxSlots, type HistoryTarget } from "./penBoxState";
import { ToolSetMenu } from "./ToolSetMenu";
import { useDarkSurface, useWriting, type PenBox } from "./usePenAttributeController";

const DOCK_NAMES: Readonly<Record<PenBoxDock, string>> = {
  bottom: "底部",
  left: "左侧",
  right: "右侧",
};
const GRIP_MOVE_PX = 5;
const SLOT_DRAG_TYPE = "text/plain";

interface FloatingProps {
  anchor: DOMRect | null;
  dock: PenBoxDock;
  width: number;
  label: string;
  mark: string;
  children: React.ReactNode;
}

function Floating({ anchor, dock, width, label, mark, children }: FloatingProps) {
  const ref = useRef<HTMLDivElement>(null);
  const pos = usePanelPlacement(
    ref,
    (height, win) => (anchor ? placeFromDock(anchor, dock, width, height, win) : null),
    [anchor, dock, width],
  );
  return (
    <FloatingPortal>
      <div
        ref={ref}
        className="vel-pen-panel"
        role="dialog"
        aria-label={label}
        data-vel-pen-ui={mark}
        style={{
          position: "fixed",
          zIndex: bandLevel("pen-panel"),
          width,
          maxHeight: `min(640px, calc(100vh - 96px))`,
          ...(pos ?? { visibility: "hidden", left: 0, top: 0 }),
        }}
      >
        {children}
      </div>
    </FloatingPortal>
  );
}

export function CapsuleBar({
  box,
  historyTarget,
  clipAvailable,
}: {
  box: PenBox;
  historyTarget?: HistoryTarget;
  clipAvailable: boolean;
}) {
  const bar = useRef<HTMLDivElement>(null);
  const {
    items,
    activeWheelSlotIndex: active,
    activeTool,
    activeBrushPreset,
    brushSlots,
  } = usePenBoxSlots();
  const dock = useVelStore((s) => s.penBoxDock);
  const writing = useWriting();
  const dark = useDarkSurface();
  const history = useHistory(historyTarget);
  const [drag, setDrag] = useState<{ x: number; y: number } | null>(null);
  const grip = useRef<{ id: number; x: number; y: number; moved: boolean } | null>(null);
  const dragFrom = useRef<number | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const [detail, setDetail] = useState<{ key: string; rect: DOMRect } | null>(null);
  const [setsAnchor, setSetsAnchor] = useState<DOMRect | null>(null);
  const [colorAnchor, setColorAnchor] = useState<DOMRect | null>(null);
  const store = () => useVelStore.getState();
  const editing = box.selection !== undefined;
  const vertical = dock !== "bottom";
  const repeated = repeatedKinds(items);
  const extras = extraBrushes(items, brushSlots);
  const tools = fixedTools(items);
  const brushTool = activeTool !== "eraser" && activeBrushPreset.kind === activeTool;

  const closePopovers = () => {
    setDetail(null);
    setSetsAnchor(null);
    box.controller.closeAllPopovers();
  };
  const toggleDetail = (key: string, el: Element) =>
    setDetail((d) => (d?.key === key ? null : { key, rect: el.getBoundingClientRect() }));

  // A press outside the pen tools, or Escape, closes the detail popover.
  useEffect(() => {
    if (!detail) return;
    const onDown = (e: globalThis.PointerEvent) => {
      if (
        e.target instanceof Element &&
        e.target.closest("[data-vel-pen-ui], [data-vel-eyedropper]")
      )
        return;
      setDetail(null);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.isComposing || box.state.colorOpen) return;
      if (
        e.target instanceof Element &&
        e.target.closest("[data-vel-eyedropper], [data-inline-numeric-edit]")
      )
        return;
      setDetail(null);
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [detail, box.state.colorOpen]);

  // ---- grip
  const container = () =>
    (bar.current?.offsetParent as HTMLElement | null)?.getBoundingClientRect();
  const onGripDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    grip.current = { id: e.pointerId, x: e.clientX, y: e.clientY, moved: false };
    closePopovers();
  };
  const onGripMove = (e: PointerEvent) => {
    const g = grip.current;
    if (!g || g.id !== e.pointerId) return;
    if (!g.moved && Math.hypot(e.clientX - g.x, e.clientY - g.y) < GRIP_MOVE_PX) return;
    g.moved = true;
    const box = container();
    if (!box) return;
    setDrag({
      x: Math.min(Math.max(e.clientX - box.left, 0), box.width),
      y: Math.min(Math.max(e.clientY - box.top, 0), box.height),
    });
  };
  const onGripUp = (e: PointerEvent) => {
    const g = grip.current;
    if (!g || g.id !== e.pointerId) return;
    grip.current = null;
    setDrag(null);
    const c = container();
    if (!g.moved) store().setPenBoxDock(NEXT_DOCK[dock]);
    else if (c)
      store().setPenBoxDock(nearestDock(e.clientX - c.left, e.clientY - c.top, c.width, c.height));
  };
  const onGripKey = (e: KeyboardEvent) => {
    const to =
      e.key === "ArrowLeft"
        ? "left"
        : e.key === "ArrowRight"
          ? "right"
          : e.key === "ArrowDown"
            ? "bottom"
            : null;
    if (!to) return;
    e.preventDefault();
    store().setPenBoxDock(to);
  };

  // ---- slots
  const clickSlot = (i: number, el: Element) => {
    const item = items[i]!;
    if (editing && item.kind === "brush" && item.preset.kind !== "eraser") {
      box.controller.applySlotPreset(item.preset);
      return;
    }
    if (i === active || (item.kind === "tool" && item.tool === "clip" && !clipAvailable)) {
      toggleDetail(item.slotId, el);
      return;
    }
    store().activateWheelSlot(i);
    closePopovers();
  };
  const onSlotDrop = (i: number) => (e: DragEvent) => {
    e.preventDefault();
    setHovered(null);
    const from = droppedSlotIndex(
      e.dataTransfer.getData(SLOT_DRAG_TYPE),
      dragFrom.current,
      items.length,
    );
    dragFrom.current = null;
    if (from !== null && from !== i) store().moveWheelSlot(from, i);
  };

  const clickExtra = (p: BrushPreset, el: Element) => {
    if (editing) {
      box.controller.applySlotPreset(p);
      return;
    }
    if (active < 0 && brushTool && activeBrushPreset.id === p.id) {
      toggleDetail(p.id, el);
      return;
    }
    store().setActiveBrushPreset(p);
    closePopovers();
  };
  const clickTool = (tool: string, el: Element) => {
    if (isActiveTool(activeTool, tool)) {
      if (tool === "eraser") toggleDetail("eraser", el);
      return;
    }
    const eraser = brushSlots.find((p) => p.kind === "eraser");
    if (tool === "eraser" && eraser) store().setActiveBrushPreset(eraser);
    else store().setActiveTool(tool);
    closePopovers();
  };

  const settingsShown = active >= 0 || brushTool || activeTool === "eraser" || editing;
  const settingsLabel = editing
    ? "选区笔画设置"
    : active >= 0
      ? `笔轮槽位 ${active + 1} 设置`
      : activeTool === "eraser"
        ? "橡皮擦设置"
        : "画笔设置";

  const detailSlot =
    detail &&
    (detail.key === "settings" ? items[active] : items.find((it) => it.slotId === detail.key));
  const slotBrushPanel =
    editing ||
    (detailSlot
      ? detailSlot.index === active &&
        (detailSlot.kind === "brush" ||
          (detailSlot.kind === "tool" && detailSlot.tool === "eraser"))
      : brushTool || activeTool === "eraser");

  const style: CSSProperties = drag
    ? { left: drag.x, top: drag.y, transform: "translate(-50%, -50%)" }
    : {};
  const ignore = writing && !detail && !box.state.colorOpen;

  return (
    <>
      <div
        ref={bar}
        className={`vel-capsule${ignore ? " is-writing" : ""}`}
        role="toolbar"
        aria-label="笔盒"
        aria-orientation={vertical ? "vertical" : "horizontal"}
        data-vel-pen-ui="capsule"
        data-dock-position={dock}
        data-dragging={drag ? "" : undefined}
        data-editing-selection={editing || undefined}
        style={style}
      >
        {editing && (
          <span className="vel-pen-badge" role="status" data-vel-pen-ui="selection-badge">
            正在编辑选区 · {box.selectionCount}
          </span>
        )}
        <button
          type="button"
          className="vel-capsule-grip"
          aria-label={`笔盒停靠：${DOCK_NAMES[dock]}，点击切换或拖到边缘`}
          title={`停靠在${DOCK_NAMES[dock]} · 点击切换 / 拖动到边缘`}
          onPointerDown={onGripDown}
          onPointerMove={onGripMove}
          onPointerUp={onGripUp}
          onPointerCancel={() => {
            grip.current = null;
            setDrag(null);
          }}
          onKeyDown={onGripKey}
        >
          <GripVertical size={16} aria-hidden="true" />
        </button>
        <span className="vel-capsule-sep" aria-hidden="true" />
        {items.map((item, i) => {
          const label = itemLabel(item);
          const brush = item.kind === "brush" ? item.preset : undefined;
          const applying = editing && brush && brush.kind !== "eraser";
          return (
            <button
              key={item.slotId}
              type="button"
              className="vel-capsule-slot"
              data-wheel-slot={i}
              data-slot-id={item.slotId}
              data-wheel-item={item.key}
              data-drop-target={hovered === i || undefined}
              data-drag-source={dragging === i || undefined}
              aria-label={applying ? `将「${label}」应用到选区` : label}
              title={applying ? `将「${label}」应用到选区` : label}
              aria-pressed={i === active}
              draggable
              onDragStart={(e) => {
                dragFrom.current = i;
                setDragging(i);
                e.dataTransfer.setData(SLOT_DRAG_TYPE, String(i));
                e.dataTransfer.effectAllowed = "move";
              }}
              onDragEnd={() => {
                dragFrom.current = null;
                setDragging(null);
                setHovered(null);
              }}
              onDragOver={(e) => {
                e.preventDefault();
                setHovered(i);
              }}
              onDragLeave={() => setHovered((h) => (h === i ? null : h))}
              onDrop={onSlotDrop(i)}
              onClick={(e) => clickSlot(i, e.currentTarget)}
            >
              <ToolIcon
                tool={itemToolKind(item)}
                color={
                  brush && (brush.kind === "highlighter" || brush.kind === "neon")
                    ? brush.color
                    : undefined
                }
              />
              {brush && repeated.has(brush.kind) && (
                <span className="vel-capsule-size">
                  {brush.kind === "highlighter" ? Math.round(brush.size) : brush.size.toFixed(1)}
                </span>
              )}
            </button>
          );
        })}
        {extras.map((p) => (
          <button
            key={p.id}
            type="button"
            className="vel-capsule-slot is-extra"
            data-brush-id={p.id}
            aria-label={`${p.name} · ${p.size.toFixed(1)}pt`}
            title={`${p.name} · ${p.size.toFixed(1)}pt`}
            aria-pressed={active < 0 && brushTool && activeBrushPreset.id === p.id}
            onClick={(e) => clickExtra(p, e.currentTarget)}
          >
            <ToolIcon tool={p.kind} color={dark ? colorForDarkSurface(p.color) : p.color} />
          </button>
        ))}
        {settingsShown && (
          <button
            type="button"
            className="vel-capsule-slot"
            aria-label={settingsLabel}
            title={settingsLabel}
            aria-expanded={detail?.key === "settings"}
            onClick={(e) => toggleDetail("settings", e.currentTarget)}
          >
            <Settings2 size={16} aria-hidden="true" />
          </button>
        )}
        <button
          type="button"
          className="vel-capsule-slot"
          aria-label="新建画笔槽"
          title="新建画笔槽"
          onClick={() => {
            store().duplicateBrush();
            closePopovers();
          }}
        >
          <Plus size={16} aria-hidden="true" />
        </button>
        <span className="vel-capsule-sep" aria-hidden="true" />
        {tools.map((t) => (
          <button
            key={t.tool}
            type="button"
            className="vel-capsule-slot"
            data-fixed-tool={t.tool}
            aria-label={t.label}
            title={t.label}
            aria-pressed={isActiveTool(activeTool, t.tool)}
            onClick={(e) => clickTool(t.tool, e.currentTarget)}
          >
            <ToolIcon tool={t.tool} />
          </button>
        ))}
        {(historyTarget || history.undoable || history.redoable) && (
          <>
            <span className="vel-capsule-sep" aria-hidden="true" />
            <HistoryButtons history={history} className="vel-capsule-slot" />
          </>
        )}
        <span className="vel-capsule-sep" aria-hidden="true" />
        <button
          type="button"
          className="vel-capsule-slot"
          aria-label="笔袋预设"
          title="笔袋预设 · 一键切换整套画笔"
          aria-expanded={setsAnchor !== null}
          data-capsule-sets-button=""
          onClick={(e) => {
            const rect = e.currentTarget.getBoundingClientRect();
            setSetsAnchor((a) => (a ? null : rect));
          }}
        >
          <Library size={16} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="vel-capsule-slot"
          aria-label="切换为悬浮环形笔轮"
          title="切换为星轨角轮"
          onClick={() => store().setPenBoxStyle("wheel")}
        >
          <CircleDot size={16} aria-hidden="true" />
        </button>
      </div>
      {detail && (
        <Floating
          anchor={detail.rect}
          dock={dock}
          width={300}
          label={settingsLabel}
          mark="capsule-popover"
        >
          {detailSlot && !editing && (
            <>
              <SlotHeader
                item={detailSlot}
                count={items.length}
                active={detailSlot.index === active}
                onClose={() => setDetail(null)}
              />
              <SlotGrid
                item={detailSlot}
                active={detailSlot.index === active}
                clipAvailable={clipAvailable}
              />
            </>
          )}
          {slotBrushPanel && (
            <BrushPanel
              box={box}
              onClose={() => setDetail(null)}
              inset={!!detailSlot && !editing}
              showDuplicates={active < 0}
              onOpenPalette={() => {
                const panel = document.querySelector('[data-vel-pen-ui="capsule-popover"]');
                setColorAnchor((panel ?? bar.current!).getBoundingClientRect());
                box.controller.openColor(!box.state.colorOpen);
              }}
              paletteOpen={box.state.colorOpen}
            />
          )}
          {!editing && detailSlot?.index === active && detailSlot.kind === "shape" && (
            <ShapePanel />
          )}
          {!editing &&
            detailSlot?.index === active &&
            detailSlot.kind === "tool" &&
            detailSlot.tool === "laser" && <LaserPanel />}
          {!editing && detailSlot?.kind === "tool" && <ToolHint tool={detailSlot.tool} />}
          {!editing && detailSlot && (
            <p className="vel-pen-hint">再次点击当前笔位可打开 / 关闭此面板。</p>
          )}
        </Floating>
      )}
      {box.state.colorOpen && colorAnchor && (
        <ColorPopover
          box={box}
          anchor={colorAnchor ?? new DOMRect()}
          side={dock === "right" ? "left" : "right"}
          color={box.display.mixedColor ? activeBrushPreset.color : box.display.color}
          onClose={() => box.controller.openColor(false)}
        />
      )}
      {setsAnchor && (
        <SetsMenu
          anchor={setsAnchor}
          dock={dock}
          targetId={historyTarget?.targetId}
          onClose={() => setSetsAnchor(null)}
        />
      )}
    </>
  );
}

function SetsMenu({
  anchor,
  dock,
  targetId,
  onClose,
}: {
  anchor: DOMRect;
  dock: PenBoxDock;
  targetId: string | undefined;
  onClose: () => void;
}) {
  useLayoutEffect(() => {
    const onDown = (e: globalThis.PointerEvent) => {
      const t = e.target instanceof Element ? e.target : null;
      if (t?.closest('[data-vel-pen-ui="capsule-tool-sets"], [data-capsule-sets-button]')) return;
      onClose();
    };
    const onKey = (e: globalThis.KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  return (
    <Floating anchor={anchor} dock={dock} width={256} label="笔袋预设" mark="capsule-tool-sets">
      <ToolSetMenu onChosen={onClose} {...(targetId ? { activeTargetId: targetId } : {})} />
    </Floating>
  );
}

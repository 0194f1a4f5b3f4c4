// The radial pen wheel: slots on a quarter or half ring around an origin in
// a corner of the workspace area, with its stages, gestures and placement.
import {
  useCallback,
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type PointerEvent,
} from "react";
import { glassKit } from "../../kit/glass/glassState";
import { useVelStore } from "../../store/useVelStore";
import {
  colorForDarkSurface,
  colorForLightSurface,
  prismAngleOf,
  prismColor,
} from "../model/color";
import {
  COLLAPSED_STAGE,
  HISTORY_ANGLES,
  ORIENTATION_SPECS,
  RING,
  badgeRect,
  selectionKindAngle,
  type Point,
  type Stage,
} from "../model/wheelGeometry";
import {
  arcWheelStep,
  DRAG_START_PX,
  LONG_PRESS_MS,
  nextSlotIndex,
  SlotWheelAccumulator,
  wheelPixels,
  WHEEL_GAP_MS,
} from "../model/wheelGestures";
import { measureWheelLayout, sameLayout } from "../model/wheelLayout";
import {
  anchorFromPoint,
  clampOrigin,
  dragBounds,
  loadWheelAnchor,
  mirrorAnchor,
  originBounds,
  placeWheel,
  saveWheelAnchor,
  type WheelAnchor,
  type WheelLayout,
} from "../model/wheelPlacement";
import { listenWheelAndRouted, type WheelData } from "../model/wheelRouting";
import { takenSelection } from "../model/penAttributeController";
import type { ActiveSelection } from "../../canvas/model/interactionContext";
import { useCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { attributeRange, PRISM_RANGE, snapAttribute, type Attribute } from "../model/attributes";
import { DRAWING_BRUSH_KINDS } from "../../core/brushPreset";
import { TOOL_LABELS } from "../model/tools";
import { ToolIcon } from "./icons";
import { Slot } from "./WheelSlot";
import { HistoryButtons } from "./HistoryButtons";
import { useWheelOccupancy } from "./useWheelOccupancy";
import { useHistory, usePenBoxSlots, type HistoryTarget } from "./penBoxState";
import { ExpandedRings, QuickIsland, at, rangeKind, type HueMemory } from "./wheelRings";
import { WheelDetail } from "./wheelDetail";
import { WheelControls } from "./WheelControls";
import { useDarkSurface, useWriting, type PenBox } from "./usePenAttributeController";
import { Eyedropper } from "./Eyedropper";

export interface RadialPenWheelProps {
  readonly box: PenBox;
  readonly historyTarget?: HistoryTarget;
  readonly clipAvailable: boolean;
}

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);

interface Drag {
  readonly pointerId: number;
  readonly start: Point;
  /** The origin minus the press point. */
  readonly offset: Point;
  moved: boolean;
}

export function RadialPenWheel({ box, historyTarget, clipAvailable }: RadialPenWheelProps) {
  const root = useRef<HTMLDivElement>(null);
  const interaction = useCanvasInteraction();
  const writing = useWriting();
  const dark = useDarkSurface();
  const { items, activeWheelSlotIndex: active, activeTool } = usePenBoxSlots();
  const handedness = useVelStore((s) =>
    s.workspaceSettings.handedness === "left" ? "left" : "right",
  );
  const uiScale = useVelStore((s) => s.themeSettings.uiScale / 100);
  const history = useHistory(historyTarget);

  const [collapsed, setCollapsed] = useState(false);
  const [arcsOpen, setArcsOpen] = useState(false);
  const [bySelection, setBySelection] = useState(false);
  const [detail, setDetail] = useState<number | null>(null);
  const [eyedropper, setEyedropper] = useState(false);
  const [anchor, setAnchor] = useState<WheelAnchor | null>(() => loadWheelAnchor(storage()));
  const [dragPoint, setDragPoint] = useState<Point | null>(null);
  const [layout, setLayout] = useState<WheelLayout | null>(null);
  const [memory, setMemory] = useState<HueMemory | null>(null);
  const [monochrome, setMonochrome] = useState(false);
  const drag = useRef<Drag | null>(null);
  const suppressClick = useRef(false);

  const editing = box.selection !== undefined;
  const count = box.selectionCount;
  const colorOn = box.availability.colorAvailable;
  const sizeOn = box.availability.attributeAvailable.size;
  const stage: Stage = collapsed
    ? "compact"
    : detail !== null && items[detail]
      ? "detail"
      : arcsOpen && (colorOn || sizeOn)
        ? "expanded"
        : "daily";
  const kindsShown = editing && box.hasHandwritingSelection && stage === "expanded";
  const options = editing ? { selectionCount: count, selectionKinds: kindsShown } : {};

  const closeAll = useCallback(() => {
    setArcsOpen(false);
    setDetail(null);
    setEyedropper(false);
    box.controller.closeAllPopovers();
  }, [box.controller]);

  // ---- layout, postponed while writing
  const pendingMeasure = useRef(false);
  const measure = useCallback(() => {
    const el = root.current;
    if (!el) return;
    const next = measureWheelLayout(el, {
      uiScale,
      detailOpen: stage === "detail",
      selectionKinds: kindsShown,
    });
    setLayout((prev) => (sameLayout(prev, next) ? prev : next));
  }, [uiScale, stage, kindsShown]);
  const requestMeasure = useEffectEvent(() => {
    if (interaction.isWriting()) pendingMeasure.current = true;
    else measure();
  });
  useLayoutEffect(() => requestMeasure(), [uiScale, stage, kindsShown]);
  useLayoutEffect(() => {
    const container = (root.current?.offsetParent as HTMLElement | null) ?? null;
    const observer = new ResizeObserver(() => requestMeasure());
    if (container) observer.observe(container);
    const onResize = () => requestMeasure();
    window.addEventListener("resize", onResize);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", onResize);
    };
  }, []);

  // ---- writing: the lock, a stopped drag, closed arcs; pending work when it ends
  const onWriting = useEffectEvent((now: boolean) => {
    const kit = glassKit();
    if (!now) {
      kit.exitWritingLock();
      if (pendingMeasure.current) {
        pendingMeasure.current = false;
        measure();
      }
      return;
    }
    kit.enterWritingLock();
    drag.current = null;
    setDragPoint(null);
    closeAll();
  });
  useEffect(() => {
    const stop = interaction.subscribeWriting(onWriting);
    return () => {
      stop();
      // Gone while the user writes: the lock is not ours to hold any more.
      if (interaction.isWriting()) glassKit().exitWritingLock();
    };
  }, [interaction]);

  // ---- a selection opens the arcs, its end closes what it opened
  const wasEditing = useRef(editing);
  const onSelection = useEffectEvent((selection: ActiveSelection | undefined) => {
    const now = takenSelection(selection) !== undefined;
    if (now === wasEditing.current) return;
    wasEditing.current = now;
    if (now && !collapsed) {
      setEyedropper(false);
      box.controller.closeAllPopovers();
      setDetail(null);
      setArcsOpen(true);
      setBySelection(true);
    } else if (!now) {
      if (bySelection) setArcsOpen(false);
      setBySelection(false);
      box.controller.closeAllPopovers();
    }
  });
  useEffect(() => interaction.subscribeSelection(onSelection), [interaction]);

  // ---- outside presses and Escape close the arcs and the detail
  useEffect(() => {
    const onDown = (e: globalThis.PointerEvent) => {
      if (
        e.target instanceof Element &&
        e.target.closest("[data-vel-pen-ui], [data-vel-eyedropper]")
      )
        return;
      setArcsOpen(false);
      setDetail(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.isComposing || eyedropper) return;
      if (
        e.target instanceof Element &&
        e.target.closest("[data-vel-eyedropper], [data-inline-numeric-edit]")
      )
        return;
      setArcsOpen(false);
      setDetail(null);
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [eyedropper]);

  const placement = layout
    ? placeWheel({
        layout,
        stage,
        handedness,
        anchor,
        ...(dragPoint ? { dragPoint } : {}),
        fitting: editing,
        options,
      })
    : null;

  useWheelOccupancy(root, placement, stage, options, {
    paused: writing,
    gliding: anchor !== null && dragPoint === null,
    dragging: dragPoint !== null,
  });

  // ---- slots
  const select = (i: number) => {
    const item = items[i];
    if (!item) return;
    if (editing && item.kind === "brush" && item.preset.kind !== "eraser") {
      box.controller.closeAllPopovers();
      box.controller.applySlotPreset(item.preset);
      return;
    }
    box.controller.closeAllPopovers();
    setDetail(null);
    useVelStore.getState().activateWheelSlot(i);
  };
  const clickSlot = (i: number) => {
    const item = items[i]!;
    if (editing && item.kind === "brush" && item.preset.kind !== "eraser") return select(i);
    if (i === active || (item.kind === "tool" && item.tool === "clip" && !clipAvailable)) {
      setDetail((d) => (d === i ? null : i));
      return;
    }
    select(i);
  };
  const press = useRef<{ timer: ReturnType<typeof setTimeout>; fired: boolean } | null>(null);
  const clearPress = () => {
    if (press.current) clearTimeout(press.current.timer);
  };
  const slotHandlers = (i: number) => ({
    onPointerDown: (e: PointerEvent) => {
      if (e.button !== 0) return;
      clearPress();
      const state = {
        fired: false,
        timer: setTimeout(() => {
          state.fired = true;
          setDetail(i);
        }, LONG_PRESS_MS),
      };
      press.current = state;
    },
    onPointerUp: clearPress,
    onPointerLeave: clearPress,
    onPointerCancel: clearPress,
    onClick: () => {
      if (press.current?.fired) {
        press.current = null;
        return;
      }
      press.current = null;
      clickSlot(i);
    },
    onContextMenu: (e: MouseEvent) => {
      e.preventDefault();
      clearPress();
      setDetail(i);
    },
    onDoubleClick: () => setDetail(i),
  });

  // ---- the wheel over the slots, arcs, hue track and orb
  const accumulator = useRef(new SlotWheelAccumulator());
  const precise = useRef<{ attribute: string; value: number; shown: number; at: number } | null>(
    null,
  );
  const onWheel = useEffectEvent((data: WheelData, target: Element) => {
    const now = performance.now();
    if (target.closest("[data-wheel-slot]")) {
      const step = accumulator.current.push(wheelPixels(data), active, now);
      if (step === 0) return;
      box.controller.flushWheelPatch();
      select(nextSlotIndex(active, step, items.length));
      return;
    }
    const zone = target.closest("[data-hub-zone]")?.getAttribute("data-hub-zone");
    const s = arcWheelStep(data);
    if (zone === "hue") {
      if (!colorOn) return;
      const brush = box.controller.readWheelBrush();
      const pos = Math.min(
        PRISM_RANGE.max,
        Math.max(PRISM_RANGE.min, prismAngleOf(brush.color) + 2 * s),
      );
      setMonochrome(false);
      box.controller.queueWheelPatch({ color: prismColor(pos) });
      return;
    }
    if (zone === "size" || zone === "opacity" || zone === "smoothing") {
      const attribute = zone as Attribute;
      if (!box.availability.attributeAvailable[attribute]) return;
      const kind = rangeKind(box);
      const range = attributeRange(attribute, kind);
      const current = box.controller.readWheelBrush()[attribute];
      const p = precise.current;
      const start =
        p && p.attribute === attribute && now - p.at <= WHEEL_GAP_MS && p.shown === current
          ? p.value
          : current;
      const delta = attribute === "size" ? s * Math.max(0.5, range.step) : s * 0.05;
      const value = Math.min(range.max, Math.max(range.min, start + delta));
      const snapped = snapAttribute(attribute, kind, value);
      box.controller.queueWheelPatch(snapped === current ? {} : { [attribute]: snapped });
      precise.current = { attribute, value, shown: snapped, at: now };
      return;
    }
    if (target.closest(".rpw-orb") && colorOn) setArcsOpen(true);
  });
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    return listenWheelAndRouted(el, onWheel);
  }, []);

  // ---- moving the wheel
  const startDrag = (e: PointerEvent) => {
    if (e.button !== 0 || drag.current || writing || !placement) return;
    drag.current = {
      pointerId: e.pointerId,
      start: { x: e.clientX, y: e.clientY },
      offset: { x: placement.origin.x - e.clientX, y: placement.origin.y - e.clientY },
      moved: false,
    };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const moveDrag = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId || !layout) return;
    if (!d.moved && Math.hypot(e.clientX - d.start.x, e.clientY - d.start.y) < DRAG_START_PX)
      return;
    d.moved = true;
    const range = originBounds(dragBounds(layout), layout.dockScale);
    setDragPoint(clampOrigin({ x: e.clientX + d.offset.x, y: e.clientY + d.offset.y }, range));
  };
  const endDrag = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    if (!d.moved || !layout) return;
    suppressClick.current = true;
    const range = originBounds(dragBounds(layout), layout.dockScale);
    const point = clampOrigin({ x: e.clientX + d.offset.x, y: e.clientY + d.offset.y }, range);
    const next = anchorFromPoint(point, dragBounds(layout), layout.dockScale);
    saveWheelAnchor(storage(), next);
    setAnchor(next);
    setDragPoint(null);
  };
  const cancelDrag = () => {
    drag.current = null;
    setDragPoint(null);
  };
  const dragHandlers = {
    onPointerDown: startDrag,
    onPointerMove: moveDrag,
    onPointerUp: endDrag,
    onPointerCancel: cancelDrag,
    onLostPointerCapture: (e: PointerEvent) => {
      if (drag.current?.pointerId === e.pointerId) cancelDrag();
    },
  };
  useEffect(() => {
    window.addEventListener("blur", cancelDrag);
    return () => window.removeEventListener("blur", cancelDrag);
  }, []);
  const takeClick = () => {
    if (!suppressClick.current) return true;
    suppressClick.current = false;
    return false;
  };

  const resetPosition = () => {
    saveWheelAnchor(storage(), null);
    setAnchor(null);
  };
  const mirror = () => {
    if (anchor) {
      const next = mirrorAnchor(anchor);
      saveWheelAnchor(storage(), next);
      setAnchor(next);
    }
    useVelStore
      .getState()
      .setWorkspaceSettings({ handedness: handedness === "left" ? "right" : "left" });
  };

  const o = placement?.orientation ?? (handedness === "left" ? "up-right" : "up-left");
  const spec = ORIENTATION_SPECS[o];
  const frame = placement
    ? { orientation: o, scale: placement.scale, stage: placement.stage }
    : { orientation: o, scale: 1, stage: { left: 0, top: 0 } };
  const pigment = box.display.color;
  const iconColor = (c: string) => (dark ? colorForDarkSurface(c) : colorForLightSurface(c));
  const positioned = anchor !== null || dragPoint !== null;
  const compact = stage === "compact";
  const planeW = compact ? COLLAPSED_STAGE : spec.width;
  const planeH = compact ? COLLAPSED_STAGE : spec.height;
  const rootStyle: CSSProperties = placement
    ? {
        left: placement.stage.left - (layout?.viewportLeft ?? 0),
        top: placement.stage.top - (layout?.viewportTop ?? 0),
        width: placement.stage.width,
        height: placement.stage.height,
        ["--orb-origin" as string]: `${spec.originX}px ${spec.originY}px`,
        ["--orb-side-light" as string]: spec.sideLight,
      }
    : { visibility: "hidden" };

  const orbDisabled = !colorOn && !sizeOn;
  const badge = editing ? badgeRect(o, count) : null;

  return (
    <>
      <div
        ref={root}
        className={`rpw-root${writing ? " is-writing" : ""}`}
        data-vel-pen-ui="wheel"
        data-wheel-zone="pen-wheel"
        data-glass-tone={dark ? "dark" : undefined}
        data-editing-selection={editing || undefined}
        data-mirrored={handedness === "left" || undefined}
        data-orientation={o}
        data-stage={stage}
        data-positioned={positioned || undefined}
        data-repositioned={anchor !== null || undefined}
        data-dragging={dragPoint !== null || undefined}
        style={rootStyle}
      >
        <div
          className="rpw-plane"
          style={
            {
              width: planeW,
              height: planeH,
              transform: `scale(${placement?.scale ?? 1})`,
              "--pigment": pigment,
            } as CSSProperties
          }
        >
          {compact ? (
            <button
              type="button"
              className="rpw-orb rpw-collapsed"
              style={{ left: COLLAPSED_STAGE / 2, top: COLLAPSED_STAGE / 2 }}
              aria-label="展开环形笔轮"
              {...dragHandlers}
              onClick={() => takeClick() && setCollapsed(false)}
            >
              <ToolIcon tool={activeTool} size={22} />
            </button>
          ) : (
            <>
              {stage === "daily" || stage === "detail" ? (
                <QuickIsland box={box} frame={frame} onOpenArcs={() => setArcsOpen(true)} />
              ) : null}
              {stage === "expanded" && (
                <ExpandedRings
                  box={box}
                  frame={frame}
                  memory={memory}
                  setMemory={setMemory}
                  monochrome={monochrome}
                  setMonochrome={setMonochrome}
                  onEyedropper={() => {
                    box.controller.closeAllPopovers();
                    setEyedropper(true);
                  }}
                />
              )}
              {stage === "expanded" && kindsShown && (
                <div className="rpw-kinds" role="group" aria-label="选区笔型">
                  {DRAWING_BRUSH_KINDS.map((kind, i) => (
                    <button
                      key={kind}
                      type="button"
                      className="rpw-bead"
                      style={at(RING.selectionKind, selectionKindAngle(i), o)}
                      aria-label={TOOL_LABELS[kind].full}
                      aria-pressed={!box.display.mixedKind && box.display.kind === kind}
                      onClick={() => box.controller.applyKind(kind)}
                    >
                      <ToolIcon tool={kind} size={15} />
                    </button>
                  ))}
                </div>
              )}
              {stage === "detail" && detail !== null && items[detail] && (
                <WheelDetail
                  item={items[detail]}
                  orientation={o}
                  clipAvailable={clipAvailable}
                  box={box}
                />
              )}
              <div className="rpw-slots" role="toolbar" aria-label="笔轮槽位">
                {items.map((item, i) => (
                  <Slot
                    key={item.slotId}
                    item={item}
                    count={items.length}
                    active={i === active}
                    editing={editing}
                    orientation={o}
                    iconColor={iconColor}
                    handlers={slotHandlers(i)}
                  />
                ))}
              </div>
              <HistoryButtons
                history={history}
                className="rpw-history"
                undoStyle={at(RING.history, HISTORY_ANGLES.undo, o)}
                redoStyle={at(RING.history, HISTORY_ANGLES.redo, o)}
              />
              <button
                type="button"
                className="rpw-orb"
                style={{ left: spec.originX, top: spec.originY }}
                aria-label="墨水与笔画参数"
                aria-expanded={stage === "expanded"}
                disabled={orbDisabled}
                {...(orbDisabled ? {} : dragHandlers)}
                onClick={() => {
                  if (!takeClick() || writing) return;
                  setDetail(null);
                  setArcsOpen((v) => !v);
                }}
              >
                <span className="rpw-orb-ink" />
              </button>
              {orbDisabled && (
                <span
                  className="rpw-drag-handle"
                  style={{ left: spec.originX, top: spec.originY }}
                  aria-hidden="true"
                  {...dragHandlers}
                  onClick={() => takeClick()}
                />
              )}
              {badge && (
                <span
                  className="vel-pen-badge rpw-badge"
                  role="status"
                  data-vel-pen-ui="selection-badge"
                  style={{
                    left: badge.left + spec.originX,
                    top: badge.top + spec.originY,
                    width: badge.right - badge.left,
                    height: badge.bottom - badge.top,
                  }}
                >
                  已选 {count} 笔
                </span>
              )}
            </>
          )}
        </div>
      </div>
      <WheelControls
        box={box}
        targetId={historyTarget?.targetId}
        layout={layout}
        handedness={handedness}
        anchored={positioned}
        originX={placement?.origin.x ?? 0}
        collapsed={collapsed}
        onCollapse={() => {
          closeAll();
          setCollapsed(true);
        }}
        onMirror={mirror}
        onResetPosition={resetPosition}
      />
      {eyedropper && (
        <Eyedropper
          onPick={(c) => {
            setEyedropper(false);
            box.controller.applyColor(c);
          }}
          onCancel={() => setEyedropper(false)}
          controller={box.controller}
        />
      )}
    </>
  );
}

// The pointer road of a mounted canvas: the listeners on its element, the
// pointer gate and the pen overlays. It routes each press, move and release
// to the editor's gesture and answers taps, double clicks and tape clicks.
import type { BrushPreset } from "../../core/brushPreset";
import type { BBox, Point, Stroke } from "../../core/stroke";
import type { ToolId } from "../../pen-tools/model/tools";
import type { StylusSettings } from "../../pen-tools/model/stylusButtons";
import { ROUTED_WHEEL_EVENT, type WheelData } from "../../pen-tools/model/wheelRouting";
import type { CameraController } from "../model/cameraController";
import type { CanvasTargetContext } from "../model/interactionContext";
import { PenOverlays } from "../model/penOverlays";
import { CanvasPointerGate, type CanvasPointerState, type GateEvent } from "../model/pointerGate";
import { isHandleId, type HandleId } from "../model/selectionFrame";
import { tapSelection } from "../model/selectionRegion";
import type { EndEvent, Gesture, ToolContext, ToolEvent } from "../tools/tool";
import { screenToWorld } from "./canvasCommands";
import type { ResolvedSelection, SelectionHost } from "./selectionHost";

/** What the pointer road reads of its editor and asks of it. */
export interface PointerRoadHost {
  readonly camera: CameraController;
  readonly tools: ToolContext;
  readonly selection: SelectionHost;
  context(): CanvasTargetContext;
  gesture(): Gesture | undefined;
  readOnly(): boolean;
  tool(): ToolId;
  brush(): BrushPreset;
  brushSlots(): readonly BrushPreset[] | undefined;
  stylus(): StylusSettings;
  focusedSelection(): ResolvedSelection | undefined;
  cropRunning(): boolean;
  /** The pointer's last point over the canvas, in canvas pixels; none off it. */
  setPointerAt(at: Point | undefined): void;
  /** Starts the gesture the press asks for; false when none starts. */
  start(event: ToolEvent, pan: boolean, action?: string): boolean;
  startTransform(event: ToolEvent, handle: HandleId, box: BBox): void;
  move(event: ToolEvent): void;
  end(event: EndEvent | undefined, cancelled: boolean): void;
  undo(): void;
  tapeAt(clientX: number, clientY: number): Stroke | undefined;
  hoverTape(e: PointerEvent): void;
  endTapeHover(): void;
  tapeWheel(deltaY: number): boolean;
  toggleTape(id: string): void;
  makeNote(at: Point, math: boolean): boolean;
}

type Listener = [type: string, listener: (event: never) => void, capture: boolean];

const OBJECT_CONTROLS =
  ".vel-object[data-interactive], .vel-note-toolbar, .vel-note-side-preview, " +
  ".vel-doc-ref-title button, .vel-clip-page, .page-frame-card-source, .vel-object-status";

/** Listens to the pointer on `element`; `stop` removes the listeners and drops the gesture. */
export function listenToPointer(
  element: HTMLElement,
  host: PointerRoadHost,
): { readonly gate: CanvasPointerGate; readonly stop: () => void } {
  const state: CanvasPointerState = {
    element,
    gesturePointerId: () => host.gesture()?.pointerId,
    // A pen touching down cancels what a finger (or a palm) was drawing.
    gestureStartedByTouch: () => host.gesture()?.pointerType === "touch",
    readOnly: () => host.readOnly(),
    tool: () => host.tool(),
    selectionFocused: () => host.focusedSelection() !== undefined,
    spaceHeld: () => host.context().spaceHeld(),
    transformRunning: () => host.gesture()?.kind === "transform",
    cropRunning: () => host.cropRunning(),
    accepts: () => true,
    maskTapeAt: (event) => host.tapeAt(event.clientX, event.clientY)?.id,
    settings: () => host.stylus(),
    cancelTouchGesture: () => host.end(undefined, true),
  };
  const { palm, pointerLock } = host.context();
  const gate = new CanvasPointerGate(state, palm, pointerLock, () =>
    host.context().setActiveTarget(),
  );
  const pen = new PenOverlays(element);
  const local = (e: MouseEvent): Point => {
    const r = element.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  // The nib and the side pill follow every pointer over the canvas.
  const overlays = (e: PointerEvent) => {
    const at = local(e);
    const inside =
      at.x >= 0 && at.y >= 0 && at.x <= element.clientWidth && at.y <= element.clientHeight;
    host.setPointerAt(inside ? at : undefined);
    pen.follow({
      at,
      pointerType: e.pointerType,
      overCanvas: e.target === element && inside,
      spaceHeld: host.context().spaceHeld(),
      tool: host.tool(),
      heldAction: e.pointerType === "pen" ? gate.side.action(host.stylus()) : undefined,
      button: gate.side.button,
      brush: host.brush(),
      slotBrush: (kind) => host.brushSlots()?.find((b) => b.kind === kind),
      zoom: host.camera.camera.zoom,
      canvasWidth: element.clientWidth,
    });
  };
  const ev = (e: PointerEvent) => e as unknown as GateEvent & ToolEvent;
  const capture = (e: PointerEvent) => {
    try {
      element.setPointerCapture(e.pointerId);
    } catch {
      // The pointer may already be gone; the gesture then ends on its up.
    }
  };
  const startOn = (e: PointerEvent, pan: boolean, action?: string) => {
    if (host.start(ev(e), pan, action)) capture(e);
  };

  const onDownCapture = (e: PointerEvent) => {
    host.endTapeHover();
    const outcome = gate.capturePress(ev(e));
    if (outcome === "pass") return;
    e.stopImmediatePropagation();
    if (outcome === "button-lasso") startOn(e, false, "lasso");
  };
  // A press on a handle, the interior or (with a selection tool) outside the box transforms.
  const transformPress = (e: PointerEvent): boolean => {
    if (host.gesture() || e.button !== 0 || host.context().spaceHeld()) return false;
    const focused = host.focusedSelection();
    if (!focused?.box) return false;
    const target = e.target instanceof Element ? e.target : null;
    const marked = target?.closest<HTMLElement>("[data-vel-handle]")?.dataset.velHandle;
    let handle = isHandleId(marked) ? marked : undefined;
    const selecting = host.tool() === "select-lasso" || host.tool() === "select-rect";
    if (!handle && target === element && selecting) handle = "outside";
    if (!handle) return false;
    host.startTransform(ev(e), handle, focused.box);
    capture(e);
    return true;
  };
  const onDown = (e: PointerEvent) => {
    // The toolbar and its panels take their own presses.
    const on = e.target instanceof Element ? e.target : null;
    if (on?.closest(".vel-selection-actions, .vel-selection-panel, .vel-crop-overlay")) return;
    // So do objects that take the pointer (a note being edited, a card's title, a clip's page).
    if (on?.closest(OBJECT_CONTROLS)) return;
    if (e.pointerType !== "touch" && transformPress(e)) {
      e.preventDefault();
      return;
    }
    const route = gate.routePress(ev(e), e.timeStamp);
    overlays(e);
    const middle = e.pointerType === "mouse" && e.button === 1;
    switch (route.kind) {
      case "as-move":
        host.move(ev(e));
        return;
      case "ignore":
        // A mouse press on a tape is held so that its click can flip the tape.
        if (route.captureForTape) capture(e);
        return;
      case "finger":
        if (route.tracked) capture(e);
        return;
      case "draw":
        e.preventDefault();
        startOn(e, middle || host.context().spaceHeld());
        return;
      case "pen":
        e.preventDefault();
        if (route.undo) host.undo();
        if (!route.contact || route.action === "undo") return;
        startOn(e, host.context().spaceHeld(), route.action);
    }
  };
  const onMoveCapture = (e: PointerEvent) => {
    if (gate.captureMove(ev(e), false)) e.stopImmediatePropagation();
  };
  const onMove = (e: PointerEvent) => {
    if (e.pointerType !== "pen") overlays(e);
    host.hoverTape(e);
    if (e.pointerType === "touch" && gate.fingers.has(e.pointerId)) {
      const move = gate.fingers.move(e.pointerId, { x: e.clientX, y: e.clientY });
      if (move) host.camera.fingers(move);
      return;
    }
    if (e.pointerType === "pen") {
      const pen = gate.penMove(ev(e), e.timeStamp);
      overlays(e);
      if (pen.kind === "release") {
        host.end(e, false);
        return;
      }
      if (pen.kind === "restart") {
        host.end(e, false);
        if (pen.undo) host.undo();
        if (pen.action !== "undo") startOn(e, false, pen.action);
        return;
      }
      // A barrel button newly held for undo undoes once, also while the pen hovers.
      if (pen.undo) host.undo();
      if (pen.kind === "start" && pen.action !== "undo") {
        startOn(e, host.context().spaceHeld(), pen.action);
        return;
      }
    }
    host.move(ev(e));
  };
  const onUpCapture = (e: PointerEvent) => gate.captureRelease(ev(e));
  const onUp = (e: PointerEvent) => {
    if (e.pointerType === "pen") gate.penGone();
    // A still click of a pen or mouse on a tape flips it instead of drawing a dot.
    const press = gate.press;
    const additive = e.shiftKey || e.ctrlKey || e.metaKey;
    if (
      e.type === "pointerup" &&
      e.pointerType !== "touch" &&
      press?.pointerId === e.pointerId &&
      press.maskTapeId !== undefined &&
      !press.moved &&
      !additive
    ) {
      host.end(e, true);
      host.toggleTape(press.maskTapeId);
      overlays(e);
      return;
    }
    if (gate.fingers.has(e.pointerId)) {
      // A still finger with a selection tool selects like a tap.
      const tap = gate.fingerUp(ev(e));
      if (tap?.toggleTape) host.toggleTape(tap.toggleTape);
      else if (tap?.select) {
        const at = host.tools.sample(ev(e));
        const hit = host.selection.at({ x: at.x, y: at.y });
        host.selection.set(tapSelection(host.selection.ids(), hit, tap.additive));
      }
    }
    host.end(e, e.type === "pointercancel");
    overlays(e);
  };
  // A pen that leaves or loses capture is out of contact, whatever its last event said.
  // An erase that loses its pointer is dropped: another canvas or element took it mid-gesture.
  const onLost = (e: PointerEvent) => {
    if (e.pointerType === "pen") gate.penGone();
    host.end(e, host.gesture()?.kind === "erase");
  };
  const onLeave = (e: PointerEvent) => {
    host.endTapeHover();
    if (host.gesture()?.pointerId === e.pointerId) return;
    if (e.pointerType === "pen") gate.penGone();
    host.setPointerAt(undefined);
    pen.hide();
  };
  // A still mouse double click on the background makes a note there.
  const onDoubleClick = (e: MouseEvent) => {
    const press = gate.press;
    if (press?.pointerType !== "mouse" || press.moved || host.gesture()) return;
    if (e.target !== element || host.readOnly()) return;
    host.makeNote(screenToWorld(host.camera.camera, local(e)), false);
  };
  const onContextMenu = (e: Event) => e.preventDefault();
  // The wheel over a hovered tape fades it before the camera sees the turn.
  const onWheel = (e: Event) => {
    const deltaY =
      e instanceof WheelEvent ? e.deltaY : (e as CustomEvent<WheelData>).detail?.deltaY;
    if (typeof deltaY !== "number" || !host.tapeWheel(deltaY)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  const listeners: Listener[] = [
    ["pointerdown", onDownCapture, true],
    ["pointerdown", onDown, false],
    ["pointermove", onMoveCapture, true],
    ["pointermove", onMove, false],
    ["pointerup", onUpCapture, true],
    ["pointercancel", onUpCapture, true],
    ["pointerup", onUp, false],
    ["pointercancel", onUp, false],
    ["lostpointercapture", onLost, false],
    ["pointerleave", onLeave, false],
    ["contextmenu", onContextMenu, false],
    ["auxclick", onContextMenu, false],
    ["dblclick", onDoubleClick, false],
    ["wheel", onWheel, true],
    [ROUTED_WHEEL_EVENT, onWheel, true],
  ];
  for (const [type, fn, capture] of listeners)
    element.addEventListener(type, fn as EventListener, { capture });
  const stop = () => {
    for (const [type, fn, capture] of listeners)
      element.removeEventListener(type, fn as EventListener, { capture });
    host.end(undefined, true);
    gate.dispose();
    pen.remove();
  };
  return { gate, stop };
}

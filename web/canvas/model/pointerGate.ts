// Which pointer events reach one canvas's gestures: the capture-phase checks
// that run before anything else (other canvas's lasso, palm, a second
// pointer), the bubble-phase routing of a press (finger navigation, mouse
// drawing off, pen contact and side buttons), and finger taps. The canvas
// supplies its state through `CanvasPointerState` and performs the gestures.
import { flushWheelCommit } from "../../pen-tools/model/wheelCommit";
import { DRAWING_BRUSH_KINDS } from "../../core/brushPreset";
import {
  isPenContact,
  startsButtonLasso,
  type StylusSettings,
} from "../../pen-tools/model/stylusButtons";
import type { ToolId } from "../../pen-tools/model/tools";
import {
  FingerTracker,
  SideButtonState,
  type ArbiterPointerEvent,
  type CanvasPointerLock,
  type HeldStylusAction,
  type PenTouchArbiter,
} from "./penTouch";

export const PRESS_MOVE_PX = 5;

export interface GateEvent extends ArbiterPointerEvent {
  readonly clientX: number;
  readonly clientY: number;
  readonly timeStamp: number;
  readonly target: EventTarget | null;
  readonly shiftKey: boolean;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  preventDefault(): void;
  stopPropagation(): void;
}

export interface PressRecord {
  readonly pointerId: number;
  readonly pointerType: string;
  readonly x: number;
  readonly y: number;
  readonly time: number;
  moved: boolean;
  readonly maskTapeId: string | undefined;
}

/** What the gate needs to know of its canvas. */
export interface CanvasPointerState {
  readonly element: Element;
  /** The pointer running this canvas's gesture, if any. */
  gesturePointerId(): number | undefined;
  gestureStartedByTouch(): boolean;
  readOnly(): boolean;
  tool(): ToolId;
  selectionFocused(): boolean;
  spaceHeld(): boolean;
  transformRunning(): boolean;
  cropRunning(): boolean;
  /** The plausibility check of pen samples. */
  accepts(event: GateEvent): boolean;
  /** The topmost masking tape under the event, revealed or not. */
  maskTapeAt(event: GateEvent): string | undefined;
  settings(): StylusSettings;
  /** A finger gesture was cancelled by a pen touching down. */
  cancelTouchGesture(): void;
}

export type CaptureOutcome =
  /** Default prevented and propagation stopped; the canvas does nothing. */
  | "swallowed"
  /** A press inside a maths answer bubble: the bubble handles it. */
  | "bubble"
  /** Start the side-button lasso; already swallowed. */
  | "button-lasso"
  | "pass";

export type PressRoute =
  | { readonly kind: "as-move" }
  | { readonly kind: "ignore"; readonly captureForTape?: boolean }
  /** Track the finger: focus, activate and capture the pointer. */
  | { readonly kind: "finger"; readonly tracked: boolean }
  | { readonly kind: "draw" }
  | {
      readonly kind: "pen";
      readonly contact: boolean;
      readonly action: HeldStylusAction | undefined;
      /** A newly held undo: undo once now. */
      readonly undo: boolean;
    };

export type PenMove =
  | { readonly kind: "none"; readonly undo: boolean }
  | {
      readonly kind: "start";
      readonly action: HeldStylusAction | undefined;
      readonly undo: boolean;
    }
  | { readonly kind: "release" }
  | {
      readonly kind: "restart";
      readonly action: HeldStylusAction | undefined;
      readonly undo: boolean;
    };

const MATH_BUBBLE = ".vel-math-bubble, .vel-math-answer";
const SELECTION_INTERIOR = ".vel-selection-interior";
const MASK_TOOLS: ReadonlySet<string> = new Set(["shape", "pan", "select-lasso", "select-rect"]);
const DRAWING: ReadonlySet<string> = new Set(DRAWING_BRUSH_KINDS);
const MOUSE_DRAW_TOOLS: ReadonlySet<string> = new Set([...DRAWING_BRUSH_KINDS, "eraser", "shape"]);
const SELECTION_TOOLS: ReadonlySet<string> = new Set(["select-lasso", "select-rect"]);

const swallow = (event: GateEvent): "swallowed" => {
  event.preventDefault();
  event.stopPropagation();
  return "swallowed";
};

export class CanvasPointerGate {
  readonly fingers = new FingerTracker();
  readonly side = new SideButtonState();
  press: PressRecord | undefined;
  private penContact = false;
  private readonly removeCancellation: () => void;

  constructor(
    private readonly canvas: CanvasPointerState,
    private readonly palm: PenTouchArbiter,
    private readonly lock: CanvasPointerLock,
    private readonly activate: () => void,
  ) {
    this.removeCancellation = palm.onPenContact(() => {
      this.fingers.clear();
      if (this.canvas.gestureStartedByTouch()) this.canvas.cancelTouchGesture();
    });
  }

  dispose(): void {
    this.removeCancellation();
    this.lock.releasePointerLock(this);
  }

  private otherPointerRuns(event: GateEvent): boolean {
    const running = this.canvas.gesturePointerId();
    return running !== undefined && running !== event.pointerId;
  }

  /** Pointer down, capture phase on the canvas element. */
  capturePress(event: GateEvent): CaptureOutcome {
    if (this.lock.lockedByOther(this)) return swallow(event);
    flushWheelCommit();
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(MATH_BUBBLE)) return "bubble";
    if (event.pointerType === "touch" && this.palm.penActive()) return swallow(event);
    if (this.otherPointerRuns(event)) return swallow(event);

    const primary = (event.button ?? 0) === 0;
    if (primary) {
      const tool = this.canvas.tool();
      const onBackground =
        target === this.canvas.element || target?.closest(SELECTION_INTERIOR) != null;
      const notes =
        onBackground &&
        (MASK_TOOLS.has(tool) || DRAWING.has(tool)) &&
        !this.canvas.readOnly() &&
        !this.canvas.spaceHeld() &&
        this.canvas.accepts(event);
      this.press = {
        pointerId: event.pointerId,
        pointerType: event.pointerType,
        x: event.clientX,
        y: event.clientY,
        time: event.timeStamp,
        moved: false,
        maskTapeId: notes ? this.canvas.maskTapeAt(event) : undefined,
      };
    }

    if (this.startsSideLasso(event)) {
      swallow(event);
      return "button-lasso";
    }
    const barrel = event.pointerType === "pen" && ((event.buttons ?? 0) & 2) !== 0;
    const middle = event.pointerType === "mouse" && event.button === 1;
    if (barrel || middle) event.preventDefault();
    if (target && target !== this.canvas.element) this.activate();
    return "pass";
  }

  private startsSideLasso(event: GateEvent): boolean {
    return (
      startsButtonLasso(event, this.canvas.settings().sideButton1) &&
      !this.canvas.readOnly() &&
      !this.canvas.cropRunning() &&
      !this.lock.lockedByOther(this) &&
      !this.otherPointerRuns(event) &&
      !this.canvas.transformRunning() &&
      this.canvas.accepts(event)
    );
  }

  /** Pointer move, capture phase; true when swallowed. */
  captureMove(event: GateEvent, buttonLassoRunning: boolean): boolean {
    const swallowed =
      (this.lock.lockedByOther(this) && this.canvas.gesturePointerId() === undefined) ||
      (event.pointerType === "touch" && this.palm.penActive()) ||
      buttonLassoRunning;
    if (swallowed) swallow(event);
    return swallowed;
  }

  /** Up and cancel, capture phase: whether the press moved 5 px. */
  captureRelease(event: GateEvent): void {
    const press = this.press;
    if (!press || press.pointerId !== event.pointerId) return;
    if (Math.hypot(event.clientX - press.x, event.clientY - press.y) >= PRESS_MOVE_PX) {
      press.moved = true;
    }
  }

  /** Pointer down, bubble phase, after `capturePress` passed it. */
  routePress(event: GateEvent, now: number): PressRoute {
    if (event.pointerType !== "pen" && event.button === 2) return { kind: "ignore" };
    const running = this.canvas.gesturePointerId();
    if (running !== undefined) {
      return running === event.pointerId && event.pointerType === "pen"
        ? { kind: "as-move" }
        : { kind: "ignore" };
    }
    const settings = this.canvas.settings();
    if (event.pointerType === "touch") {
      const navigates =
        this.canvas.readOnly() ||
        this.fingers.count > 0 ||
        this.palm.route(event, settings, now) === "navigate";
      if (!navigates) return { kind: "draw" };
      const tracked = this.fingers.start(event.pointerId, { x: event.clientX, y: event.clientY });
      if (tracked && this.fingers.count === 2) this.press = undefined;
      return { kind: "finger", tracked };
    }
    if (event.pointerType === "mouse") {
      const tool = this.canvas.tool();
      if (
        MOUSE_DRAW_TOOLS.has(tool) &&
        !this.canvas.selectionFocused() &&
        event.button !== 1 &&
        !this.canvas.spaceHeld() &&
        !settings.allowMouseAndTouchDraw
      ) {
        return { kind: "ignore", captureForTape: this.press?.maskTapeId !== undefined };
      }
      return { kind: "draw" };
    }
    const contact = isPenContact(event, false);
    this.penContact = contact;
    const update = this.side.update(event, contact, contact, settings, now);
    return {
      kind: "pen",
      contact,
      action: update.action,
      undo: update.action === "undo" && update.changed,
    };
  }

  /** A pen move over the canvas, with or without a gesture of this pen. */
  penMove(event: GateEvent, now: number): PenMove {
    const wasInContact = this.penContact;
    const contact = isPenContact(event, wasInContact);
    this.penContact = contact;
    const running = this.canvas.gesturePointerId() === event.pointerId;
    const grace = contact && !this.otherPointerRuns(event);
    const update = this.side.update(event, contact, grace, this.canvas.settings(), now);
    const undo = update.action === "undo" && update.changed;
    if (!running) {
      if (contact && !wasInContact) return { kind: "start", action: update.action, undo };
      return { kind: "none", undo };
    }
    if (!contact) return { kind: "release" };
    if (update.changed && !this.canvas.transformRunning()) {
      return { kind: "restart", action: update.action, undo };
    }
    return { kind: "none", undo: false };
  }

  /** Up, cancel and leaving the canvas end the side-button state. */
  penGone(): void {
    this.penContact = false;
    this.side.clear();
  }

  /**
   * A finger lifted: a tap when it did not move 5 px. `toggleTape` is the
   * tape to toggle (no modifier held); otherwise a selection tool selects.
   */
  fingerUp(event: GateEvent):
    | {
        readonly toggleTape: string | undefined;
        readonly select: boolean;
        readonly additive: boolean;
      }
    | undefined {
    if (!this.fingers.has(event.pointerId)) return undefined;
    this.fingers.end(event.pointerId);
    const press = this.press;
    const still = press?.pointerId === event.pointerId && !press.moved;
    if (
      this.canvas.readOnly() ||
      this.lock.lockedByOther(this) ||
      !still ||
      !this.canvas.accepts(event)
    ) {
      return undefined;
    }
    const additive = event.shiftKey || event.ctrlKey || event.metaKey;
    const toggleTape = additive ? undefined : press.maskTapeId;
    return {
      toggleTape,
      select: toggleTape === undefined && SELECTION_TOOLS.has(this.canvas.tool()),
      additive,
    };
  }

  /** Takes the window-wide lock for a side-button lasso. */
  acquireLasso(pointerId: number): boolean {
    return this.lock.acquirePointerLock(this, pointerId);
  }

  releaseLasso(): void {
    this.lock.releasePointerLock(this);
  }
}

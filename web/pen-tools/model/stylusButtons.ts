// Stylus barrel buttons and the eraser end: pens and drivers report them
// differently (only in the `buttons` mask, only as the changed `button`, or
// not at all for a few events while moving), so the reports are folded into a
// stable held state with a short grace time.

export type StylusAction = "eraser" | "pan" | "lasso" | "highlighter" | "undo" | "none";

export const STYLUS_ACTION_LABELS: Readonly<Record<StylusAction, string>> = {
  eraser: "橡皮擦",
  pan: "平移",
  lasso: "自由套索",
  highlighter: "荧光笔",
  undo: "撤销",
  none: "无操作",
};

/** The stylus settings the pen and touch handling reads. */
export interface StylusSettings {
  readonly palmRejection: boolean;
  readonly allowMouseAndTouchDraw: boolean;
  readonly sideButton1: StylusAction;
  readonly sideButton2: StylusAction;
  readonly tailEraser: StylusAction;
}

export const DEFAULT_STYLUS_SETTINGS: StylusSettings = {
  palmRejection: true,
  allowMouseAndTouchDraw: true,
  sideButton1: "lasso",
  sideButton2: "eraser",
  tailEraser: "eraser",
};

/** The part of a PointerEvent the button decoding reads. */
export interface StylusPointerEvent {
  readonly type: string;
  readonly pointerType: string;
  readonly buttons?: number;
  readonly button?: number;
  readonly pressure?: number;
}

export type HeldButton = 1 | 2;

export interface HeldState {
  readonly button: HeldButton;
  readonly eraserSignal: boolean;
  /** Monotonic milliseconds of the last report. */
  readonly seenAt: number;
  /** Known only from the changed-button code or the grace rule, not the mask. */
  readonly withoutMask: boolean;
}

export const STYLUS_GRACE_MS = 180;

const MASK_TIP = 1;
const MASK_BARREL = 2;
const MASK_SECOND = 4 | 16 | 32;
const MASK_ERASER = 32;
const CODE_TIP = 0;
const CODE_SECOND = 1;
const CODE_BARREL = 2;
const CODE_ERASER = 5;
/** Many drivers report a hovering or pressure-less pen as exactly this. */
const DEFAULT_PRESSURE = 0.5;

const maskOf = (event: StylusPointerEvent) => event.buttons ?? 0;

export function heldButtonFromMask(buttons: number): 0 | HeldButton {
  if (buttons & MASK_BARREL) return 1;
  if (buttons & MASK_SECOND) return 2;
  return 0;
}

export function heldButtonFromEvent(event: StylusPointerEvent): 0 | HeldButton {
  if (event.pointerType !== "pen") return 0;
  const mask = maskOf(event);
  if (mask & MASK_BARREL || event.button === CODE_BARREL) return 1;
  if (mask & MASK_SECOND || event.button === CODE_ERASER || event.button === CODE_SECOND) return 2;
  return 0;
}

/**
 * The held state after `event`. `grace` is true when the pen is in contact and
 * no other pointer owns a gesture: then a button that vanished from the
 * reports is kept for up to 180 ms.
 */
export function nextHeldState(
  event: StylusPointerEvent,
  previous: HeldState | undefined,
  inContact: boolean,
  grace: boolean,
  now: number,
): HeldState | undefined {
  if (event.pointerType !== "pen") return undefined;
  const fromMask = heldButtonFromMask(maskOf(event));
  const fromEvent = heldButtonFromEvent(event);
  if (fromMask === 0 && previous && fromEvent === previous.button && event.type !== "pointerdown") {
    // The changed-button report of a release.
    return undefined;
  }
  const current = fromMask || (event.type !== "pointerup" ? fromEvent : 0);
  if (current) {
    const eraserSignal =
      current === 2 && ((maskOf(event) & MASK_ERASER) !== 0 || event.button === CODE_ERASER);
    return { button: current, eraserSignal, seenAt: now, withoutMask: fromMask === 0 };
  }
  if (!previous || !inContact) return undefined;
  const keep = grace ? now - previous.seenAt <= STYLUS_GRACE_MS : previous.withoutMask;
  if (!keep) return undefined;
  return previous.withoutMask ? previous : { ...previous, withoutMask: true };
}

/** The action of a held state, or undefined for none. */
export function heldAction(
  held: HeldState | undefined,
  settings: Pick<StylusSettings, "sideButton1" | "sideButton2" | "tailEraser">,
): Exclude<StylusAction, "none"> | undefined {
  if (!held) return undefined;
  let action: StylusAction;
  if (held.button === 1) action = settings.sideButton1;
  else if (held.eraserSignal && settings.sideButton2 === "none") action = settings.tailEraser;
  else action = settings.sideButton2;
  return action === "none" ? undefined : action;
}

/** Whether a pen event shows the pen touching the surface. */
export function isPenContact(event: StylusPointerEvent, wasInContact: boolean): boolean {
  if (event.type === "pointerup" || event.type === "pointercancel") return false;
  const mask = maskOf(event);
  if (mask & MASK_TIP) return true;
  if (event.type === "pointerdown" && event.button === CODE_TIP) return true;
  const pressure = event.pressure ?? 0;
  if (!(pressure > 0)) return false;
  return (
    pressure !== DEFAULT_PRESSURE ||
    (wasInContact && mask === 0) ||
    (mask & MASK_ERASER) !== 0 ||
    event.button === CODE_ERASER
  );
}

/** A barrel-button press or move that starts a free lasso. */
export function startsButtonLasso(event: StylusPointerEvent, sideButton1: StylusAction): boolean {
  if (event.type !== "pointerdown" && event.type !== "pointermove") return false;
  if ((maskOf(event) & MASK_BARREL) === 0) return false;
  return event.pointerType === "mouse" || (event.pointerType === "pen" && sideButton1 === "lasso");
}

export function endsButtonLasso(event: StylusPointerEvent): boolean {
  switch (event.type) {
    case "pointerup":
    case "pointerleave":
    case "pointercancel":
      return true;
    case "pointermove":
      return (maskOf(event) & MASK_BARREL) === 0;
    default:
      return false;
  }
}

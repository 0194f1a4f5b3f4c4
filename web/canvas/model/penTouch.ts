// Pen against touch: a palm resting while the pen writes, fingers that pan and
// pinch, barrel buttons that switch tools, and several canvases on screen.
// The arbiter and the pointer lock are one per window; the finger tracker and
// the side-button state are one per canvas.
import { DRAWING_BRUSH_KINDS } from "../../core/brushPreset";
import {
  heldAction,
  isPenContact,
  nextHeldState,
  type HeldState,
  type StylusAction,
  type StylusPointerEvent,
  type StylusSettings,
} from "../../pen-tools/model/stylusButtons";
import type { ToolId } from "../../pen-tools/model/tools";
import type { Point } from "../../core/stroke";

export const PEN_COOLDOWN_MS = 350;

export type PointerRoute = "tool" | "navigate" | "ignore";

export interface ArbiterPointerEvent extends StylusPointerEvent {
  readonly pointerId: number;
}

export class PenTouchArbiter {
  readonly cooldownMs = PEN_COOLDOWN_MS;
  private readonly pens = new Set<number>();
  private readonly touchCancellations = new Set<() => void>();
  private cooldownUntil = -Infinity;

  /** Follows pen contact; window listeners call it for down, move, up and cancel. */
  observe(event: ArbiterPointerEvent, now: number): void {
    if (event.pointerType !== "pen") return;
    const wasInContact = this.pens.has(event.pointerId);
    const touching = isPenContact(event, wasInContact);
    if (touching && !wasInContact) {
      this.pens.add(event.pointerId);
      for (const cancel of [...this.touchCancellations]) cancel();
    } else if (!touching && wasInContact) {
      this.pens.delete(event.pointerId);
      this.cooldownUntil = now + this.cooldownMs;
    }
  }

  /** Forgets every pen, e.g. when the window loses focus mid-stroke. */
  reset(): void {
    this.pens.clear();
    this.cooldownUntil = -Infinity;
  }

  penActive(): boolean {
    return this.pens.size > 0;
  }

  route(
    event: Pick<StylusPointerEvent, "pointerType">,
    settings: Pick<StylusSettings, "palmRejection" | "allowMouseAndTouchDraw">,
    now: number,
  ): PointerRoute {
    if (event.pointerType !== "touch") return "tool";
    if (this.penActive()) return "ignore";
    if (now < this.cooldownUntil || settings.palmRejection || !settings.allowMouseAndTouchDraw) {
      return "navigate";
    }
    return "tool";
  }

  /** Runs `listener` whenever a pen touches down; returns its removal. */
  onPenContact(listener: () => void): () => void {
    this.touchCancellations.add(listener);
    return () => this.touchCancellations.delete(listener);
  }
}

// ---- fingers ----------------------------------------------------------------

export type FingerMove =
  | { readonly kind: "pan"; readonly dx: number; readonly dy: number }
  | {
      readonly kind: "pinch";
      readonly anchor: Point;
      readonly scale: number;
      readonly dx: number;
      readonly dy: number;
    };

const MIN_PINCH_DISTANCE_PX = 1;

/** Up to two navigating fingers of one canvas. */
export class FingerTracker {
  private fingers: { id: number; x: number; y: number }[] = [];

  get count(): number {
    return this.fingers.length;
  }

  has(pointerId: number): boolean {
    return this.fingers.some((f) => f.id === pointerId);
  }

  /** Tracks a finger; a third one is refused. */
  start(pointerId: number, point: Point): boolean {
    if (this.has(pointerId)) return true;
    if (this.fingers.length >= 2) return false;
    this.fingers.push({ id: pointerId, x: point.x, y: point.y });
    return true;
  }

  move(pointerId: number, point: Point): FingerMove | undefined {
    const finger = this.fingers.find((f) => f.id === pointerId);
    if (!finger) return undefined;
    const dx = point.x - finger.x;
    const dy = point.y - finger.y;
    const other = this.fingers.find((f) => f.id !== pointerId);
    let result: FingerMove;
    if (!other) {
      result = { kind: "pan", dx, dy };
    } else {
      const before = Math.hypot(finger.x - other.x, finger.y - other.y);
      const after = Math.hypot(point.x - other.x, point.y - other.y);
      const scale =
        before < MIN_PINCH_DISTANCE_PX || after < MIN_PINCH_DISTANCE_PX ? 1 : after / before;
      result = {
        kind: "pinch",
        anchor: { x: (finger.x + other.x) / 2, y: (finger.y + other.y) / 2 },
        scale,
        dx: dx / 2,
        dy: dy / 2,
      };
    }
    finger.x = point.x;
    finger.y = point.y;
    return result;
  }

  end(pointerId: number): void {
    this.fingers = this.fingers.filter((f) => f.id !== pointerId);
  }

  clear(): void {
    this.fingers = [];
  }
}

// ---- window-wide pointer lock -------------------------------------------------

/** Lets one canvas at a time own a lasso that listens to the whole window. */
export class CanvasPointerLock {
  private holder: { owner: unknown; pointerId: number } | undefined;

  acquirePointerLock(owner: unknown, pointerId: number): boolean {
    if (!this.holder) {
      this.holder = { owner, pointerId };
      return true;
    }
    return this.holder.owner === owner && this.holder.pointerId === pointerId;
  }

  releasePointerLock(owner: unknown): void {
    if (this.holder?.owner === owner) this.holder = undefined;
  }

  lockedByOther(owner: unknown): boolean {
    return this.holder !== undefined && this.holder.owner !== owner;
  }
}

// ---- side buttons inside a canvas ----------------------------------------------

export type HeldStylusAction = Exclude<StylusAction, "none">;

export interface SideButtonUpdate {
  readonly action: HeldStylusAction | undefined;
  readonly changed: boolean;
  readonly wasHeld: boolean;
}

/** The held barrel button of the pen over one canvas. */
export class SideButtonState {
  private pointerId: number | undefined;
  private held: HeldState | undefined;

  get button(): 1 | 2 | undefined {
    return this.held?.button;
  }

  update(
    event: ArbiterPointerEvent,
    contact: boolean,
    grace: boolean,
    settings: Pick<StylusSettings, "sideButton1" | "sideButton2" | "tailEraser">,
    now: number,
  ): SideButtonUpdate {
    const previous = this.pointerId === event.pointerId ? this.held : undefined;
    const before = heldAction(previous, settings);
    this.pointerId = event.pointerId;
    this.held = nextHeldState(event, previous, contact, grace, now);
    const action = heldAction(this.held, settings);
    return { action, changed: action !== before, wasHeld: previous !== undefined };
  }

  /** The action of the button held now under these settings. */
  action(
    settings: Pick<StylusSettings, "sideButton1" | "sideButton2" | "tailEraser">,
  ): HeldStylusAction | undefined {
    return heldAction(this.held, settings);
  }

  /** Up, cancel and leaving the canvas. */
  clear(): void {
    this.pointerId = undefined;
    this.held = undefined;
  }
}

const PILL_LABELS: Readonly<Record<HeldStylusAction, string>> = {
  eraser: "橡皮",
  lasso: "套索",
  pan: "平移",
  highlighter: "荧光笔",
  undo: "撤销",
};
const PILL_OFFSET_X = 12;
const PILL_OFFSET_Y = 14;
const PILL_EDGE_RIGHT = 58;
const PILL_EDGE_TOP = 31;

export function sidePillText(button: 1 | 2, action: HeldStylusAction): string {
  return `侧键${button} · ${PILL_LABELS[action]}`;
}

/** Where the side pill sits, in canvas pixels, for the pointer at `point`. */
export function sidePillPosition(point: Point, canvasWidth: number): Point {
  return {
    x: Math.min(point.x + PILL_OFFSET_X, canvasWidth - PILL_EDGE_RIGHT),
    y: Math.max(PILL_EDGE_TOP, point.y - PILL_OFFSET_Y),
  };
}

// ---- nib ---------------------------------------------------------------------------

const NIB_MIN_DIAMETER = 2;
const NIB_HIDDEN_ACTIONS: ReadonlySet<HeldStylusAction> = new Set(["pan", "lasso", "undo"]);
const NIB_TOOLS: ReadonlySet<string> = new Set([...DRAWING_BRUSH_KINDS, "eraser"]);

export function nibDiameter(brushSize: number, zoom: number): number {
  return Math.max(NIB_MIN_DIAMETER, brushSize * zoom);
}

export interface NibInput {
  readonly pointerType: string;
  /** The pointer is over the canvas element itself, not a child. */
  readonly overCanvas: boolean;
  readonly spaceHeld: boolean;
  readonly tool: ToolId;
  readonly heldAction: HeldStylusAction | undefined;
}

export function nibVisible(input: NibInput): boolean {
  if (input.pointerType === "touch" || !input.overCanvas || input.spaceHeld) return false;
  if (input.heldAction && NIB_HIDDEN_ACTIONS.has(input.heldAction)) return false;
  return NIB_TOOLS.has(input.heldAction ?? input.tool);
}

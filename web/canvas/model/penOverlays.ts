// The pen nib and the side-button pill follow the pointer on every move, so
// they are written straight into the DOM rather than through React state.
import type { BrushPreset } from "../../core/brushPreset";
import type { Point } from "../../core/stroke";
import {
  nibDiameter,
  nibVisible,
  sidePillPosition,
  sidePillText,
  type HeldStylusAction,
  type NibInput,
} from "./penTouch";

function overlay(parent: Element, className: string): HTMLDivElement {
  const element = parent.ownerDocument.createElement("div");
  element.className = className;
  Object.assign(element.style, {
    position: "absolute",
    left: "0",
    top: "0",
    pointerEvents: "none",
    display: "none",
  });
  parent.append(element);
  return element;
}

export class PenNibView {
  readonly element: HTMLDivElement;

  constructor(parent: Element) {
    this.element = overlay(parent, "vel-nib");
    this.element.setAttribute("aria-hidden", "true");
    this.element.style.borderRadius = "50%";
  }

  /** Centres the nib on canvas point `point`, or hides it. */
  update(point: Point | undefined, brushSize: number, zoom: number, color: string): void {
    const style = this.element.style;
    if (!point) {
      style.display = "none";
      return;
    }
    const d = nibDiameter(brushSize, zoom);
    style.display = "block";
    style.width = `${d}px`;
    style.height = `${d}px`;
    style.border = `1px solid ${color}`;
    style.transform = `translate(${point.x - d / 2}px, ${point.y - d / 2}px)`;
  }

  remove(): void {
    this.element.remove();
  }
}

export class SidePillView {
  readonly element: HTMLDivElement;

  constructor(parent: Element) {
    this.element = overlay(parent, "vel-canvas-pill vel-side-pill");
    this.element.setAttribute("role", "status");
  }

  /** Shows the held action beside the pointer, or hides the pill. */
  update(
    held: { button: 1 | 2; action: HeldStylusAction } | undefined,
    point: Point | undefined,
    canvasWidth: number,
  ): void {
    const style = this.element.style;
    if (!held || !point) {
      style.display = "none";
      return;
    }
    const text = sidePillText(held.button, held.action);
    if (this.element.textContent !== text) this.element.textContent = text;
    const at = sidePillPosition(point, canvasWidth);
    style.display = "block";
    style.transform = `translate(${at.x}px, ${at.y}px) translateY(-100%)`;
  }

  remove(): void {
    this.element.remove();
  }
}

/** What the nib and the pill show for one pointer event over the canvas. */
export interface PenOverlayInput extends NibInput {
  /** The pointer in canvas pixels. */
  readonly at: Point;
  readonly button: 1 | 2 | undefined;
  /** The active brush, and the slot brush of a held eraser or highlighter action. */
  readonly brush: BrushPreset;
  readonly slotBrush: (kind: string) => BrushPreset | undefined;
  readonly zoom: number;
  readonly canvasWidth: number;
}

const SLOT_BRUSH_ACTIONS: ReadonlySet<string> = new Set(["eraser", "highlighter"]);

/** The nib and the side-button pill of one canvas. */
export class PenOverlays {
  private readonly nib: PenNibView;
  private readonly pill: SidePillView;

  constructor(parent: Element) {
    this.nib = new PenNibView(parent);
    this.pill = new SidePillView(parent);
  }

  follow(input: PenOverlayInput): void {
    const held = input.heldAction;
    const brush = (held && SLOT_BRUSH_ACTIONS.has(held) && input.slotBrush(held)) || input.brush;
    this.nib.update(nibVisible(input) ? input.at : undefined, brush.size, input.zoom, brush.color);
    const shownHeld = held && input.button ? { button: input.button, action: held } : undefined;
    this.pill.update(shownHeld, input.at, input.canvasWidth);
  }

  hide(): void {
    this.nib.update(undefined, 0, 1, "");
    this.pill.update(undefined, undefined, 0);
  }

  remove(): void {
    this.nib.remove();
    this.pill.remove();
  }
}

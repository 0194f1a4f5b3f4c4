// The pen nib and the side-button pill follow the pointer on every move, so
// they are written straight into the DOM rather than through React state.
import type { Point } from "../strokes/types";
import { nibDiameter, sidePillPosition, sidePillText, type HeldStylusAction } from "./penTouch";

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

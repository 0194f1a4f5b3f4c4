// Where the pen boxes' floating panels and the colour popover open.
import type { Rect } from "./wheelGeometry";

const GAP = 12;

export interface PanelBounds {
  readonly width: number;
  readonly height: number;
  /** The bottom of the top bar plus 8, or 8 without one. */
  readonly topLimit: number;
}

export interface PanelPosition {
  readonly left: number;
  readonly top: number;
}

export type Dock = "bottom" | "left" | "right";

const keep = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

function keepInside(
  left: number,
  top: number,
  width: number,
  height: number,
  win: PanelBounds,
): PanelPosition {
  return {
    left: keep(left, GAP, win.width - GAP - width),
    top: keep(top, win.topLimit, win.height - GAP - height),
  };
}

const middleY = (a: Rect, height: number) => (a.top + a.bottom) / 2 - height / 2;
const middleX = (a: Rect, width: number) => (a.left + a.right) / 2 - width / 2;

export function placeBesideAnchor(
  anchor: Rect,
  width: number,
  height: number,
  win: PanelBounds,
): PanelPosition {
  const roomRight = win.width - anchor.right;
  const roomLeft = anchor.left;
  const right = roomRight >= width + 2 * GAP || roomRight >= roomLeft;
  const left = right ? anchor.right + GAP : anchor.left - GAP - width;
  return keepInside(left, middleY(anchor, height), width, height, win);
}

export function placeFromDock(
  anchor: Rect,
  dock: Dock,
  width: number,
  height: number,
  win: PanelBounds,
): PanelPosition {
  if (dock === "left")
    return keepInside(anchor.right + GAP, middleY(anchor, height), width, height, win);
  if (dock === "right")
    return keepInside(anchor.left - GAP - width, middleY(anchor, height), width, height, win);
  return keepInside(middleX(anchor, width), anchor.top - GAP - height, width, height, win);
}

export type PopoverSide = "top" | "left" | "right" | "center";

export interface PopoverPlacement extends PanelPosition {
  readonly maxHeight: number;
}

/** The colour popover: centred on its anchor, beside it on the preferred side when there is room. */
export function placeColorPopover(
  anchor: Rect,
  side: PopoverSide,
  width: number,
  height: number,
  win: PanelBounds,
): PopoverPlacement {
  const maxHeight = win.height - win.topLimit - GAP;
  const h = Math.min(height, maxHeight);
  let left = middleX(anchor, width);
  let top = middleY(anchor, h);
  if (side === "top") {
    top = anchor.top - GAP - h;
    if (top < win.topLimit && anchor.bottom + h + 2 * GAP <= win.height) top = anchor.bottom + GAP;
  } else if (side === "left" || side === "right") {
    const roomLeft = anchor.left;
    const roomRight = win.width - anchor.right;
    const fits = (side === "left" ? roomLeft : roomRight) >= width + 2 * GAP;
    const toLeft = fits ? side === "left" : roomLeft > roomRight;
    left = toLeft ? anchor.left - GAP - width : anchor.right + GAP;
  }
  return { ...keepInside(left, top, width, h, win), maxHeight };
}

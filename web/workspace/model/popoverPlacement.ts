// Where a floating card opens next to the thing that called it up, in window
// coordinates, kept clear of the window's edges.

export interface Box {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

export interface Size {
  readonly width: number;
  readonly height: number;
}

export interface Place {
  readonly left: number;
  readonly top: number;
}

const EDGE = 8;
const GAP = 6;

const keep = (v: number, size: number, room: number) =>
  Math.max(EDGE, Math.min(v, room - EDGE - size));

/**
 * Under the trigger, aligned with its left edge; flipped to end at its right edge near the
 * window's right side, and above it near the bottom when it fits there.
 */
export function placePopover(trigger: Box, size: Size, view: Size): Place {
  const left =
    trigger.left + size.width > view.width - EDGE ? trigger.right - size.width : trigger.left;
  const below = trigger.bottom + GAP;
  const above = trigger.top - GAP - size.height;
  const top = below + size.height > view.height - EDGE && above >= EDGE ? above : below;
  return { left: keep(left, size.width, view.width), top: keep(top, size.height, view.height) };
}

/** Beside a row: to its left when there is room (lists open at the window's right), else right. */
export function placeBeside(row: Box, size: Size, view: Size): Place {
  const leftSide = row.left - GAP - size.width;
  const left = leftSide >= EDGE ? leftSide : row.right + GAP;
  return { left: keep(left, size.width, view.width), top: keep(row.top, size.height, view.height) };
}

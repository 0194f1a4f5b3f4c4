// Where a floating panel goes beside its anchor: on the preferred side when
// it fits there (else on the side with more room), aligned to one edge of the
// anchor, and always kept inside the window.

export const FLOATING_MARGIN = 8;
export const FLOATING_GAP = 6;

export interface FloatingRect {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

export type FloatingSide = "below" | "above" | "right" | "left";
export type FloatingAlign = "start" | "end" | "center";

export interface FloatingOptions {
  readonly side?: FloatingSide;
  readonly align?: FloatingAlign;
  readonly gap?: number;
  readonly margin?: number;
}

export interface FloatingPlacement {
  readonly left: number;
  readonly top: number;
  readonly side: FloatingSide;
  /** The room on the chosen side, for panels that scroll when taller. */
  readonly maxHeight: number;
}

const OPPOSITE: Readonly<Record<FloatingSide, FloatingSide>> = {
  below: "above",
  above: "below",
  right: "left",
  left: "right",
};

const keep = (value: number, low: number, high: number) =>
  Math.max(low, Math.min(value, Math.max(low, high)));

/** A point (a context menu's press) as a rect of no size. */
export const pointRect = (x: number, y: number): FloatingRect => ({
  left: x,
  top: y,
  right: x,
  bottom: y,
});

export function placeFloating(
  anchor: FloatingRect,
  size: { readonly width: number; readonly height: number },
  view: { readonly width: number; readonly height: number },
  options: FloatingOptions = {},
): FloatingPlacement {
  const gap = options.gap ?? FLOATING_GAP;
  const margin = options.margin ?? FLOATING_MARGIN;
  const align = options.align ?? "start";
  const room: Readonly<Record<FloatingSide, number>> = {
    below: view.height - margin - (anchor.bottom + gap),
    above: anchor.top - gap - margin,
    right: view.width - margin - (anchor.right + gap),
    left: anchor.left - gap - margin,
  };
  const wanted = options.side ?? "below";
  const vertical = wanted === "below" || wanted === "above";
  const need = vertical ? size.height : size.width;
  const other = OPPOSITE[wanted];
  const side = room[wanted] >= need || room[wanted] >= room[other] ? wanted : other;

  const along = (start: number, end: number, length: number) =>
    align === "start" ? start : align === "end" ? end - length : (start + end - length) / 2;
  let left: number;
  let top: number;
  if (vertical) {
    left = along(anchor.left, anchor.right, size.width);
    top = side === "below" ? anchor.bottom + gap : anchor.top - gap - size.height;
  } else {
    top = along(anchor.top, anchor.bottom, size.height);
    left = side === "right" ? anchor.right + gap : anchor.left - gap - size.width;
  }
  return {
    left: keep(left, margin, view.width - margin - size.width),
    top: keep(top, margin, view.height - margin - size.height),
    side,
    maxHeight: Math.max(0, vertical ? room[side] : view.height - 2 * margin),
  };
}

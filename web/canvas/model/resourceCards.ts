// Where a resource card (a note or picture linked to an anchor of an image,
// video or web page) lands on a canvas: under a screen point of the canvas's
// last view, and below the resource cards it would cover.
import type { BBox } from "../../core/stroke";

/** The screen point a card is placed under when the caller gives none. */
export const RESOURCE_CARD_SCREEN_POINT = { x: 340, y: 220 } as const;
export const RESOURCE_NOTE_SIZE = { width: 240, height: 72 } as const;
export const RESOURCE_CARD_GAP = 24;

export interface Box {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

/** A resource note's box: 240 × 72, its top-left 120 left of and 36 above the point. */
export function resourceNoteBox(point: { x: number; y: number }): Box {
  return { x: point.x - 120, y: point.y - 36, ...RESOURCE_NOTE_SIZE };
}

export function resourceNoteText(label: string, resourceLabel: string | undefined): string {
  if (label) return resourceLabel && resourceLabel !== label ? `${resourceLabel}\n${label}` : label;
  return resourceLabel ?? "";
}

const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** The box moved down below each card it covers, taken from top to bottom. */
export function stackBelowCards(box: Box, cards: readonly Box[]): Box {
  let placed = box;
  for (const card of [...cards].sort((a, b) => a.y - b.y)) {
    if (overlaps(placed, card)) placed = { ...placed, y: card.y + card.height + RESOURCE_CARD_GAP };
  }
  return placed;
}

export const boxBounds = (b: Box): BBox => ({
  minX: b.x,
  minY: b.y,
  maxX: b.x + b.width,
  maxY: b.y + b.height,
});

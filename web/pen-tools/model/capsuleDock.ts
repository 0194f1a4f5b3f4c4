// Where the capsule bar docks, and which slot a drop onto it moves.
import type { Dock as PenBoxDock } from "./panelPlacement";

/** A click on the grip without moving cycles the dock. */
export const NEXT_DOCK: Readonly<Record<PenBoxDock, PenBoxDock>> = {
  bottom: "left",
  left: "right",
  right: "bottom",
};

/** The dock nearest a release point: left edge, right edge, bottom, ties in that order. */
export function nearestDock(x: number, y: number, width: number, height: number): PenBoxDock {
  const left = x;
  const right = width - x;
  const bottom = height - y;
  if (left <= right && left <= bottom) return "left";
  if (right <= bottom) return "right";
  return "bottom";
}

/** The index a slot drop carries, only for a drag that began on this bar. */
export function droppedSlotIndex(
  text: string,
  started: number | null,
  count: number,
): number | null {
  // Any application can drop plain text here; only this bar's own drag counts.
  if (started === null || !/^\d$/.test(text)) return null;
  const index = Number(text);
  return index === started && index < count && index <= 7 ? index : null;
}

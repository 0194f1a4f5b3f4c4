// Dialogs and menus that are open over the page. A native web pane is drawn
// above the whole page, so it steps aside while one of them covers it.

/** What an overlay covers, in client pixels; `null` covers the whole window. */
export interface CoveredRect {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

type Coverage = () => CoveredRect | null;

const overlays = new Set<{ coverage: Coverage }>();
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

/** Marks an overlay as open until the returned function is called. */
export function openCoveringOverlay(coverage: Coverage = () => null): () => void {
  const entry = { coverage };
  overlays.add(entry);
  changed();
  return () => {
    if (overlays.delete(entry)) changed();
  };
}

/** Whether an open overlay meets the rectangle. */
export function isCovered(rect: CoveredRect): boolean {
  for (const { coverage } of overlays) {
    const area = coverage();
    if (!area) return true;
    if (
      area.left < rect.right &&
      rect.left < area.right &&
      area.top < rect.bottom &&
      rect.top < area.bottom
    )
      return true;
  }
  return false;
}

/** Calls `listener` when an overlay opens or closes; returns the stop function. */
export function onCoveringOverlays(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

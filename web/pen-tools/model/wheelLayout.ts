// The room the wheel has in the workspace area: the top bar above it, the
// side panels that reach into its bottom band, and the scales that fit it.
import type { Rect } from "./wheelGeometry";
import type { WheelLayout } from "./wheelPlacement";

export const SIDE_PANEL_SELECTOR = "#workspace-explorer, .video-workspace, .video-controls";

export interface LayoutOptions {
  /** `uiScale` / 100. */
  readonly uiScale: number;
  readonly detailOpen: boolean;
  readonly selectionKinds: boolean;
}

export function wheelLayoutFromRects(
  container: Rect,
  topBarBottom: number | undefined,
  panels: readonly Rect[],
  options: LayoutOptions,
): WheelLayout {
  const width = container.right - container.left;
  const height = container.bottom - container.top;
  const top = topBarBottom === undefined ? 0 : Math.max(0, topBarBottom - container.top);
  const barBottom = container.top + top;
  const band = container.bottom - 416 * options.uiScale;
  let left = 0;
  let right = 0;
  let safeLeft = 0;
  let safeRight = 0;
  const middle = (container.left + container.right) / 2;
  for (const p of panels) {
    const meets =
      p.right > container.left &&
      p.left < container.right &&
      p.bottom > container.top &&
      p.top < container.bottom;
    if (!meets || p.right <= p.left || p.bottom <= p.top) continue;
    const onLeft = (p.left + p.right) / 2 < middle;
    const reach = onLeft ? p.right - container.left : container.right - p.left;
    if (p.bottom > barBottom) {
      if (onLeft) safeLeft = Math.max(safeLeft, reach);
      else safeRight = Math.max(safeRight, reach);
    }
    if (p.bottom > band) {
      if (onLeft) left = Math.max(left, reach);
      else right = Math.max(right, reach);
    }
  }
  const a = options.uiScale;
  const q = Math.max(options.detailOpen ? 456 : 420, options.selectionKinds ? 462 : 0);
  const v = options.detailOpen ? 24 : 40;
  const scale = Math.max(0.01, Math.min(a, (width - left - right - v) / q, (height - 64) / q));
  const dockScale = Math.max(
    0.01,
    Math.min(a, (width - safeLeft - safeRight - 40) / q, (height - top - 16) / q),
  );
  return {
    left,
    right,
    top,
    width,
    height,
    viewportLeft: container.left,
    viewportTop: container.top,
    safeLeft,
    safeRight,
    scale,
    dockScale,
    narrow: width - left - right < 400 * scale + 152,
  };
}

const toRect = (r: DOMRect): Rect => ({
  left: r.left,
  top: r.top,
  right: r.right,
  bottom: r.bottom,
});

function visible(element: Element): boolean {
  const view = element.ownerDocument.defaultView;
  const style = view?.getComputedStyle(element);
  return !style || (style.display !== "none" && style.visibility !== "hidden");
}

/** Measures the wheel's container: its offset parent, else the workspace element. */
export function measureWheelLayout(wheel: HTMLElement, options: LayoutOptions): WheelLayout | null {
  const doc = wheel.ownerDocument;
  const container =
    (wheel.offsetParent as HTMLElement | null) ?? doc.querySelector<HTMLElement>(".vel-workspace");
  if (!container) return null;
  const bar = doc.querySelector(".vel-app .vel-top-bar");
  const panels = [...container.querySelectorAll(SIDE_PANEL_SELECTOR)]
    .filter(visible)
    .map((p) => toRect(p.getBoundingClientRect()));
  return wheelLayoutFromRects(
    toRect(container.getBoundingClientRect()),
    bar ? bar.getBoundingClientRect().bottom : undefined,
    panels,
    options,
  );
}

export function sameLayout(a: WheelLayout | null, b: WheelLayout | null): boolean {
  if (a === null || b === null) return a === b;
  return (Object.keys(a) as (keyof WheelLayout)[]).every((k) => a[k] === b[k]);
}

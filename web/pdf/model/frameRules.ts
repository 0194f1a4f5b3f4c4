// The page frame's small rules: a margin handle's wheel steps, a drag on the
// page turned into a clip or a link region, where a new clip card lands, and
// which stored clips deserve a sharper image.
import { clipCaptureScale } from "./pdfRasterScheduler";
import type { BoxInPage } from "./readerLayout";

export const MARGIN_PRESETS = [0, 120, 220] as const;
export const MARGIN_SHIFT_STEP = 12;
export const MARGIN_MAX = 320;
export const MIN_DRAG_PX = 5;
export const TAP_BOX = { width: 140, height: 60 } as const;

/** The margin after one wheel turn over a handle: the next preset, or 12 px with Shift. */
export function marginAfterWheel(current: number, deltaY: number, deltaX: number, shift: boolean) {
  const delta = deltaY !== 0 ? deltaY : deltaX;
  if (delta === 0 || !Number.isFinite(delta)) return current;
  const down = delta > 0;
  if (shift) {
    return Math.min(
      MARGIN_MAX,
      Math.max(0, current + (down ? MARGIN_SHIFT_STEP : -MARGIN_SHIFT_STEP)),
    );
  }
  if (down) return MARGIN_PRESETS.find((p) => p > current) ?? current;
  return [...MARGIN_PRESETS].reverse().find((p) => p < current) ?? current;
}

/** The margin while a handle is dragged: the right handle grows to the right, the left one to the left. */
export function marginAfterDrag(
  start: number,
  startX: number,
  pointerX: number,
  zoom: number,
  side: "left" | "right",
): number {
  const sign = side === "right" ? 1 : -1;
  return Math.min(
    MARGIN_MAX,
    Math.max(0, start + Math.round((sign * (pointerX - startX)) / (zoom > 0 ? zoom : 1))),
  );
}

export interface ScreenDrag {
  /** Start and end in the overlay's pixels. */
  readonly x0: number;
  readonly y0: number;
  readonly x1: number;
  readonly y1: number;
}

const dragBox = (d: ScreenDrag) => ({
  minX: Math.min(d.x0, d.x1),
  minY: Math.min(d.y0, d.y1),
  maxX: Math.max(d.x0, d.x1),
  maxY: Math.max(d.y0, d.y1),
});

/**
 * A link region in page units: a drag of 5 px in either direction as drawn,
 * anything smaller a 140 × 60 box about the point, kept inside the page.
 */
export function linkRegionBox(
  drag: ScreenDrag,
  zoom: number,
  page: { width: number; height: number },
): BoxInPage {
  const b = dragBox(drag);
  const z = zoom > 0 ? zoom : 1;
  if (b.maxX - b.minX >= MIN_DRAG_PX || b.maxY - b.minY >= MIN_DRAG_PX) {
    return { minX: b.minX / z, minY: b.minY / z, maxX: b.maxX / z, maxY: b.maxY / z };
  }
  const w = Math.min(TAP_BOX.width, page.width);
  const h = Math.min(TAP_BOX.height, page.height);
  const minX = Math.min(Math.max(0, drag.x1 / z - w / 2), page.width - w);
  const minY = Math.min(Math.max(0, drag.y1 / z - h / 2), page.height - h);
  return { minX, minY, maxX: minX + w, maxY: minY + h };
}

/** Whether a drag is big enough in both directions (clips and re-boxing). */
export const bothWays = (drag: ScreenDrag) => {
  const b = dragBox(drag);
  return b.maxX - b.minX >= MIN_DRAG_PX && b.maxY - b.minY >= MIN_DRAG_PX;
};

/** A drag as a rectangle of the page at scale 1, from the overlay's on-screen size. */
export function clipRect(
  drag: ScreenDrag,
  overlay: { width: number; height: number },
  page: { width: number; height: number },
): BoxInPage {
  const b = dragBox(drag);
  const sx = overlay.width > 0 ? page.width / overlay.width : 1;
  const sy = overlay.height > 0 ? page.height / overlay.height : 1;
  return { minX: b.minX * sx, minY: b.minY * sy, maxX: b.maxX * sx, maxY: b.maxY * sy };
}

/** Where a new clip card of a rectangle (page units) lands on its target. */
export function clipPlacement(
  rect: BoxInPage,
  clipsOnTarget: number,
  centre: { x: number; y: number } | null | undefined,
) {
  const w = Math.max(1, rect.maxX - rect.minX);
  const h = Math.max(1, rect.maxY - rect.minY);
  const scale = Math.min(1, 480 / w, 420 / h);
  const offset = (clipsOnTarget % 5) * 18;
  const width = w * scale;
  const height = h * scale;
  if (centre) {
    return { x: centre.x - width / 2 + offset, y: centre.y - height / 2 + offset, width, height };
  }
  return { x: 24 + offset, y: 24 + offset, width, height };
}

/** Whether a stored clip image of `imageWidth` pixels for a rectangle is worth capturing again. */
export function clipNeedsUpgrade(
  imageWidth: number,
  rect: BoxInPage,
  devicePixelRatio: number,
): boolean {
  const w = rect.maxX - rect.minX;
  const h = rect.maxY - rect.minY;
  const scale = clipCaptureScale(w, h, Math.max(2, devicePixelRatio || 1));
  return imageWidth > 0 && imageWidth < 2.8 * w && imageWidth < 2600 && imageWidth < w * scale;
}

/** The pixel width a PNG data URL's header names; 0 when it is none. */
export function pngDataUrlWidth(url: string): number {
  const prefix = "data:image/png;base64,";
  if (!url.startsWith(prefix)) return 0;
  let bytes: string;
  try {
    bytes = atob(url.slice(prefix.length, prefix.length + 32));
  } catch {
    return 0;
  }
  if (bytes.length < 24 || bytes.slice(1, 4) !== "PNG" || bytes.slice(12, 16) !== "IHDR") return 0;
  return (
    ((bytes.charCodeAt(16) << 24) >>> 0) +
    (bytes.charCodeAt(17) << 16) +
    (bytes.charCodeAt(18) << 8) +
    bytes.charCodeAt(19)
  );
}

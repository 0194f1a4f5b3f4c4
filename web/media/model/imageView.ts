// The image pane's view: fitting the picture (or a region of it) into the
// pane, zooming about a point, and pointer positions as fractions of it.

export interface ViewTransform {
  readonly scale: number;
  readonly x: number;
  readonly y: number;
}

/** A box in fractions 0-1 of the image. */
export interface FractionBox {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

export const MAX_SCALE = 32;
const WHOLE_FIT = 0.96;
const REGION_FIT = 0.76;
export const ZOOM_STEP = 1.25;
const WHEEL_RATE = 0.002;
const LINE_PIXELS = 16;
const PAGE_PIXELS = 240;
export const WHOLE_IMAGE: FractionBox = { x: 0, y: 0, width: 1, height: 1 };

export interface Size {
  readonly width: number;
  readonly height: number;
}

/** The transform that centres the box of the image in the pane. */
export function fitTransform(pane: Size, natural: Size, box: FractionBox = WHOLE_IMAGE) {
  const regionW = Math.max(1, box.width * natural.width);
  const regionH = Math.max(1, box.height * natural.height);
  const whole = box.width >= 1 && box.height >= 1 && box.x <= 0 && box.y <= 0;
  const scale =
    Math.min(MAX_SCALE, pane.width / regionW, pane.height / regionH) *
    (whole ? WHOLE_FIT : REGION_FIT);
  const cx = (box.x + box.width / 2) * natural.width;
  const cy = (box.y + box.height / 2) * natural.height;
  return { scale, x: pane.width / 2 - cx * scale, y: pane.height / 2 - cy * scale };
}

/** Zooms to `scale` (kept in its limits) so the pane point stays over the same image point. */
export function zoomAbout(
  view: ViewTransform,
  scale: number,
  point: { x: number; y: number },
  fitScale: number,
): ViewTransform {
  const next = Math.min(MAX_SCALE, Math.max(Math.min(0.01, fitScale), scale));
  const k = next / view.scale;
  return { scale: next, x: point.x - (point.x - view.x) * k, y: point.y - (point.y - view.y) * k };
}

/** The wheel's factor, its delta taken in pixels. */
export function wheelFactor(deltaY: number, deltaMode: number): number {
  const pixels =
    deltaMode === 1 ? deltaY * LINE_PIXELS : deltaMode === 2 ? deltaY * PAGE_PIXELS : deltaY;
  return Math.exp(-WHEEL_RATE * pixels);
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** A pane point as fractions of the image, kept inside it. */
export function toFraction(view: ViewTransform, natural: Size, point: { x: number; y: number }) {
  return {
    x: clamp01((point.x - view.x) / view.scale / natural.width),
    y: clamp01((point.y - view.y) / view.scale / natural.height),
  };
}

/** The box two corners span, or null when it has no width or no height. */
export function boxOf(
  a: { x: number; y: number },
  b: { x: number; y: number },
): FractionBox | null {
  const box = {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(a.x - b.x),
    height: Math.abs(a.y - b.y),
  };
  return box.width > 0 && box.height > 0 ? box : null;
}

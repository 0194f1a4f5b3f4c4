// Camera maths of a canvas view: zoom about a point, pan, fit, the reveal of a
// search result and the canvas centre. Pure functions over `Camera`; a camera
// is screen = world × zoom + (x, y), in canvas pixels.
import type { BBox, Point } from "../../core/stroke";
import {
  MIN_ZOOM,
  bboxCenter,
  clampCamera,
  screenToWorld,
  type Camera,
} from "../../core/boardContent";

export const EMPTY_FIT_CAMERA: Camera = { x: 0, y: 0, zoom: 1 };
const FIT_MAX_ZOOM = 2;
const FIT_MARGIN_X = 100;
const FIT_MARGIN_Y = 150;
/** The room a reveal leaves around its box, in pixels. */
export const REVEAL_MARGIN = 28;
const SEARCH_RING_OUTSET = 3;

export interface Size {
  readonly width: number;
  readonly height: number;
}

export function clampZoom(zoom: number, minZoom = MIN_ZOOM): number {
  return clampCamera({ x: 0, y: 0, zoom }, minZoom).zoom;
}

export function sameCamera(a: Camera, b: Camera): boolean {
  return a.x === b.x && a.y === b.y && a.zoom === b.zoom;
}

/**
 * The camera at `zoom` that keeps the world point under canvas point `q`
 * under `q` moved by (dx, dy).
 */
export function zoomAt(
  camera: Camera,
  q: Point,
  zoom: number,
  dx = 0,
  dy = 0,
  minZoom = MIN_ZOOM,
): Camera {
  const world = screenToWorld(camera, q);
  const z = clampZoom(zoom, minZoom);
  return clampCamera({ x: q.x + dx - world.x * z, y: q.y + dy - world.y * z, zoom: z }, minZoom);
}

export function panBy(camera: Camera, dx: number, dy: number): Camera {
  return clampCamera({ x: camera.x + dx, y: camera.y + dy, zoom: camera.zoom });
}

function centreBox(box: BBox, zoom: number, size: Size): Camera {
  const c = bboxCenter(box);
  return clampCamera({ x: size.width / 2 - c.x * zoom, y: size.height / 2 - c.y * zoom, zoom });
}

const boxWidth = (box: BBox) => Math.max(1, box.maxX - box.minX);
const boxHeight = (box: BBox) => Math.max(1, box.maxY - box.minY);

/** The camera that shows `bounds` whole, never closer than 2; (0, 0, 1) without bounds. */
export function fitCamera(bounds: BBox | undefined, size: Size): Camera {
  if (!bounds) return EMPTY_FIT_CAMERA;
  const zoom = clampZoom(
    Math.min(
      FIT_MAX_ZOOM,
      (size.width - FIT_MARGIN_X) / boxWidth(bounds),
      (size.height - FIT_MARGIN_Y) / boxHeight(bounds),
    ),
  );
  return centreBox(bounds, zoom, size);
}

/** Centres a search result, zooming out only when it does not fit; never zooms in. */
export function revealCamera(camera: Camera, box: BBox, size: Size): Camera {
  const fits = clampZoom(
    Math.min(
      (size.width - REVEAL_MARGIN) / boxWidth(box),
      (size.height - REVEAL_MARGIN) / boxHeight(box),
    ),
  );
  return centreBox(box, Math.min(camera.zoom, fits), size);
}

/** The search highlight ring in canvas pixels, 3 px outside the box. */
export function searchRingRect(camera: Camera, box: BBox): BBox {
  return {
    minX: box.minX * camera.zoom + camera.x - SEARCH_RING_OUTSET,
    minY: box.minY * camera.zoom + camera.y - SEARCH_RING_OUTSET,
    maxX: box.maxX * camera.zoom + camera.x + SEARCH_RING_OUTSET,
    maxY: box.maxY * camera.zoom + camera.y + SEARCH_RING_OUTSET,
  };
}

export interface ClientRect {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

/**
 * The world point at the centre of the part of the canvas inside the window,
 * or of the whole element when none of it is visible.
 */
export function canvasCenter(camera: Camera, rect: ClientRect, viewport: Size): Point {
  const left = Math.max(rect.left, 0);
  const top = Math.max(rect.top, 0);
  const right = Math.min(rect.left + rect.width, viewport.width);
  const bottom = Math.min(rect.top + rect.height, viewport.height);
  const visible = right > left && bottom > top;
  const cx = visible ? (left + right) / 2 : rect.left + rect.width / 2;
  const cy = visible ? (top + bottom) / 2 : rect.top + rect.height / 2;
  return screenToWorld(camera, { x: cx - rect.left, y: cy - rect.top });
}

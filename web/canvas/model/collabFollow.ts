// Following another participant's view: the camera that shows what they
// see, and the eased steps that take the own camera there.
import { MAX_ZOOM, MIN_ZOOM, type Camera } from "../../core/boardContent";
import type { RoomViewport } from "../../collab/model/liveMessages";
import type { Size } from "./camera";

const FOLLOW_RATE = 24;
const FOLLOW_MAX_DT_MS = 64;
const SNAP_POSITION = 0.1;
const SNAP_ZOOM = 0.0001;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const present = (v: unknown) => v !== undefined && v !== null;

/**
 * The camera that shows the followed viewport in a canvas of `size`, or none
 * when the report cannot be shown: its centre and visible size, where given,
 * must be finite and the size positive.
 */
export function followedCamera(viewport: RoomViewport, size: Size): Camera | undefined {
  if (!(size.width > 0 && size.height > 0)) return undefined;
  const { centerX, centerY, visibleWidth, visibleHeight } = viewport;
  const fields = [centerX, centerY, visibleWidth, visibleHeight];
  if (fields.every(present)) {
    if (!fields.every(finite)) return undefined;
    if (!(visibleWidth! > 0 && visibleHeight! > 0)) return undefined;
    const zoom = Math.min(MAX_ZOOM, size.width / visibleWidth!, size.height / visibleHeight!);
    return { x: size.width / 2 - centerX! * zoom, y: size.height / 2 - centerY! * zoom, zoom };
  }
  if (fields.some(present)) return undefined;
  if (!finite(viewport.x) || !finite(viewport.y) || !finite(viewport.zoom)) return undefined;
  if (!(viewport.zoom > 0)) return undefined;
  return {
    x: viewport.x,
    y: viewport.y,
    zoom: Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, viewport.zoom)),
  };
}

/** The lowest zoom the canvas allows while it shows `wanted`. */
export function followMinZoom(wanted: Camera): number {
  return Math.min(MIN_ZOOM, wanted.zoom);
}

const approach = (from: number, to: number, p: number, snap: number) => {
  const next = from + (to - from) * p;
  return Math.abs(to - next) <= snap ? to : next;
};

/** One frame of the approach to `wanted`, `dt` ms after the previous one. */
export function followStep(current: Camera, wanted: Camera, dt: number, reduced: boolean): Camera {
  const p = reduced ? 1 : 1 - Math.exp((-FOLLOW_RATE * Math.min(FOLLOW_MAX_DT_MS, dt)) / 1000);
  return {
    x: approach(current.x, wanted.x, p, SNAP_POSITION),
    y: approach(current.y, wanted.y, p, SNAP_POSITION),
    zoom: approach(current.zoom, wanted.zoom, p, SNAP_ZOOM),
  };
}

export const followReached = (a: Camera, b: Camera): boolean =>
  a.x === b.x && a.y === b.y && a.zoom === b.zoom;

// One drag of an object's handle: the pointer is captured, each move shows a
// preview patch and the release commits it; a cancel or a lost capture drops it.
import { dragPatch, type DragMode } from "./objectLayer";

export interface ObjectDragOptions {
  readonly item: Parameters<typeof dragPatch>[0];
  readonly mode: DragMode;
  readonly zoom: number;
  /** Turns the raw patch into the one shown (a note on lines rounds its top). */
  readonly adjust?: (patch: Record<string, number>) => Record<string, number>;
  readonly onPreview: (patch: Record<string, number> | undefined) => void;
  readonly onCommit: (patch: Record<string, number>) => void;
}

let running = false;

/** Starts a drag from a primary press; false when none starts. */
export function startObjectDrag(
  event: PointerEvent,
  handle: Element,
  options: ObjectDragOptions,
): boolean {
  if (running || event.button !== 0) return false;
  event.stopPropagation();
  event.preventDefault();
  const pointerId = event.pointerId;
  try {
    handle.setPointerCapture(pointerId);
  } catch {
    // Without capture the window's listeners still follow the pointer.
  }
  running = true;
  const start = { x: event.clientX, y: event.clientY };
  let pending: Record<string, number> | undefined;
  const win = handle.ownerDocument.defaultView ?? window;
  const onMove = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    const dx = (e.clientX - start.x) / options.zoom;
    const dy = (e.clientY - start.y) / options.zoom;
    const raw = dragPatch(options.item, options.mode, dx, dy);
    pending = raw && options.adjust ? options.adjust(raw) : raw;
    options.onPreview(pending);
  };
  const finish = (commit: boolean) => (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    win.removeEventListener("pointermove", onMove, true);
    win.removeEventListener("pointerup", onUp, true);
    win.removeEventListener("pointercancel", onCancel, true);
    handle.removeEventListener("lostpointercapture", onLost);
    running = false;
    options.onPreview(undefined);
    if (commit && pending) options.onCommit(pending);
  };
  const onUp = finish(true);
  const onCancel = finish(false);
  const onLost = (e: Event) => {
    // A capture lost before the release (another element took it) drops the drag.
    if (running) onCancel(e as PointerEvent);
  };
  win.addEventListener("pointermove", onMove, true);
  win.addEventListener("pointerup", onUp, true);
  win.addEventListener("pointercancel", onCancel, true);
  handle.addEventListener("lostpointercapture", onLost);
  return true;
}

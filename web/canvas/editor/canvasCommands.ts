// The commands one canvas offers the window's keyboard table and panels:
// where its view is, notes at the pointer or the view centre, and what the
// store holds selected on its surface.
import type { Point, Stroke } from "../../core/stroke";
import { useVelStore } from "../../store/useVelStore";
import type { Camera } from "../../core/boardContent";
import type { CanvasCommands } from "../model/interactionContext";
import { copySelectionCommand, cutSelectionCommand, pasteClipboard } from "./clipboardCommands";

export interface Size {
  readonly width: number;
  readonly height: number;
}

export interface CanvasCommandHost {
  readonly targetId: string;
  camera(): Camera;
  /** The canvas element's client size. */
  size(): Size;
  /** The part of the element inside the browser window, in canvas pixels; nothing when none is. */
  visiblePart(): { left: number; top: number; width: number; height: number } | undefined;
  readOnly(): boolean;
  strokes(): readonly Stroke[];
  /** The pointer's last point over the canvas, in canvas pixels. */
  pointer(): Point | undefined;
  /** Frames what the view shows (its own bounds) in an element of `size`. */
  fit(size: Size): void;
  /** Cancels a running gesture; false when none runs. */
  cancelGesture(): boolean;
  makeNote(at: Point, math: boolean): boolean;
  /** Shows a short status message. */
  notify?(text: string): void;
  onUserInteract?(): void;
}

export function screenToWorld(camera: Camera, at: Point): Point {
  return { x: (at.x - camera.x) / camera.zoom, y: (at.y - camera.y) / camera.zoom };
}

/** The element's box clipped to the window, relative to the element; nothing without overlap. */
export function visiblePart(
  element: { left: number; top: number; width: number; height: number },
  window: Size,
): { left: number; top: number; width: number; height: number } | undefined {
  const x0 = Math.max(element.left, 0);
  const y0 = Math.max(element.top, 0);
  const x1 = Math.min(element.left + element.width, window.width);
  const y1 = Math.min(element.top + element.height, window.height);
  if (x1 <= x0 || y1 <= y0) return undefined;
  return { left: x0 - element.left, top: y0 - element.top, width: x1 - x0, height: y1 - y0 };
}

export function canvasCommands(host: CanvasCommandHost): CanvasCommands {
  // The centre of what the user sees of the canvas, so a note lands in view.
  const centre = (): Point => {
    const part = host.visiblePart();
    const { width, height } = host.size();
    const at = part
      ? { x: part.left + part.width / 2, y: part.top + part.height / 2 }
      : { x: width / 2, y: height / 2 };
    return screenToWorld(host.camera(), at);
  };
  const selected = () => useVelStore.getState().selectionByTarget[host.targetId] ?? [];
  return {
    center: centre,
    camera: () => host.camera(),
    readOnly: () => host.readOnly(),
    fit: () => host.fit(host.size()),
    copy: () => copySelectionCommand(host),
    cut: () => cutSelectionCommand(host),
    paste: (data) => void pasteClipboard(host, data, centre),
    // Nothing is duplicated yet.
    duplicate: () => {},
    remove: () => {
      const ids = selected();
      if (ids.length > 0) useVelStore.getState().deleteSelection(host.targetId, ids);
    },
    clear: () => host.cancelGesture(),
    note: () => {
      const at = host.pointer();
      host.makeNote(at ? screenToWorld(host.camera(), at) : centre(), false);
    },
    mathNote: () => void host.makeNote(centre(), true),
    selection: () => {
      const ids = new Set(selected());
      return host.strokes().filter((s) => ids.has(s.id));
    },
  };
}

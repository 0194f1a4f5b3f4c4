// The commands one canvas offers the window's keyboard table and panels:
// where its view is, notes at the pointer or the view centre, and what the
// store holds selected on its surface.
import type { BBox, Point, Stroke } from "../strokes/types";
import { useVelStore } from "../store/useVelStore";
import type { Camera } from "./boardContent";
import type { CanvasCommands } from "./interactionContext";

export interface Size {
  readonly width: number;
  readonly height: number;
}

export interface CanvasCommandHost {
  readonly targetId: string;
  camera(): Camera;
  /** The canvas element's client size. */
  size(): Size;
  readOnly(): boolean;
  strokes(): readonly Stroke[];
  /** The pointer's last point over the canvas, in canvas pixels. */
  pointer(): Point | undefined;
  fit(bounds: BBox | undefined, size: Size): void;
  /** Cancels a running gesture; false when none runs. */
  cancelGesture(): boolean;
  makeNote(at: Point, math: boolean): boolean;
}

export function screenToWorld(camera: Camera, at: Point): Point {
  return { x: (at.x - camera.x) / camera.zoom, y: (at.y - camera.y) / camera.zoom };
}

/** The union of the strokes' boxes, or nothing for an empty surface. */
export function strokesBox(strokes: readonly Stroke[]): BBox | undefined {
  if (strokes.length === 0) return undefined;
  let [minX, minY, maxX, maxY] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const { bbox } of strokes) {
    minX = Math.min(minX, bbox.minX);
    minY = Math.min(minY, bbox.minY);
    maxX = Math.max(maxX, bbox.maxX);
    maxY = Math.max(maxY, bbox.maxY);
  }
  return { minX, minY, maxX, maxY };
}

export function canvasCommands(host: CanvasCommandHost): CanvasCommands {
  const centre = (): Point => {
    const { width, height } = host.size();
    return screenToWorld(host.camera(), { x: width / 2, y: height / 2 });
  };
  const selected = () => useVelStore.getState().selectionByTarget[host.targetId] ?? [];
  return {
    center: centre,
    camera: () => host.camera(),
    readOnly: () => host.readOnly(),
    fit: () => host.fit(strokesBox(host.strokes()), host.size()),
    // The view keeps no clipboard of its own: nothing is copied, cut, pasted or duplicated.
    copy: () => false,
    cut: () => false,
    paste: () => {},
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

// The commands one canvas offers the window's keyboard table and panels:
// where its view is, notes at the pointer or the view centre, and what the
// store holds selected on its surface.
import type { Point, Stroke } from "../../core/stroke";
import { useVelStore } from "../../store/useVelStore";
import type { Camera } from "../../core/boardContent";
import type { CanvasCommands } from "../model/interactionContext";
import { applyTransformToContent } from "../model/transformContent";
import { translation } from "../../core/transform";
import type { SelectionContent } from "../../store/types";
import type { ResolvedSelection } from "./selectionHost";

/** World units a duplicate lands off its original, at zoom 1. */
export const DUPLICATE_OFFSET = 18;

function storeContent(content: ResolvedSelection["content"]): SelectionContent {
  const items = (list: readonly unknown[] | undefined) => (list ?? []) as SelectionContent["notes"];
  return {
    strokes: items(content.strokes),
    notes: items(content.notes),
    clips: items(content.clips),
    images: items(content.images),
    docRefs: items(content.docRefs),
    pageFrames: items(content.pageFrames),
  };
}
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
  /** The focused selection's records and anchors, or nothing. */
  focusedSelection(): ResolvedSelection | undefined;
  /** Commits a pending wheel transform and clears the selection; true when either happened. */
  clearSelection(): boolean;
  /** Leaves the answer editor, or dismisses the answer or its pending solve. */
  dismissFormula?(): boolean;
  holdsTab?(): boolean;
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
    duplicate: () => {
      const focused = host.focusedSelection();
      if (!focused || host.readOnly()) return;
      const d = DUPLICATE_OFFSET / host.camera().zoom;
      const moved = applyTransformToContent(focused.content, translation(d, d));
      const store = useVelStore.getState();
      const ids = store.duplicateSelection(host.targetId, storeContent(moved));
      if (ids.length > 0) store.setTargetSelection(host.targetId, ids, { recordHistory: false });
    },
    remove: () => {
      const focused = host.focusedSelection();
      const ids = focused
        ? [
            ...focused.content.strokes,
            ...focused.content.notes,
            ...focused.content.clips,
            ...focused.content.images,
            ...(focused.content.docRefs ?? []),
            ...focused.content.pageFrames,
          ].map((i) => i.id)
        : selected();
      const links = focused ? focused.ends.map((e) => e.link.id) : [];
      if (ids.length + links.length === 0) return;
      const store = useVelStore.getState();
      store.deleteSelection(host.targetId, ids, links);
      store.setTargetSelection(host.targetId, [], { recordHistory: false });
    },
    clear: () =>
      (host.dismissFormula?.() ?? false) || host.clearSelection() || host.cancelGesture(),
    holdsTab: () => host.holdsTab?.() ?? false,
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

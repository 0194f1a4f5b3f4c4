// The canvas's copy, cut and paste: the selection goes to the clipboard with
// a notice of where it went; a paste adds the application's own selection
// beside the pointer, an image file as an image, or text as a note.
import {
  bboxCenter,
  contentBounds,
  screenToWorld,
  type BoardContent,
  type Camera,
} from "../../core/boardContent";
import { newId } from "../../core/ids";
import type { Point, Stroke } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import { pageClipboard, type ClipboardSource } from "../../store/clipboard";
import { imageFileToItem } from "../../store/clipboardImage";
import { selectedContentOf } from "../../store/slices/clipboard";
import { surfacePaper } from "../../store/surfacePaper";
import { useVelStore } from "../../store/useVelStore";
import type { ContentItem, SelectionContent } from "../../store/types";
import { newNote } from "../model/newNote";
import { authorOf } from "../tools/drawGesture";

export const COPIED = "已拷贝选区";
export const KEPT_IN_APP = "已保留应用内拷贝";
export const COPY_FAILED = "无法拷贝选区";
export const CUT_FAILED = "无法剪切，已保留选区";
export const CUT_DONE = "已剪切";
export const PASTE_FAILED = "无法粘贴此内容";
/** A pasted selection lands this far right of and below the point. */
export const PASTE_OFFSET = 12;
const ANCHOR_PREFIX = "spatial-anchor:";

/** What the commands need of the canvas they run for. */
export interface ClipboardCommandHost {
  readonly targetId: string;
  camera(): Camera;
  /** The pointer's last point over the canvas, in canvas pixels. */
  pointer(): Point | undefined;
  readOnly(): boolean;
  notify?(text: string): void;
  onUserInteract?(): void;
}

const NOTICE = { system: COPIED, local: KEPT_IN_APP, failed: COPY_FAILED } as const;
const store = () => useVelStore.getState();
const selectedIds = (targetId: string) => store().selectionByTarget[targetId] ?? [];
const cutting = new Set<string>();

/** Starts copying the selection; false when there is none. */
export function copySelectionCommand(host: ClipboardCommandHost): boolean {
  const { targetId } = host;
  if (selectedIds(targetId).length === 0) return false;
  void store()
    .copySelection(targetId)
    .then((outcome) => host.notify?.(NOTICE[outcome]));
  return true;
}

const sameRecords = (a: BoardContent, b: BoardContent) =>
  (Object.keys(a) as (keyof BoardContent)[]).every((key) => {
    const x = a[key] ?? [];
    const y = b[key] ?? [];
    return x.length === y.length && x.every((item, i) => item === y[i]);
  });

/**
 * Copies, then deletes the selection when neither it nor its records changed
 * meanwhile; false when nothing can be cut (no selection, a link anchor in it,
 * read-only, or a cut already running).
 */
export function cutSelectionCommand(host: ClipboardCommandHost): boolean {
  const { targetId } = host;
  const ids = selectedIds(targetId);
  if (host.readOnly() || ids.length === 0 || cutting.has(targetId)) return false;
  if (ids.some((id) => id.startsWith(ANCHOR_PREFIX))) return false;
  const before = selectedContentOf(store(), targetId, ids);
  cutting.add(targetId);
  void (async () => {
    try {
      const outcome = await store().copySelection(targetId, ids);
      if (outcome === "failed") return host.notify?.(CUT_FAILED);
      const now = store();
      const still = now.selectionByTarget[targetId] ?? [];
      const unchanged =
        !host.readOnly() &&
        still.length === ids.length &&
        still.every((id, i) => id === ids[i]) &&
        sameRecords(before, selectedContentOf(now, targetId, ids));
      if (!unchanged) return;
      now.deleteSelection(targetId, ids);
      store().setTargetSelection(targetId, [], { recordHistory: false });
      host.notify?.(CUT_DONE);
    } finally {
      cutting.delete(targetId);
    }
  })();
  return true;
}

// ---- paste -----------------------------------------------------------------------------

const shift = <P extends Point>(p: P, dx: number, dy: number): P => ({
  ...p,
  x: p.x + dx,
  y: p.y + dy,
});

function translatedStroke(s: Stroke, dx: number, dy: number): Stroke {
  const { bbox, shape, snappedShape, rulerSnap } = s;
  return {
    ...s,
    points: s.points.map((p) => shift(p, dx, dy)),
    bbox: {
      minX: bbox.minX + dx,
      minY: bbox.minY + dy,
      maxX: bbox.maxX + dx,
      maxY: bbox.maxY + dy,
    },
    ...(shape
      ? {
          shape: {
            ...shape,
            x1: shape.x1 + dx,
            x2: shape.x2 + dx,
            y1: shape.y1 + dy,
            y2: shape.y2 + dy,
          },
        }
      : {}),
    ...(snappedShape
      ? {
          snappedShape: {
            ...snappedShape,
            points: snappedShape.points.map((p) => shift(p, dx, dy)),
            ...(snappedShape.center ? { center: shift(snappedShape.center, dx, dy) } : {}),
          },
        }
      : {}),
    ...(rulerSnap
      ? {
          rulerSnap: {
            ...rulerSnap,
            start: shift(rulerSnap.start, dx, dy),
            end: shift(rulerSnap.end, dx, dy),
          },
        }
      : {}),
  };
}

/** The selection moved so its centre lies `PASTE_OFFSET` right of and below `at`. */
export function placedSelection(selection: BoardContent, at: Point): BoardContent {
  const box = contentBounds(selection);
  if (!box) return selection;
  const c = bboxCenter(box);
  const dx = at.x + PASTE_OFFSET - c.x;
  const dy = at.y + PASTE_OFFSET - c.y;
  const moved = <T extends { x: number; y: number }>(list: readonly T[]) =>
    list.map((item) => ({ ...item, x: item.x + dx, y: item.y + dy }));
  return {
    strokes: selection.strokes.map((s) => translatedStroke(s, dx, dy)),
    notes: moved(selection.notes),
    images: moved(selection.images),
    clips: moved(selection.clips),
    pageFrames: moved(selection.pageFrames),
    ...(selection.docRefs ? { docRefs: moved(selection.docRefs) } : {}),
  };
}

/** Records from a clipboard become the paster's: no one else's name, no assistant mark. */
function asPasters(selection: BoardContent): SelectionContent {
  const author = authorOf(store().workspaceSettings);
  const own = (list: readonly object[] = []) =>
    list.map((record) => {
      const { authorUserId: _u, authorName: _n, via: _v, ...rest } = record as ContentItem;
      return { ...rest, ...author } as ContentItem;
    });
  return {
    strokes: own(selection.strokes),
    notes: own(selection.notes),
    images: own(selection.images),
    clips: own(selection.clips),
    pageFrames: own(selection.pageFrames),
    docRefs: own(selection.docRefs),
  };
}

/** Adds what the clipboard holds at the pointer (or the view centre); the new records are selected. */
export async function pasteClipboard(
  host: ClipboardCommandHost,
  data: ClipboardSource | null,
  centre: () => Point,
): Promise<readonly string[]> {
  const targetId = host.targetId;
  const pointer = host.pointer();
  const at = pointer ? screenToWorld(host.camera(), pointer) : centre();
  let ids: readonly string[] = [];
  try {
    const read = await pageClipboard().readClipboardSelection(data);
    if (read?.kind === "velto") {
      ids = store().duplicateSelection(targetId, asPasters(placedSelection(read.selection, at)));
    } else if (read?.kind === "image") {
      const image = await imageFileToItem(read.file, targetId, at);
      if (store().addImage(image as unknown as ContentItem)) ids = [image.id];
    } else if (read?.kind === "text") {
      const note = {
        ...newNote({
          id: newId(),
          targetId: targetId as TargetId,
          at,
          paper: surfacePaper(store(), targetId),
          math: false,
          now: Date.now(),
        }),
        content: read.text,
      };
      if (store().addNote(note as unknown as ContentItem)) ids = [note.id];
    }
  } catch {
    ids = [];
  }
  if (ids.length === 0) {
    host.notify?.(PASTE_FAILED);
    return ids;
  }
  store().setTargetSelection(targetId, ids, { recordHistory: false });
  host.onUserInteract?.();
  return ids;
}

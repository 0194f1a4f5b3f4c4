// The objects of one layer group, placed in its object world: images, clips,
// cards and page frames under the notes, each kind in its own view.
import type {
  BoardContent,
  Camera,
  CanvasImage,
  ClipCard,
  DocRefCard,
  Note,
  PageFrame,
} from "../../core/boardContent";
import { itemCorners, type CanvasItem } from "../../core/boardContent";
import type { Layer } from "../../core/layers";
import { resolveItemLayer, resolveNoteLayer } from "../../core/layers";
import type { Paper } from "../../core/paper";
import { PdfRasterPriority } from "../../pdf/model/pdfRasterScheduler";
import { useVelStore } from "../../store/useVelStore";
import {
  notesInteractive,
  objectsInteractive,
  type InteractivityInput,
} from "../model/objectLayer";
import { memo } from "react";
import { NoteView } from "./NoteView";
import { ClipView, DocRefCardView, ImageView, type CardDocument } from "./ObjectViews";
import { PageFrameCard, type FrameDocument } from "./PageFrameCard";

type Patch = Readonly<Record<string, unknown>>;
const OVERSCAN_PX = 160;
/** Notes and cards this far outside the view stay unmounted; a note's text may run past its box. */
const ITEM_OVERSCAN_PX = 600;

export interface ObjectWorldProps {
  readonly kind: "pdf" | "cards" | "notes";
  readonly layerId: string;
  readonly targetId: string;
  readonly content: BoardContent;
  readonly layers: readonly Layer[];
  readonly camera: Camera;
  readonly viewport: { readonly width: number; readonly height: number };
  readonly paper: Paper | undefined;
  readonly readOnly: boolean;
  readonly tool: string;
  readonly selectionFocused: boolean;
  readonly cropping: boolean;
  readonly selectedIds: readonly string[];
  readonly editingNoteId: string | undefined;
  readonly documents: readonly (CardDocument & FrameDocument)[];
  readonly workspaceId: string;
  readonly mathNotes: boolean;
  readonly onEditNote: (id: string) => void;
  readonly onFinishNote: (id: string) => void;
  readonly onOpenCard: (card: DocRefCard) => void;
  readonly onJumpToFrame: (frame: PageFrame) => Promise<void>;
  readonly onOpenClipSource?: (docId: string, page: number) => void;
}

/** How far, in screen pixels, the item lies outside the view (0 or less: in it). */
function gapToView(item: CanvasItem, camera: Camera, viewport: ObjectWorldProps["viewport"]) {
  const corners = itemCorners(item);
  const xs = corners.map((p) => p.x * camera.zoom + camera.x);
  const ys = corners.map((p) => p.y * camera.zoom + camera.y);
  return Math.max(
    Math.min(...xs) - viewport.width,
    -Math.max(...xs),
    Math.min(...ys) - viewport.height,
    -Math.max(...ys),
  );
}

/** Where a frame lies against the view: visible, just outside, or too far to mount. */
function framePriority(frame: PageFrame, camera: Camera, viewport: ObjectWorldProps["viewport"]) {
  const gap = gapToView(frame, camera, viewport);
  if (gap <= 0) return PdfRasterPriority.Visible;
  return gap <= OVERSCAN_PX ? PdfRasterPriority.Overscan : undefined;
}

/** The notes or cards of the world that are mounted: those near the view, and the note being edited. */
function mountedIds(props: ObjectWorldProps): string[] {
  const { content, camera, viewport } = props;
  const items: readonly CanvasItem[] =
    props.kind === "notes"
      ? content.notes
      : props.kind === "cards"
        ? [...content.images, ...(content.docRefs ?? [])]
        : [];
  return items
    .filter(
      (i) => i.id === props.editingNoteId || gapToView(i, camera, viewport) <= ITEM_OVERSCAN_PX,
    )
    .map((i) => i.id);
}

function ObjectWorldView(props: ObjectWorldProps) {
  const { content, layers, layerId, targetId, camera } = props;
  const layer = layers.find((l) => l.id === layerId);
  if (layer && !layer.visible) return null;
  const opacity = layer?.opacity ?? 1;
  const input: InteractivityInput = {
    layerEditable: layer !== undefined && !layer.locked,
    readOnly: props.readOnly,
    tool: props.tool,
    selectionFocused: props.selectionFocused,
    cropping: props.cropping,
  };
  const objectsLive = objectsInteractive(input);
  const notesLive = notesInteractive(input);
  const selected = new Set(props.selectionFocused ? props.selectedIds : []);
  const near = new Set(mountedIds(props));
  const store = () => useVelStore.getState();
  const mine = <T extends CanvasImage | ClipCard | DocRefCard | PageFrame>(items: readonly T[]) =>
    items.filter((i) => resolveItemLayer(i, layers) === layerId);
  const shown = <T extends CanvasImage | DocRefCard>(items: readonly T[]) =>
    mine(items).filter((i) => near.has(i.id));
  const common = { zoom: camera.zoom, opacity };

  if (props.kind === "notes") {
    const notes = content.notes.filter(
      (n) => near.has(n.id) && resolveNoteLayer(n, layers) === layerId,
    );
    return (
      <>
        {notes.map((note: Note) => (
          <NoteView
            key={note.id}
            note={note}
            paper={props.paper}
            {...common}
            selected={selected.has(note.id)}
            interactive={notesLive || props.editingNoteId === note.id}
            readOnly={props.readOnly || !input.layerEditable}
            editing={props.editingNoteId === note.id}
            mathNotes={props.mathNotes}
            onEdit={props.onEditNote}
            onFinished={props.onFinishNote}
            onUpdate={(id, patch: Patch) => {
              store().updateNote(targetId, id, patch);
            }}
            onDelete={(id) => {
              store().deleteNote(targetId, id);
            }}
          />
        ))}
      </>
    );
  }
  if (props.kind === "cards") {
    return (
      <>
        {shown(content.images).map((image) => (
          <ImageView
            key={image.id}
            item={image}
            {...common}
            selected={selected.has(image.id)}
            interactive={objectsLive}
            onUpdate={(id, patch) => store().updateImage(targetId, id, patch)}
          />
        ))}
        {shown(content.docRefs ?? []).map((card) => (
          <DocRefCardView
            key={card.id}
            item={card}
            {...common}
            selected={selected.has(card.id)}
            interactive={objectsLive}
            documents={props.documents}
            canOpen
            onOpen={props.onOpenCard}
            onUpdate={(id, patch) => store().updateDocRefCard(targetId, id, patch)}
          />
        ))}
      </>
    );
  }
  const frames = [...mine(content.pageFrames)].sort((a, b) => a.z - b.z);
  return (
    <>
      {mine(content.clips).map((clip) => (
        <ClipView
          key={clip.id}
          item={clip}
          {...common}
          selected={selected.has(clip.id)}
          interactive={objectsLive}
          {...(props.onOpenClipSource ? { onOpenSource: props.onOpenClipSource } : {})}
          onUpdate={(id, patch) => store().updateClipCard(targetId, id, patch)}
        />
      ))}
      {frames.map((frame) => {
        const priority = framePriority(frame, camera, props.viewport);
        if (priority === undefined) return null;
        return (
          <PageFrameCard
            key={frame.id}
            frame={frame}
            {...common}
            selected={selected.has(frame.id)}
            priority={priority}
            document={props.documents.find((d) => d.id === frame.docId)}
            workspaceId={props.workspaceId}
            onJump={props.onJumpToFrame}
          />
        );
      })}
    </>
  );
}

/**
 * A pan changes only the camera's offset: notes, images and cards sit in
 * world units inside the transformed world and need a render only when the
 * set near the view changes (a board of many notes would otherwise render
 * them all every frame). Page frames are mounted and painted by where they lie
 * against the view, so they follow it, as does a note being edited.
 * The handlers are thin calls into the editor and the store: they are not
 * compared.
 */
function sameWorld(a: ObjectWorldProps, b: ObjectWorldProps): boolean {
  for (const key of Object.keys(b) as (keyof ObjectWorldProps)[]) {
    if (key === "camera" || key === "viewport") continue;
    if (typeof b[key] === "function") continue;
    if (a[key] !== b[key]) return false;
  }
  if (Object.keys(a).length !== Object.keys(b).length) return false;
  if (a.camera.zoom !== b.camera.zoom) return false;
  // A note being edited places its side preview against the view.
  if (b.kind !== "pdf" && b.editingNoteId === undefined) {
    const before = mountedIds(a);
    const after = mountedIds(b);
    return before.length === after.length && before.every((id, i) => id === after[i]);
  }
  return (
    a.camera === b.camera &&
    a.viewport.width === b.viewport.width &&
    a.viewport.height === b.viewport.height
  );
}

export const ObjectWorld = memo(ObjectWorldView, sameWorld);

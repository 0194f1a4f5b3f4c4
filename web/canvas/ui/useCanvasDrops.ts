// Drops onto a canvas: a page dragged from the PDF reader, a document card
// dragged from the library, or files (documents and pictures).
import type { RefObject } from "react";
import { screenToWorld, type Camera } from "../../core/boardContent";
import type { Point } from "../../core/stroke";
import { imageFileToItem } from "../../store/clipboardImage";
import { useVelStore } from "../../store/useVelStore";
import { DOC_REF_DRAG_TYPE, dropKind, imageDropPoint, planFileDrop } from "../model/canvasDrops";
import type { CanvasTargetContext } from "../model/interactionContext";
import { takePageDrag } from "../model/pageFrames";
import { placePageFrames } from "./placePageFrames";
import type { CanvasEditor } from "../editor/canvasEditor";

export interface CanvasDropInput {
  readonly targetId: string;
  readonly editor: CanvasEditor;
  readonly camera: Camera;
  readonly element: RefObject<HTMLDivElement | null>;
  readonly readOnly: boolean;
  readonly finite: boolean;
  readonly inWorkspace: boolean;
  readonly workspaceId: string;
  readonly guest: boolean;
  readonly context: CanvasTargetContext;
  readonly onUserInteract: (() => void) | undefined;
}

export function useCanvasDrops(input: CanvasDropInput) {
  // Handlers are made anew each render: they read this render's input.
  const latest = { current: input };

  const worldPoint = (e: React.DragEvent): Point => {
    const { element, camera } = latest.current;
    const r = element.current?.getBoundingClientRect();
    return screenToWorld(camera, { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) });
  };

  const onDragOver = (e: React.DragEvent) => {
    const { readOnly, finite, inWorkspace } = latest.current;
    const kind = dropKind([...e.dataTransfer.types]);
    if (kind === "page-frame") {
      if (readOnly || finite || !inWorkspace) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
    } else if (kind !== "none" && !readOnly) {
      e.preventDefault();
    }
  };

  const done = () => {
    latest.current.context.setActiveTarget();
    latest.current.onUserInteract?.();
  };

  const dropPageFrame = async (e: React.DragEvent) => {
    const { readOnly, finite, inWorkspace, workspaceId, targetId, context } = latest.current;
    e.preventDefault();
    e.stopPropagation();
    if (readOnly || finite || !inWorkspace) return;
    const drag = takePageDrag(e.dataTransfer, workspaceId);
    if (!drag) return;
    const at = worldPoint(e);
    let size;
    try {
      size = await drag.measure();
    } catch {
      context.notify("无法读取此 PDF 页");
      return;
    }
    if (placePageFrames(targetId, drag.docId, [size], { dropPoint: at })) done();
  };

  const dropDocRef = (e: React.DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const { readOnly, targetId } = latest.current;
    const docId = e.dataTransfer.getData(DOC_REF_DRAG_TYPE);
    if (readOnly || !docId) return;
    if (useVelStore.getState().createDocRefCard(targetId, docId, worldPoint(e))) done();
  };

  const dropFiles = async (e: React.DragEvent) => {
    const { readOnly, inWorkspace, guest, targetId, context } = latest.current;
    const files = [...e.dataTransfer.files];
    const plan = planFileDrop(files, {
      inWorkspace,
      editable: !readOnly,
      guest,
      disabled: readOnly,
    });
    if (plan.propagate) return;
    e.preventDefault();
    e.stopPropagation();
    for (const file of plan.documents) context.onOpenPdf([file]);
    if (plan.images.length === 0) return;
    const at = worldPoint(e);
    const made = await Promise.allSettled(
      plan.images.map((file, i) => imageFileToItem(file, targetId, imageDropPoint(at, i))),
    );
    const images = made.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    if (images.length < made.length) context.notify("部分图片无法打开");
    const store = useVelStore.getState();
    if (images.length === 0 || !store.addImagesBatch(targetId, images as never)) return;
    latest.current.onUserInteract?.();
    store.setTargetSelection(
      targetId,
      images.map((i) => i.id),
      { recordHistory: false },
    );
  };

  const onDrop = (e: React.DragEvent) => {
    const kind = dropKind([...e.dataTransfer.types]);
    if (kind === "page-frame") void dropPageFrame(e);
    else if (kind === "doc-ref") dropDocRef(e);
    else if (kind === "files") void dropFiles(e);
  };

  return { onDragOver, onDrop };
}

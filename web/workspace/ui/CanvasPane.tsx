// The canvas pane: a workspace canvas, and the same pane for companion notes
// on their scratch page. The camera comes from the camera store per pane and
// goes back to it, except in read-only views.
import { useMemo } from "react";
import { InfiniteCanvas } from "../../canvas/ui/InfiniteCanvas";
import type { Camera } from "../../core/boardContent";
import { documentIdOfTarget, parseTargetId } from "../../core/targetId";
import { surfacePaper } from "../../store/surfacePaper";
import { useVelStore } from "../../store/useVelStore";
import { findDocument } from "../model/documents";
import { registerPaneKind, type PaneProps } from "./paneRegistry";

const SCRATCH_PAGE = "pdf-scratch-page:";

export function CanvasPane(props: PaneProps) {
  const { targetId, paneId, cameraStore, readOnly, documents, resource, onZoom, onCamera } = props;
  const shown =
    targetId && (props.resource?.kind !== "companion" || targetId.startsWith(SCRATCH_PAGE))
      ? parseTargetId(targetId)
      : null;
  const paper = useVelStore((s) => (shown ? surfacePaper(s, shown) : undefined));
  const initialCamera = useMemo(
    () =>
      shown
        ? cameraStore.load(
            shown,
            findDocument(documents, documentIdOfTarget(shown)) ?? null,
            paneId,
          )
        : undefined,
    // The camera is read once per surface and pane; later document changes do not move it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shown, paneId, cameraStore],
  );
  if (!shown || !initialCamera) {
    return <div className="study-pane-message">打开标签以使用此窗格</div>;
  }
  const onCameraChange = (camera: Camera) => {
    if (!readOnly) cameraStore.save(shown, camera, paneId);
    onCamera?.(camera);
    onZoom?.(camera.zoom);
  };
  return (
    <InfiniteCanvas
      key={`${shown}|${paneId}`}
      targetId={shown}
      paneId={paneId}
      focused={props.focused}
      readOnly={readOnly}
      offscreen={props.hidden}
      initialCamera={initialCamera}
      onCameraChange={onCameraChange}
      editSession={props.editSession}
      {...(paper ? { paper } : {})}
      {...(resource?.artboard ? { artboard: resource.artboard } : {})}
    />
  );
}

/** Canvases, and companion notes as the same pane. */
export function registerCanvasPanes(): void {
  registerPaneKind("canvas", { Pane: CanvasPane });
  registerPaneKind("companion", { Pane: CanvasPane });
}

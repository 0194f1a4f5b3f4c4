// The canvas pane: a workspace canvas, and the same pane for companion notes
// on their scratch page. The camera comes from the camera store per pane and
// goes back to it, except in read-only views.
import { useEffect, useMemo, useRef, useState } from "react";
import { InfiniteCanvas } from "../../canvas/ui/InfiniteCanvas";
import { openClipSource } from "../../canvas/ui/documentOpening";
import type { Camera } from "../../core/boardContent";
import { documentIdOfTarget, parseTargetId } from "../../core/targetId";
import { surfacePaper } from "../../store/surfacePaper";
import { useVelStore } from "../../store/useVelStore";
import { findDocument } from "../model/documents";
import { LinkBadges } from "./LinkBadges";
import { LinkPickOverlay } from "./LinkPickOverlay";
import { QuoteCardLayer } from "../../office/ui/QuoteCardLayer";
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
  const [camera, setCamera] = useState<Camera | undefined>(initialCamera);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const frame = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = frame.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() =>
      setSize({ width: element.clientWidth, height: element.clientHeight }),
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [shown]);
  if (!shown || !initialCamera) {
    return <div className="study-pane-message">打开标签以使用此窗格</div>;
  }
  const onCameraChange = (next: Camera) => {
    if (!readOnly) cameraStore.save(shown, next, paneId);
    setCamera(next);
    onCamera?.(next);
    onZoom?.(next.zoom);
  };
  const shownCamera = camera ?? initialCamera;
  return (
    <div
      ref={frame}
      className="study-canvas-pane"
      style={{ position: "relative", width: "100%", height: "100%" }}
    >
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
        onOpenClipSource={(docId, page) =>
          void openClipSource(docId, page, props.workspaceId).then(
            (notice) => notice && props.onMessage?.(notice),
          )
        }
        {...(paper ? { paper } : {})}
        {...(resource?.artboard ? { artboard: resource.artboard } : {})}
      />
      {props.workspaceId && resource?.kind === "canvas" ? (
        <QuoteCardLayer
          workspaceId={props.workspaceId}
          targetId={shown}
          config={props.config}
          camera={shownCamera}
          readOnly={readOnly}
          onMessage={props.onMessage ?? (() => {})}
        />
      ) : null}
      <LinkBadges
        targetId={shown}
        paneId={paneId}
        camera={shownCamera}
        width={size.width}
        height={size.height}
        resources={props.config.resources}
        documents={documents}
        editable={!readOnly}
      />
      <LinkPickOverlay
        targetId={shown}
        docId={documentIdOfTarget(shown)}
        camera={shownCamera}
        resources={props.config.resources}
        documents={documents}
        onMessage={props.onMessage ?? (() => {})}
      />
    </div>
  );
}

/** Canvases, and companion notes as the same pane. */
export function registerCanvasPanes(): void {
  registerPaneKind("canvas", { Pane: CanvasPane });
  registerPaneKind("companion", { Pane: CanvasPane });
}

// While a link is being made (or an end re-boxed), the canvas takes a click
// or a dragged rectangle as the region: a click stands for a 160 × 80 box.
import { useState } from "react";
import type { Camera } from "../../core/boardContent";
import type { BBox } from "../../core/stroke";
import { useVelStore } from "../../store/useVelStore";
import { anchorLabel } from "../model/spatialLinks";
import type { WorkspaceDocument, WorkspaceResource } from "../model/types";
import { useWorkspaceLinks } from "./workspaceLinks";

const CLICK_BOX = { width: 160, height: 80 };
const MIN_DRAG = 6;

export interface LinkPickOverlayProps {
  readonly targetId: string;
  readonly docId: string;
  readonly camera: Camera;
  readonly resources: readonly WorkspaceResource[];
  readonly documents: readonly WorkspaceDocument[];
  readonly onMessage: (text: string) => void;
}

export function LinkPickOverlay(props: LinkPickOverlayProps) {
  const { targetId, docId, camera, resources, documents } = props;
  const context = useWorkspaceLinks();
  const linking = useVelStore(
    (s) => !!context && s.linkingDraft?.workspaceId === context.workspaceId,
  );
  const reboxing = useVelStore((s) => s.reboxingLink?.targetId === targetId);
  const [rect, setRect] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  if (!context || context.readOnly || (!linking && !reboxing)) return null;

  const world = (x: number, y: number) => ({
    x: (x - camera.x) / camera.zoom,
    y: (y - camera.y) / camera.zoom,
  });
  const local = (event: React.PointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  };

  return (
    <div
      className="vel-link-pick-overlay"
      data-link-pick-target={targetId}
      aria-label={reboxing ? "重框选关联范围" : "选择关联目标区域"}
      style={{ position: "absolute", inset: 0, cursor: "crosshair", zIndex: 5 }}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.stopPropagation();
        event.currentTarget.setPointerCapture(event.pointerId);
        const p = local(event);
        setRect({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
      }}
      onPointerMove={(event) => {
        if (!rect) return;
        const p = local(event);
        setRect({ ...rect, x1: p.x, y1: p.y });
      }}
      onPointerUp={(event) => {
        if (!rect) return;
        const p = local(event);
        setRect(null);
        const dragged = Math.hypot(p.x - rect.x0, p.y - rect.y0) >= MIN_DRAG;
        const a = world(Math.min(rect.x0, p.x), Math.min(rect.y0, p.y));
        const b = world(Math.max(rect.x0, p.x), Math.max(rect.y0, p.y));
        const store = useVelStore.getState();
        if (reboxing) {
          if (dragged && b.x > a.x && b.y > a.y) {
            const bbox: BBox = { minX: a.x, minY: a.y, maxX: b.x, maxY: b.y };
            if (store.commitSpatialLinkRebox(targetId, bbox)) props.onMessage("已更新关联范围");
          }
          return;
        }
        const c = world(p.x, p.y);
        const bbox: BBox = dragged
          ? { minX: a.x, minY: a.y, maxX: b.x, maxY: b.y }
          : {
              minX: c.x - CLICK_BOX.width / 2,
              minY: c.y - CLICK_BOX.height / 2,
              maxX: c.x + CLICK_BOX.width / 2,
              maxY: c.y + CLICK_BOX.height / 2,
            };
        const anchor = { docId, targetId, bbox, kind: "canvas-selection" as const };
        context.linkRegion(anchor, anchorLabel(anchor, resources, documents));
      }}
      onPointerCancel={() => setRect(null)}
    >
      {rect ? (
        <div
          className="vel-link-pick-rect"
          style={{
            position: "absolute",
            left: Math.min(rect.x0, rect.x1),
            top: Math.min(rect.y0, rect.y1),
            width: Math.abs(rect.x1 - rect.x0),
            height: Math.abs(rect.y1 - rect.y0),
            border: "1.5px dashed #3b82f6",
          }}
        />
      ) : null}
    </div>
  );
}

// The badges of the links that touch a canvas, beside their anchors: a click
// jumps to the other end after 320 ms (a double click does not), a drag of
// 5 pixels or more moves the badge and stores its offset in world units.
import {
  useEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from "react";
import type { Camera } from "../../core/boardContent";
import { useVelStore } from "../../store/useVelStore";
import type { SpatialLink } from "../../store/types";
import { CLIP_LINK_PREFIX, DOC_REF_LINK_PREFIX } from "../../store/links";
import { anchorLabel, badgePosition, BADGE_HEIGHT } from "../model/spatialLinks";
import type { WorkspaceDocument, WorkspaceResource } from "../model/types";
import { asAnchor, useWorkspaceLinks } from "./workspaceLinks";

export const CLICK_DELAY_MS = 320;
const DRAG_THRESHOLD = 5;
const MAX_BADGE_WIDTH = 144;

interface Badge {
  readonly key: string;
  readonly link: SpatialLink;
  readonly side: "from" | "to";
  readonly label: string;
  readonly left: number;
  readonly top: number;
}

export interface LinkBadgesProps {
  readonly targetId: string;
  readonly paneId: string;
  readonly camera: Camera;
  readonly width: number;
  readonly height: number;
  readonly resources: readonly WorkspaceResource[];
  readonly documents: readonly WorkspaceDocument[];
  readonly editable: boolean;
}

export function LinkBadges(props: LinkBadgesProps) {
  const { targetId, paneId, camera, width, height, resources, documents, editable } = props;
  const links = useVelStore((s) => s.spatialLinks);
  const context = useWorkspaceLinks();
  const [drag, setDrag] = useState<{ key: string; dx: number; dy: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const badgeWidth = Math.min(MAX_BADGE_WIDTH, width);

  const badges = useMemo(() => {
    if (!context) return [];
    const out: Badge[] = [];
    for (const link of links) {
      if (link.workspaceId !== context.workspaceId) continue;
      if (
        link.id.startsWith(DOC_REF_LINK_PREFIX) ||
        link.kind === "clip" ||
        link.id.startsWith(CLIP_LINK_PREFIX)
      )
        continue;
      for (const side of ["from", "to"] as const) {
        const local = link[side];
        if (local.targetId !== targetId || local.kind === "document") continue;
        const anchor = asAnchor(local);
        const box = anchor.bbox;
        const at = badgePosition(
          {
            left: box.minX * camera.zoom + camera.x,
            top: box.minY * camera.zoom + camera.y,
            right: box.maxX * camera.zoom + camera.x,
            bottom: box.maxY * camera.zoom + camera.y,
          },
          width,
          height,
          badgeWidth,
          camera.zoom,
          local.badgeOffset,
        );
        if (!at) continue;
        const remote = side === "from" ? link.to : link.from;
        const label = link.label || anchorLabel(asAnchor(remote), resources, documents);
        out.push({ key: `${link.id}:${side}`, link, side, label, ...at });
      }
    }
    return out;
  }, [context, links, targetId, camera, width, height, badgeWidth, resources, documents]);

  if (!context) return null;
  const jump = (badge: Badge) => {
    const remote = badge.side === "from" ? badge.link.to : badge.link.from;
    context.jumpToLink(badge.link, remote, targetId, paneId);
  };

  const onPointerDown = (badge: Badge) => (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || drag) return;
    event.stopPropagation();
    event.preventDefault();
    const start = { x: event.clientX, y: event.clientY };
    const pointerId = event.pointerId;
    let moved = { dx: 0, dy: 0 };
    let dragging = false;
    const move = (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      moved = { dx: e.clientX - start.x, dy: e.clientY - start.y };
      if (editable && Math.hypot(moved.dx, moved.dy) >= DRAG_THRESHOLD) dragging = true;
      if (dragging) setDrag({ key: badge.key, ...moved });
    };
    const end = (commit: boolean) => (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      window.removeEventListener("pointermove", move, true);
      window.removeEventListener("pointerup", up, true);
      window.removeEventListener("pointercancel", cancel, true);
      setDrag(null);
      if (!commit) return;
      if (dragging && Math.hypot(moved.dx, moved.dy) > DRAG_THRESHOLD) {
        const old = badge.link[badge.side].badgeOffset ?? { dx: 0, dy: 0 };
        useVelStore.getState().updateSpatialAnchorOffset(badge.link.id, badge.side, {
          dx: old.dx + moved.dx / camera.zoom,
          dy: old.dy + moved.dy / camera.zoom,
        });
        return;
      }
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => jump(badge), CLICK_DELAY_MS);
    };
    const up = end(true);
    const cancel = end(false);
    window.addEventListener("pointermove", move, true);
    window.addEventListener("pointerup", up, true);
    window.addEventListener("pointercancel", cancel, true);
  };

  return (
    <div
      className="spatial-badge-layer"
      style={{ position: "absolute", inset: 0, pointerEvents: "none" }}
    >
      {badges.map((badge) => {
        const shift = drag?.key === badge.key ? drag : undefined;
        return (
          <div
            key={badge.key}
            role="button"
            tabIndex={0}
            className="spatial-badge lg-control"
            data-spatial-link-badge={badge.link.id}
            data-spatial-link-side={badge.side}
            data-dragging={shift ? "true" : undefined}
            aria-label={`跳转到关联 ${badge.label}`}
            title={badge.label}
            style={{
              position: "absolute",
              left: badge.left + (shift?.dx ?? 0),
              top: badge.top + (shift?.dy ?? 0),
              maxWidth: badgeWidth,
              height: BADGE_HEIGHT,
              pointerEvents: "auto",
            }}
            onPointerDown={onPointerDown(badge)}
            onDoubleClick={() => {
              if (timer.current) clearTimeout(timer.current);
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                jump(badge);
              }
            }}
          >
            <span aria-hidden="true">{badge.side === "from" ? "→" : "←"}</span>
            <span className="spatial-badge-label">{badge.label}</span>
          </div>
        );
      })}
    </div>
  );
}

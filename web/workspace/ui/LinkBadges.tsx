// The badges of the links that touch a canvas or a page, beside their anchors:
// a click jumps to the other end after 320 ms (a double click does not), a drag
// of 5 pixels or more moves the badge and stores its offset in world (or page)
// units, and resting the pointer on one shows what lies at the other end.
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
import {
  anchorLabel,
  badgePosition,
  BADGE_HEIGHT,
  layoutLinkBadges,
  type LinkAnchor,
} from "../model/spatialLinks";
import type { WorkspaceDocument, WorkspaceResource } from "../model/types";
import { FloatingPanel } from "../../kit/glass/FloatingLayer";
import { LinkPeek, usePeekHover } from "./LinkPeek";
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
  /** On a page (not a canvas): where the page starts in the frame, in pixels; every badge is laid out. */
  readonly pageMargin?: number;
  /** The workspace's own when not given. */
  readonly resources?: readonly WorkspaceResource[];
  readonly documents?: readonly WorkspaceDocument[];
  readonly editable: boolean;
}

export function LinkBadges(props: LinkBadgesProps) {
  const { targetId, paneId, camera, width, height, pageMargin, editable } = props;
  const links = useVelStore((s) => s.spatialLinks);
  const context = useWorkspaceLinks();
  const resources = props.resources ?? context?.resources;
  const documents = props.documents ?? context?.documents;
  const [drag, setDrag] = useState<{ key: string; dx: number; dy: number } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hover = usePeekHover();
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const badgeWidth = Math.min(MAX_BADGE_WIDTH, width);

  const badges = useMemo(() => {
    if (!context || !resources || !documents) return [];
    const ends: { link: SpatialLink; side: "from" | "to"; anchor: LinkAnchor }[] = [];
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
        ends.push({ link, side, anchor: asAnchor(local) });
      }
    }
    // A page is laid out whole; a canvas shows only the badges of boxes on screen.
    const places =
      pageMargin !== undefined
        ? layoutLinkBadges(
            ends.map(({ anchor }) => ({
              bbox: anchor.bbox,
              ...(anchor.badgeOffset ? { badgeOffset: anchor.badgeOffset } : {}),
            })),
            {
              badgeWidth,
              frameWidth: width,
              frameHeight: height,
              margin: pageMargin,
              zoom: camera.zoom,
              offsetZoom: camera.zoom,
              repositionZeroMarginBadges: true,
            },
          )
        : ends.map(({ anchor: { bbox: box, badgeOffset } }) =>
            badgePosition(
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
              badgeOffset,
            ),
          );
    const out: Badge[] = [];
    ends.forEach(({ link, side }, i) => {
      const at = places[i];
      if (!at) return;
      const remote = side === "from" ? link.to : link.from;
      const label = link.label || anchorLabel(asAnchor(remote), resources, documents);
      out.push({ key: `${link.id}:${side}`, link, side, label, left: at.left, top: at.top });
    });
    return out;
  }, [
    context,
    links,
    targetId,
    camera,
    width,
    height,
    pageMargin,
    badgeWidth,
    resources,
    documents,
  ]);

  if (!context) return null;
  const remoteOf = (badge: Badge) => (badge.side === "from" ? badge.link.to : badge.link.from);
  const jump = (badge: Badge) => {
    hover.close();
    context.jumpToLink(badge.link, remoteOf(badge), targetId, paneId);
  };
  const openMenu = (badge: Badge, element: HTMLElement) => {
    hover.close();
    setMenu(badge.key);
    setMenuAnchor(element);
  };

  const focusBadge = (key: string) =>
    requestAnimationFrame(() =>
      document
        .querySelector<HTMLElement>(
          `[data-spatial-link-badge="${CSS.escape(key.slice(0, key.lastIndexOf(":")))}"][data-spatial-link-side="${key.slice(key.lastIndexOf(":") + 1)}"]`,
        )
        ?.focus(),
    );
  const startRename = (badge: Badge) => {
    if (!editable) return;
    if (timer.current) clearTimeout(timer.current);
    hover.close();
    setMenu(null);
    setRenaming(badge.key);
  };

  const onPointerDown = (badge: Badge) => (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || drag || renaming === badge.key) return;
    event.stopPropagation();
    event.preventDefault();
    hover.close();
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

  const menuBadge = badges.find((b) => b.key === menu);
  return (
    <div
      className="spatial-badge-layer"
      style={{ position: "absolute", inset: 0, pointerEvents: "none" }}
    >
      {menuBadge ? (
        <BadgeMenu
          badge={menuBadge}
          anchor={menuAnchor}
          onRename={() => startRename(menuBadge)}
          onClose={() => {
            setMenu(null);
            focusBadge(menuBadge.key);
          }}
        />
      ) : null}
      {!menu && !renaming && !drag ? <LinkPeek hover={hover} /> : null}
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
            onPointerEnter={(event) => {
              if (drag || renaming || menu || event.buttons !== 0) return;
              const element = event.currentTarget;
              hover.enter(() =>
                element.isConnected
                  ? {
                      anchor: remoteOf(badge),
                      label: badge.label,
                      trigger: element.getBoundingClientRect(),
                      jump: () => jump(badge),
                    }
                  : null,
              );
            }}
            onPointerLeave={hover.leave}
            onDoubleClick={() => startRename(badge)}
            onContextMenu={(event) => {
              if (!editable) return;
              event.preventDefault();
              openMenu(badge, event.currentTarget);
            }}
            onKeyDown={(event) => {
              if (event.target !== event.currentTarget) return;
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                jump(badge);
              } else if (event.key === "F2") {
                event.preventDefault();
                startRename(badge);
              } else if (
                editable &&
                (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey))
              ) {
                event.preventDefault();
                openMenu(badge, event.currentTarget);
              }
            }}
          >
            <span aria-hidden="true">{badge.side === "from" ? "→" : "←"}</span>
            {renaming === badge.key ? (
              <input
                autoFocus
                className="spatial-badge-rename"
                aria-label="重命名关联"
                defaultValue={badge.label}
                onFocus={(event) => event.currentTarget.select()}
                onPointerDown={(event) => event.stopPropagation()}
                onBlur={(event) => {
                  if (renaming === badge.key && event.currentTarget.dataset.cancelled !== "true") {
                    useVelStore
                      .getState()
                      .renameSpatialLink(badge.link.id, event.currentTarget.value);
                  }
                  setRenaming(null);
                }}
                onKeyDown={(event) => {
                  if (event.key === "Escape") event.currentTarget.dataset.cancelled = "true";
                  if (event.key === "Escape" || event.key === "Enter") {
                    event.preventDefault();
                    event.currentTarget.blur();
                    focusBadge(badge.key);
                  }
                }}
              />
            ) : (
              <span className="spatial-badge-label">{badge.label}</span>
            )}
          </div>
        );
      })}
    </div>
  );
}

function BadgeMenu(props: {
  badge: Badge;
  anchor: HTMLElement | null;
  onRename: () => void;
  onClose: () => void;
}) {
  const { badge, anchor, onRename, onClose } = props;
  const ref = useRef<HTMLDivElement>(null);
  const store = () => useVelStore.getState();
  const { link, side } = badge;
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const outside = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) close.current();
    };
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, []);
  const item = (label: string, action: () => void, disabled = false) => (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={() => {
        action();
        onClose();
      }}
    >
      {label}
    </button>
  );
  return (
    <FloatingPanel
      ref={ref}
      anchor={anchor}
      band="badge-menu"
      placement={{ side: "below", align: "start", gap: 4 }}
      role="menu"
      aria-label="关联选项"
      className="spatial-badge-menu"
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          onClose();
        }
      }}
    >
      {item("重命名关联", onRename)}
      {item("重框选关联范围", () =>
        store().startSpatialLinkRebox({ linkId: link.id, side, targetId: link[side].targetId }),
      )}
      {item(
        "重置徽章位置",
        () => store().updateSpatialAnchorOffset(link.id, side),
        !link[side].badgeOffset,
      )}
      {link.kind === "clip" ? null : item("删除关联", () => store().deleteSpatialLink(link.id))}
    </FloatingPanel>
  );
}

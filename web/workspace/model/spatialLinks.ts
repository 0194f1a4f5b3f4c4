// The plain half of spatial links in a workspace: labels and page positions
// of anchors, which pane a jump lands in, where badges sit beside their
// anchors, and the check of an anchor that another window sent.
import { isRecord } from "../../core/guards";
import type { BBox } from "../../core/stroke";
import { parseTargetId } from "../../core/targetId";
import { findDocument } from "./documents";
import { listAllGroups } from "./dockTree";
import { resourceForTab } from "./dockConfig";
import { canvasTargetOf, resourceDocumentId, stripDocumentExtension } from "./resources";
import { pageListOf, tabTarget, type LivePages } from "./tabTargets";
import type { DockPreset, ResolvedWorkspace, WorkspaceDocument, WorkspaceResource } from "./types";

export const ANCHOR_KINDS = [
  "pdf-region",
  "canvas-selection",
  "clip",
  "note",
  "document",
  "image-region",
  "video-timestamp",
  "web-anchor",
] as const;
export type AnchorKind = (typeof ANCHOR_KINDS)[number];

export interface BadgeOffset {
  readonly dx: number;
  readonly dy: number;
}

export interface LinkAnchor {
  readonly docId: string;
  readonly targetId: string;
  readonly kind: AnchorKind;
  readonly bbox: BBox;
  readonly elementIds?: readonly string[];
  readonly pageNumber?: number;
  readonly resourceId?: string;
  readonly timestampSec?: number;
  readonly url?: string;
  readonly scrollY?: number;
  readonly badgeOffset?: BadgeOffset;
}

/** "1:02:05", "00:59"; 00:00 for what is not a finite time. */
export function formatMediaTime(seconds: number): string {
  const t = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const hours = Math.floor(t / 3600);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${hours > 0 ? `${hours}:` : ""}${two(Math.floor(t / 60) % 60)}:${two(t % 60)}`;
}

const surfacePrefix = (targetId: string) => targetId.slice(0, Math.max(0, targetId.indexOf(":")));

/** The 1-based position of the anchor's page in its document's page list, when it has one. */
export function anchorPageNumber(
  anchor: Pick<LinkAnchor, "kind" | "targetId" | "pageNumber">,
  doc: WorkspaceDocument | undefined,
): number | undefined {
  if (anchor.kind === "document") return undefined;
  if (!surfacePrefix(anchor.targetId).endsWith("-page")) return anchor.pageNumber;
  const pageId = Number(anchor.targetId.slice(anchor.targetId.lastIndexOf(":") + 1));
  if (doc?.kind === "pdf" && (doc.virtualPages?.length || doc.hiddenPages?.length)) {
    const at = pageListOf(doc).findIndex((p) => p.id === pageId);
    if (at >= 0) return at + 1;
  }
  if (anchor.pageNumber !== undefined) return anchor.pageNumber;
  return Number.isSafeInteger(pageId) && pageId > 0 ? pageId : undefined;
}

const isReader = (r: WorkspaceResource) => r.kind === "pdf" || r.kind === "docx";

/** The resource an anchor lies in. */
export function anchorResource(
  anchor: Pick<LinkAnchor, "kind" | "targetId" | "docId" | "resourceId">,
  resources: readonly WorkspaceResource[],
): WorkspaceResource | undefined {
  if (anchor.resourceId) return resources.find((r) => r.id === anchor.resourceId);
  if (anchor.kind === "document") {
    return (
      resources.find((r) => isReader(r) && resourceDocumentId(r) === anchor.docId) ??
      resources.find((r) => canvasTargetOf(r) === `board:${anchor.docId}`)
    );
  }
  const canvas = resources.find((r) => canvasTargetOf(r) === anchor.targetId);
  if (canvas) return canvas;
  const prefix = surfacePrefix(anchor.targetId);
  if (prefix === "pdf-scratch-page") {
    const companions = resources.filter((r) => r.kind === "companion");
    return companions.find((r) => r.docId === anchor.docId) ?? companions[0];
  }
  if (prefix === "pdf-page" || prefix === "docx-page") {
    return resources.find((r) => isReader(r) && resourceDocumentId(r) === anchor.docId);
  }
  return undefined;
}

/** What a badge or a history entry calls an anchor. */
export function anchorLabel(
  anchor: LinkAnchor,
  resources: readonly WorkspaceResource[],
  documents: readonly WorkspaceDocument[],
): string {
  const resource = anchorResource(anchor, resources);
  const doc = findDocument(documents, anchor.docId);
  const bareTitle = doc?.title ? stripDocumentExtension(doc.title) : "";
  if (
    anchor.kind === "video-timestamp" ||
    (anchor.kind === "web-anchor" && anchor.timestampSec !== undefined)
  ) {
    return `▶ ${formatMediaTime(anchor.timestampSec ?? 0)}`;
  }
  if (anchor.kind === "image-region") return resource?.label || "图片选区";
  if (anchor.kind === "web-anchor") return resource?.label || "网页";
  if (anchor.kind === "document") return doc?.title || resource?.label || "文档";
  if (resource?.kind === "canvas") return resource.label;
  const page = anchorPageNumber(anchor, doc);
  if (page === undefined) {
    return resource?.label || (anchor.targetId.startsWith("board:") ? bareTitle : "") || "画布";
  }
  const reader = resources.find((r) => isReader(r) && resourceDocumentId(r) === anchor.docId);
  return `${reader?.label || bareTitle || resource?.label || "资料"} · P.${page}`;
}

export interface AnchorPane {
  readonly targetId: string;
  readonly bbox: BBox;
  readonly pageNumber?: number;
  readonly paneId: string;
  readonly switchResourceId?: string;
  readonly nextLayout?: DockPreset;
}

/** The pane a jump to the anchor lands in, opening its resource there or splitting when needed. */
export function resolveAnchorPane(
  config: ResolvedWorkspace,
  anchor: LinkAnchor,
  sourcePaneId: string | undefined,
  documents: readonly WorkspaceDocument[],
  live: LivePages = {},
): AnchorPane {
  const groups = listAllGroups(config.dockRoot);
  const shown = groups.map((group) => {
    const tab = group.tabs.find((t) => t.id === group.activeTabId);
    return {
      id: group.id,
      target: tab ? tabTarget(tab, config, documents, live) : null,
      resource: tab ? resourceForTab(tab, config) : undefined,
    };
  });
  const page = anchorPageNumber(anchor, findDocument(documents, anchor.docId));
  const base = {
    targetId: anchor.targetId,
    bbox: anchor.bbox,
    ...(page !== undefined ? { pageNumber: page } : {}),
  };
  const onSurface = shown.find((p) => p.target === anchor.targetId);
  if (onSurface) return { ...base, paneId: onSurface.id };
  const resource = anchorResource(anchor, config.resources);
  const byResource =
    resource && (anchor.resourceId || anchor.kind === "document" || isReader(resource))
      ? shown.find((p) => p.resource?.id === resource.id)
      : undefined;
  if (byResource) return { ...base, paneId: byResource.id };
  const switchTo = (pane: { resource?: WorkspaceResource | undefined }) =>
    resource && pane.resource?.id !== resource.id ? { switchResourceId: resource.id } : {};
  if (config.dockPreset === "single" || (shown.length === 1 && config.dockPreset === undefined)) {
    if (shown[0]?.resource?.id !== resource?.id) {
      return {
        ...base,
        paneId: shown[1]?.id ?? "p1",
        ...(resource ? { switchResourceId: resource.id } : {}),
        nextLayout: "split-2",
      };
    }
  }
  const pane: { id: string; resource?: WorkspaceResource | undefined } =
    shown.find((p) => p.id !== sourcePaneId) ??
    shown[0] ??
    (sourcePaneId ? { id: sourcePaneId } : { id: config.activeGroupId });
  return { ...base, paneId: pane.id, ...switchTo(pane) };
}

// ---- badge placement --------------------------------------------------------------------

export const BADGE_HEIGHT = 24;
const BADGE_GAP = 4;
const FRAME_MARGIN = 8;

export interface BadgeItem {
  readonly bbox: BBox;
  readonly badgeOffset?: BadgeOffset;
}

export interface BadgeOptions {
  readonly badgeWidth?: number;
  readonly badgeHeight?: number;
  readonly frameWidth: number;
  readonly frameHeight?: number;
  readonly margin?: number;
  readonly zoom?: number;
  readonly offsetZoom?: number;
  readonly repositionZeroMarginBadges?: boolean;
  readonly gap?: number;
}

export interface BadgePlace {
  readonly left: number;
  readonly top: number;
  readonly side: "left" | "right";
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Badges beside their boxes: right of them when they fit, else left; stacked 2 apart. */
export function layoutLinkBadges(items: readonly BadgeItem[], options: BadgeOptions): BadgePlace[] {
  const width = options.badgeWidth ?? 112;
  const height = options.badgeHeight ?? BADGE_HEIGHT;
  const margin = options.margin ?? 0;
  const zoom = options.zoom ?? 1;
  const gap = options.gap ?? BADGE_GAP;
  const offsetZoom = options.offsetZoom ?? zoom;
  const frameW = options.frameWidth;
  const frameH = options.frameHeight ?? Number.POSITIVE_INFINITY;
  const order = items.map((_, i) => i).sort((a, b) => items[a]!.bbox.minY - items[b]!.bbox.minY);
  const places: BadgePlace[] = new Array(items.length);
  const bottoms = { left: Number.NEGATIVE_INFINITY, right: Number.NEGATIVE_INFINITY };
  for (const i of order) {
    const box = items[i]!.bbox;
    const x = margin + box.maxX * zoom + gap;
    const side = x + width <= frameW ? "right" : "left";
    const left = side === "right" ? x : Math.max(0, margin + box.minX * zoom - gap - width);
    const top = Math.max(box.minY * zoom, bottoms[side] + 2);
    bottoms[side] = top + height;
    places[i] = { left, top, side };
  }
  if (options.repositionZeroMarginBadges && margin === 0) {
    for (const i of order) {
      const p = places[i]!;
      if (p.side !== "left") continue;
      const box = items[i]!.bbox;
      places[i] = {
        ...p,
        left: Math.min(Math.max(0, box.maxX * zoom - width - 8), Math.max(0, frameW - width)),
        top: Math.max(4, box.minY * zoom - 4),
      };
    }
  }
  const placed: BadgePlace[] = [];
  for (const i of [...order].sort((a, b) => places[a]!.top - places[b]!.top)) {
    if (items[i]!.badgeOffset) continue;
    let p = places[i]!;
    const left = clamp(p.left, 0, Math.max(0, frameW - width));
    let top = p.top;
    for (const earlier of placed) {
      if (Math.abs(left - earlier.left) < width) top = Math.max(top, earlier.top + height + 2);
    }
    p = { ...p, left, top };
    places[i] = p;
    placed.push(p);
  }
  items.forEach((item, i) => {
    const offset = item.badgeOffset;
    if (!offset) return;
    const p = places[i]!;
    places[i] = {
      ...p,
      left: clamp(p.left + offset.dx * offsetZoom, 0, Math.max(0, frameW - width)),
      top: clamp(p.top + offset.dy * offsetZoom, 0, Math.max(0, frameH - height)),
    };
  });
  return places;
}

export interface ScreenBox {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

/** Where a canvas shows the badge of a box on screen; undefined when it is off screen. */
export function badgePosition(
  box: ScreenBox,
  frameW: number,
  frameH: number,
  width: number,
  zoom: number,
  offset?: BadgeOffset,
): { left: number; top: number } | undefined {
  const cx = (box.left + box.right) / 2;
  const cy = (box.top + box.bottom) / 2;
  const outside = box.right < 0 || box.bottom < 0 || box.left > frameW || box.top > frameH;
  if (outside || cx < 0 || cx > frameW || cy < 0 || cy > frameH) return undefined;
  const dx = (offset?.dx ?? 0) * zoom;
  const dy = (offset?.dy ?? 0) * zoom;
  const right = box.right + BADGE_GAP;
  const preferredX = (right + width > frameW ? box.left - BADGE_GAP - width : right) + dx;
  const preferredY = box.top + dy;
  const inside =
    preferredX >= 0 &&
    preferredX + width <= frameW &&
    preferredY >= 0 &&
    preferredY + BADGE_HEIGHT <= frameH;
  if (inside) return { left: preferredX, top: preferredY };
  let candidate = Math.max(FRAME_MARGIN, box.left);
  if (candidate + width > frameW - FRAME_MARGIN)
    candidate = Math.min(frameW - FRAME_MARGIN, box.right) - width;
  if (candidate < FRAME_MARGIN || candidate + width > frameW - FRAME_MARGIN) return undefined;
  const x =
    preferredX >= FRAME_MARGIN && preferredX <= frameW - FRAME_MARGIN - width
      ? preferredX
      : candidate;
  const y0 = Math.max(FRAME_MARGIN, box.top);
  const y =
    y0 + BADGE_HEIGHT <= frameH - FRAME_MARGIN ? y0 : Math.max(FRAME_MARGIN, y0 - BADGE_HEIGHT);
  return { left: x, top: y };
}

// ---- anchors from other windows ---------------------------------------------------------

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function readBox(value: unknown): BBox | undefined {
  if (!isRecord(value)) return undefined;
  const { minX, minY, maxX, maxY } = value;
  return finite(minX) && finite(minY) && finite(maxX) && finite(maxY)
    ? { minX, minY, maxX, maxY }
    : undefined;
}

/**
 * An anchor sent on the bus, read field by field: a known kind, a target id that parses, a
 * finite box, string element ids. Anything else is no anchor.
 */
export function readLinkAnchor(value: unknown): LinkAnchor | undefined {
  if (!isRecord(value)) return undefined;
  const { kind, targetId, docId, elementIds, pageNumber, resourceId, timestampSec, url, scrollY } =
    value;
  if (typeof kind !== "string" || !(ANCHOR_KINDS as readonly string[]).includes(kind))
    return undefined;
  if (typeof targetId !== "string" || !parseTargetId(targetId)) return undefined;
  if (typeof docId !== "string" || docId === "") return undefined;
  const bbox = readBox(value.bbox);
  if (!bbox) return undefined;
  if (
    elementIds !== undefined &&
    !(Array.isArray(elementIds) && elementIds.every((id) => typeof id === "string"))
  )
    return undefined;
  if (pageNumber !== undefined && !(Number.isSafeInteger(pageNumber) && (pageNumber as number) > 0))
    return undefined;
  if (resourceId !== undefined && typeof resourceId !== "string") return undefined;
  if (timestampSec !== undefined && !finite(timestampSec)) return undefined;
  if (url !== undefined && typeof url !== "string") return undefined;
  if (scrollY !== undefined && !finite(scrollY)) return undefined;
  const offset = value.badgeOffset;
  const badgeOffset =
    isRecord(offset) && finite(offset.dx) && finite(offset.dy)
      ? { dx: offset.dx, dy: offset.dy }
      : undefined;
  if (offset !== undefined && !badgeOffset) return undefined;
  return {
    kind: kind as AnchorKind,
    targetId,
    docId,
    bbox,
    ...(elementIds ? { elementIds: [...(elementIds as string[])] } : {}),
    ...(pageNumber !== undefined ? { pageNumber: pageNumber as number } : {}),
    ...(resourceId !== undefined ? { resourceId: resourceId as string } : {}),
    ...(timestampSec !== undefined ? { timestampSec: timestampSec as number } : {}),
    ...(url !== undefined ? { url: url as string } : {}),
    ...(scrollY !== undefined ? { scrollY: scrollY as number } : {}),
    ...(badgeOffset ? { badgeOffset } : {}),
  };
}

export interface NavigateRequest {
  readonly workspaceId: string;
  readonly target: LinkAnchor;
  readonly targetWinId?: string;
}

/** A `spatial-link-navigate` message, when it names a live workspace and a sound anchor. */
export function readNavigateRequest(
  value: unknown,
  isLiveWorkspace: (id: string) => boolean,
): NavigateRequest | undefined {
  if (!isRecord(value)) return undefined;
  const { workspaceId, targetWinId } = value;
  if (typeof workspaceId !== "string" || !isLiveWorkspace(workspaceId)) return undefined;
  if (targetWinId !== undefined && typeof targetWinId !== "string") return undefined;
  const target = readLinkAnchor(value.target);
  if (!target) return undefined;
  return { workspaceId, target, ...(targetWinId !== undefined ? { targetWinId } : {}) };
}

// Links derived from content (a clip's link to its source region, a reference
// card's link to its document) and their upkeep when content changes.
import { bboxCorners, itemCorners, type CanvasItem } from "../core/boardContent";
import { isRecord } from "../core/guards";
import type { BBox } from "../core/stroke";
import { stripDocumentExtension } from "../workspace/model/resources";
import { DOC_REF_LINK_PREFIX, docRefLinkRecord, growBox } from "../workspace/model/docRefLinks";
import type { ContentItem, ContentMap, LinkAnchor, SpatialLink, StoreDocument } from "./types";

export const CLIP_LINK_PREFIX = "clip-link:";
export { DOC_REF_LINK_PREFIX };

export const isDocRefLink = (link: SpatialLink) => link.id.startsWith(DOC_REF_LINK_PREFIX);

export function clipSourceAnchor(clip: ContentItem): LinkAnchor {
  const docId = String(clip.sourceDocId ?? "");
  const page = typeof clip.sourcePage === "number" ? clip.sourcePage : 1;
  const kind = clip.sourceKind === "docx" ? "docx" : "pdf";
  return {
    kind: "pdf-region",
    targetId: `${kind}-page:${docId}:${page}`,
    docId,
    pageNumber: page,
    bbox: clip.sourceRect,
  };
}

export function clipLink(
  workspaceId: string,
  clip: ContentItem,
  documents: readonly StoreDocument[],
  now: number,
): SpatialLink {
  const source = documents.find((doc) => doc.id === clip.sourceDocId);
  const label =
    typeof clip.sourceLabel === "string" && clip.sourceLabel
      ? clip.sourceLabel
      : source
        ? stripDocumentExtension(source.title)
        : "";
  return {
    id: CLIP_LINK_PREFIX + clip.id,
    workspaceId,
    kind: "clip",
    from: clipSourceAnchor(clip),
    to: { kind: "clip", targetId: String(clip.targetId ?? ""), elementIds: [clip.id] },
    label,
    createdAt: now,
    updatedAt: now,
  };
}

/** Whether a replaced clip changed what its derived link points at. */
export function clipSourceChanged(before: ContentItem, after: ContentItem): boolean {
  return (
    before.sourceDocId !== after.sourceDocId ||
    before.sourcePage !== after.sourcePage ||
    before.sourceLabel !== after.sourceLabel ||
    JSON.stringify(before.sourceRect) !== JSON.stringify(after.sourceRect)
  );
}

/** A card's own link to its document (see docRefLinkRecord). */
export const docRefLink = (workspaceId: string, card: ContentItem, now: number): SpatialLink =>
  docRefLinkRecord(workspaceId, card, now);

/** What a surface holds, by collection, as the link refresh reads it. */
export type SurfaceContent = Partial<
  Record<(typeof SURFACE_FIELDS)[number], readonly ContentItem[]>
>;

const SURFACE_FIELDS = [
  "strokesByTarget",
  "notesByTarget",
  "clipsByTarget",
  "imagesByTarget",
  "docRefsByTarget",
  "pageFramesByTarget",
] as const;

const COLLAPSED_NOTE_HEIGHT = 32;

function finiteBox(value: unknown): BBox | undefined {
  if (!isRecord(value)) return undefined;
  const { minX, minY, maxX, maxY } = value;
  return [minX, minY, maxX, maxY].every((v) => typeof v === "number" && Number.isFinite(v))
    ? (value as unknown as BBox)
    : undefined;
}

/** The corners of a stored element: strokes by their box, notes (collapsed 32 high) and cards by their frames. */
function cornersOf(field: (typeof SURFACE_FIELDS)[number], item: ContentItem) {
  if (field === "strokesByTarget") {
    const box = finiteBox(item.bbox);
    return box ? bboxCorners(box) : [];
  }
  const shaped =
    field === "notesByTarget" && item.collapsed === true
      ? { ...item, height: COLLAPSED_NOTE_HEIGHT }
      : item;
  return itemCorners(shaped as unknown as CanvasItem).filter(
    (p) => Number.isFinite(p.x) && Number.isFinite(p.y),
  );
}

/** The box around the listed elements that still exist on the surface, else undefined. */
function boundsOf(ids: readonly string[], content: SurfaceContent): BBox | undefined {
  const wanted = new Set(ids);
  let box: BBox | undefined;
  for (const field of SURFACE_FIELDS) {
    for (const item of content[field] ?? []) {
      if (!wanted.has(item.id)) continue;
      for (const p of cornersOf(field, item)) box = growBox(box, p);
    }
  }
  return box;
}

const sameBox = (a: unknown, b: BBox) => {
  const box = finiteBox(a);
  return (
    !!box &&
    box.minX === b.minX &&
    box.minY === b.minY &&
    box.maxX === b.maxX &&
    box.maxY === b.maxY
  );
};

const idsOn = (content: SurfaceContent, field: (typeof SURFACE_FIELDS)[number]) =>
  new Set((content[field] ?? []).map((item) => item.id));

export interface LinkRefresh {
  readonly nextLinks: readonly SpatialLink[];
  readonly updated: readonly SpatialLink[];
  readonly deletedIds: readonly string[];
  readonly deleted: readonly SpatialLink[];
}

/**
 * After a surface's content changed: an end made of elements follows the box of those left;
 * a clip end whose clip is gone, or the `from` end of a link to a resource whose elements are
 * all gone, deletes the link; any other end whose elements are gone stays as it was. A card's
 * link follows its card, or goes with it.
 */
export function refreshLinksAfterEdit(
  links: readonly SpatialLink[],
  targetId: string,
  content: SurfaceContent,
): LinkRefresh {
  const clips = idsOn(content, "clipsByTarget");
  const cards = new Map((content.docRefsByTarget ?? []).map((card) => [card.id, card]));
  const next: SpatialLink[] = [];
  const updated: SpatialLink[] = [];
  const deleted: SpatialLink[] = [];
  for (const link of links) {
    let gone = false;
    let changed: SpatialLink = link;
    for (const side of ["from", "to"] as const) {
      const end = changed[side];
      if (end.targetId !== targetId) continue;
      if (link.kind === "clip" && end.kind === "clip") {
        const clipId = link.id.startsWith(CLIP_LINK_PREFIX)
          ? link.id.slice(CLIP_LINK_PREFIX.length)
          : undefined;
        const named = clipId ? [clipId] : (end.elementIds ?? []);
        if (!named.some((id) => clips.has(id))) {
          gone = true;
          break;
        }
      }
      const ids = end.elementIds;
      if (!ids || ids.length === 0) continue;
      const box = boundsOf(ids, content);
      if (!box) {
        const other = side === "from" ? changed.to : changed.from;
        if (side === "from" && other.resourceId !== undefined) {
          gone = true;
          break;
        }
        continue;
      }
      if (!sameBox(end.bbox, box)) changed = { ...changed, [side]: { ...end, bbox: box } };
    }
    if (!gone && isDocRefLink(link) && link.from.targetId === targetId) {
      const cardId = link.id.slice(DOC_REF_LINK_PREFIX.length);
      const card = cards.get(cardId);
      if (!card) gone = true;
      else if (typeof card.docId === "string" && card.docId !== link.to.docId) {
        changed = {
          ...changed,
          to: { ...changed.to, docId: card.docId, targetId: `doc:${card.docId}` },
        };
      }
    }
    if (gone) {
      deleted.push(link);
      continue;
    }
    next.push(changed);
    if (changed !== link) updated.push(changed);
  }
  const same = deleted.length === 0 && updated.length === 0;
  return {
    nextLinks: same ? links : next,
    updated,
    deletedIds: deleted.map((l) => l.id),
    deleted,
  };
}

/** The content of one surface, from the store's maps. */
export function surfaceContent(
  maps: Partial<Record<string, ContentMap | undefined>>,
  targetId: string,
): SurfaceContent {
  const out: Record<string, readonly ContentItem[]> = {};
  for (const field of SURFACE_FIELDS) out[field] = maps[field]?.[targetId] ?? [];
  return out as SurfaceContent;
}

/**
 * A link row as stored by earlier builds or sent by them: the anchors' `ids` and `page` and
 * the link's `fromBadgeOffset`/`toBadgeOffset` become `elementIds`, `pageNumber` and each
 * anchor's own `badgeOffset`.
 */
export function readStoredLink(row: SpatialLink): SpatialLink {
  const legacy = row as SpatialLink & { fromBadgeOffset?: unknown; toBadgeOffset?: unknown };
  const anchor = (end: LinkAnchor, offset: unknown): LinkAnchor => {
    const old = end as LinkAnchor & { ids?: unknown; page?: unknown };
    if (old.ids === undefined && old.page === undefined && offset === undefined) return end;
    const { ids, page, ...rest } = old;
    const badge = rest.badgeOffset ?? readOffset(offset);
    return {
      ...rest,
      ...(rest.elementIds === undefined &&
      Array.isArray(ids) &&
      ids.every((id) => typeof id === "string")
        ? { elementIds: ids as string[] }
        : {}),
      ...(rest.pageNumber === undefined && typeof page === "number" ? { pageNumber: page } : {}),
      ...(badge ? { badgeOffset: badge } : {}),
    };
  };
  const from = anchor(row.from, legacy.fromBadgeOffset);
  const to = anchor(row.to, legacy.toBadgeOffset);
  if (
    from === row.from &&
    to === row.to &&
    !("fromBadgeOffset" in legacy) &&
    !("toBadgeOffset" in legacy)
  )
    return row;
  const { fromBadgeOffset: _f, toBadgeOffset: _t, ...rest } = legacy;
  return { ...rest, from, to };
}

/** An offset as {dx, dy}; earlier builds wrote {x, y}. */
function readOffset(value: unknown): { dx: number; dy: number } | undefined {
  if (!isRecord(value)) return undefined;
  const dx = value.dx ?? value.x;
  const dy = value.dy ?? value.y;
  return typeof dx === "number" &&
    typeof dy === "number" &&
    Number.isFinite(dx) &&
    Number.isFinite(dy)
    ? { dx, dy }
    : undefined;
}

export function linkTouchesTarget(link: SpatialLink, targetId: string): boolean {
  return link.from.targetId === targetId || link.to.targetId === targetId;
}

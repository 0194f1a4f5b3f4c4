// Links derived from content (a clip's link to its source region, a reference
// card's link to its document) and their upkeep when content changes.
import type { ContentItem, LinkAnchor, SpatialLink, StoreDocument } from "./types";

export const CLIP_LINK_PREFIX = "clip-link:";
export const DOC_REF_LINK_PREFIX = "doc-ref-link:";

export const isDocRefLink = (link: SpatialLink) => link.id.startsWith(DOC_REF_LINK_PREFIX);

function titleWithoutExtension(title: string): string {
  const dot = title.lastIndexOf(".");
  return dot > 0 ? title.slice(0, dot) : title;
}

export function clipSourceAnchor(clip: ContentItem): LinkAnchor {
  const docId = String(clip.sourceDocId ?? "");
  const page = typeof clip.sourcePage === "number" ? clip.sourcePage : 1;
  const kind = clip.sourceKind === "docx" ? "docx" : "pdf";
  return {
    kind: "pdf-region",
    targetId: `${kind}-page:${docId}:${page}`,
    docId,
    page,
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
        ? titleWithoutExtension(source.title)
        : "";
  return {
    id: CLIP_LINK_PREFIX + clip.id,
    workspaceId,
    kind: "clip",
    from: clipSourceAnchor(clip),
    to: { kind: "clip", targetId: String(clip.targetId ?? ""), ids: [clip.id] },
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

export function docRefLink(workspaceId: string, card: ContentItem, now: number): SpatialLink {
  const docId = String(card.docId ?? "");
  return {
    id: DOC_REF_LINK_PREFIX + card.id,
    workspaceId,
    kind: "link",
    from: { kind: "canvas-selection", targetId: String(card.targetId ?? ""), ids: [card.id] },
    to: { kind: "document", targetId: `doc:${docId}`, docId },
    createdAt: now,
    updatedAt: now,
  };
}

function reconcileEnd(end: LinkAnchor, targetId: string, present: ReadonlySet<string>) {
  if (end.targetId !== targetId || !end.ids) return { end, lost: false };
  const ids = end.ids.filter((id) => present.has(id));
  if (ids.length === 0) return { end, lost: true };
  return { end: ids.length === end.ids.length ? end : { ...end, ids }, lost: false };
}

/** Links that lost every element of an anchor on the surface are deleted; others trimmed. */
export function reconcileTargetLinks(
  links: readonly SpatialLink[],
  targetId: string,
  present: ReadonlySet<string>,
): { nextLinks: readonly SpatialLink[]; deleted: readonly SpatialLink[] } {
  const deleted: SpatialLink[] = [];
  let changed = false;
  const nextLinks: SpatialLink[] = [];
  for (const link of links) {
    const from = reconcileEnd(link.from, targetId, present);
    const to = reconcileEnd(link.to, targetId, present);
    if (from.lost || to.lost) {
      deleted.push(link);
      changed = true;
      continue;
    }
    if (from.end !== link.from || to.end !== link.to) {
      nextLinks.push({ ...link, from: from.end, to: to.end });
      changed = true;
    } else nextLinks.push(link);
  }
  return { nextLinks: changed ? nextLinks : links, deleted };
}

export function linkTouchesTarget(link: SpatialLink, targetId: string): boolean {
  return link.from.targetId === targetId || link.to.targetId === targetId;
}

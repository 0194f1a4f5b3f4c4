// The link a document-reference card presents: from the card on its surface to
// the whole document it names. Plain records, so the store and the sync layer
// build the same link.
import { itemCorners, type CanvasItem } from "../../core/boardContent";
import { documentIdOfTarget } from "../../core/targetId";
import type { BBox } from "../../core/stroke";

export const DOC_REF_LINK_PREFIX = "doc-ref-link:";

const NO_BOX: BBox = { minX: 0, minY: 0, maxX: 0, maxY: 0 };

type Card = { readonly id: string } & Readonly<Record<string, unknown>>;

/** The box grown to hold the point. */
export function growBox(box: BBox | undefined, p: { x: number; y: number }): BBox {
  return box
    ? {
        minX: Math.min(box.minX, p.x),
        minY: Math.min(box.minY, p.y),
        maxX: Math.max(box.maxX, p.x),
        maxY: Math.max(box.maxY, p.y),
      }
    : { minX: p.x, minY: p.y, maxX: p.x, maxY: p.y };
}

/** The box of the card's corners, or undefined when none of them is finite. */
export function cardBounds(card: Card): BBox | undefined {
  let box: BBox | undefined;
  for (const p of itemCorners(card as unknown as CanvasItem))
    if (Number.isFinite(p.x) && Number.isFinite(p.y)) box = growBox(box, p);
  return box;
}

/**
 * A card's own link to its document: from the card (its surface's document,
 * the box of its corners) to the whole document (a box of zeros). Both ends
 * are complete anchors, as a backup's reader requires.
 */
export function docRefLinkRecord(workspaceId: string, card: Card, now: number) {
  const docId = String(card.docId ?? "");
  const targetId = String(card.targetId ?? "");
  return {
    id: DOC_REF_LINK_PREFIX + card.id,
    workspaceId,
    kind: "link" as const,
    from: {
      kind: "canvas-selection" as const,
      docId: documentIdOfTarget(targetId),
      targetId,
      bbox: cardBounds(card) ?? NO_BOX,
      elementIds: [card.id],
    },
    to: { kind: "document" as const, targetId: `doc:${docId}`, docId, bbox: NO_BOX },
    createdAt: now,
    updatedAt: now,
  };
}

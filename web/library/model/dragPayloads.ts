// The drag data of library cards: a set of documents to move or copy, or one
// document dragged (with Alt) as a reference for a canvas.
export const DOCUMENTS_MIME = "application/x-velto-documents";
export const DOC_REF_MIME = "application/x-velto-doc-ref";
export const TAB_MIME = "application/x-velto-tab";

export interface DragSource {
  readonly id: string;
  readonly trashed: boolean;
  readonly selected: boolean;
}

export type CardDrag =
  | { readonly kind: "doc-ref"; readonly mime: typeof DOC_REF_MIME; readonly data: string }
  | {
      readonly kind: "documents";
      readonly mime: typeof DOCUMENTS_MIME;
      readonly data: string;
      readonly ids: readonly string[];
    };

/** What dragging a card carries; none while selecting or for a trashed card with Alt. */
export function cardDragPayload(
  card: DragSource,
  selectedIds: readonly string[],
  options: { readonly alt: boolean; readonly selecting: boolean },
): CardDrag | null {
  if (options.selecting) return null;
  if (options.alt) {
    return card.trashed ? null : { kind: "doc-ref", mime: DOC_REF_MIME, data: card.id };
  }
  const ids = card.selected && selectedIds.length > 0 ? [...selectedIds] : [card.id];
  return { kind: "documents", mime: DOCUMENTS_MIME, data: JSON.stringify(ids), ids };
}

/** The document ids of a dropped library payload (strings only; anything else gives none). */
export function readDocumentIds(data: string): string[] {
  try {
    const parsed: unknown = JSON.parse(data);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

/**
 * The document a dropped reference names, when it is a live document other
 * than the card's own: drops from outside the page are taken on their word
 * only when they name something real.
 */
export function acceptedDocRef(
  data: string,
  ownId: string,
  documents: readonly { id: string; trashedAt?: number | null }[],
): string | null {
  const id = data.trim();
  if (!id || id === ownId) return null;
  return documents.some((d) => d.id === id && d.trashedAt == null) ? id : null;
}

export const dropEffectFor = (event: { ctrlKey: boolean; metaKey: boolean }) =>
  event.ctrlKey || event.metaKey ? "copy" : "move";

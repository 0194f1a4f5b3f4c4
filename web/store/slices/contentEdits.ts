// Pieces the content and selection slices share: how items are normalised,
// which collections a selection spans, and how a change record is built
// against the arrays the store holds now.
import { strokeLayerId } from "../../core/layers";
import {
  normalizeDocRefCard,
  normalizePageFrame,
  type DocRefCard,
  type PageFrame,
} from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import type {
  ContentChange,
  ContentCollection,
  ContentItem,
  SelectionContent,
  VelState,
} from "../types";

export const SELECTION_KEYS: ReadonlyArray<[keyof SelectionContent, ContentCollection]> = [
  ["strokes", "strokesByTarget"],
  ["notes", "notesByTarget"],
  ["clips", "clipsByTarget"],
  ["docRefs", "docRefsByTarget"],
  ["pageFrames", "pageFramesByTarget"],
  ["images", "imagesByTarget"],
];

const NORMALISERS: Partial<Record<ContentCollection, (item: ContentItem) => ContentItem>> = {
  docRefsByTarget: (i) => normalizeDocRefCard(i as unknown as DocRefCard) as unknown as ContentItem,
  pageFramesByTarget: (i) =>
    normalizePageFrame(i as unknown as PageFrame) as unknown as ContentItem,
};
export const normalise = (c: ContentCollection, item: ContentItem) =>
  NORMALISERS[c]?.(item) ?? item;

/** The layer a new copy of an item goes to when it is relayered. */
export function creationLayerOf(
  collection: ContentCollection,
  item: ContentItem,
): string | undefined {
  if (collection === "strokesByTarget") return strokeLayerId(item as unknown as Stroke);
  if (collection === "notesByTarget") return "tool:text";
  return "tool:images";
}

export function contentEdits(get: () => VelState) {
  const items = (c: ContentCollection, t: string) => get()[c][t] ?? [];

  /** One change of a surface's array, with the positions the items have now. */
  function contentChange(
    collection: ContentCollection,
    targetId: string,
    removed: readonly ContentItem[],
    inserted: readonly ContentItem[],
  ): ContentChange {
    const list = items(collection, targetId);
    const indexOf = (id: string) => list.findIndex((i) => i.id === id);
    return {
      collection,
      targetId,
      removed: removed.map((entity) => ({ entity, index: indexOf(entity.id) })),
      inserted: inserted.map((entity, n) => {
        const at = indexOf(entity.id);
        return { entity, index: at >= 0 ? at : list.length + n };
      }),
    };
  }

  return { items, contentChange };
}

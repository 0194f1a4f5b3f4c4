// Where a document is referenced: the reference cards of every surface and
// the spatial links to it, each in a workspace that still exists.
import { documentIdOfTarget, workspaceIdOfTarget } from "../../core/targetId";
import type { BBox } from "../../core/stroke";
import { storeDatabase } from "../../store/services";
import { docRefLink, isDocRefLink } from "../../store/links";
import type { ContentItem, SpatialLink, StoreDocument } from "../../store/types";
import { flushPersistence, useVelStore } from "../../store/useVelStore";

export interface DocReference {
  readonly link: SpatialLink;
  readonly label: string;
  /** The workspace's title, or "工作区不可用". */
  readonly workspaceTitle: string;
}

const live = (docs: readonly StoreDocument[], id: string | undefined) =>
  docs.find((d) => d.id === id && !d.trashedAt);

/** The references to the document, newest first, after the pending writes are stored. */
export async function loadDocReferences(docId: string): Promise<DocReference[]> {
  await flushPersistence();
  const cards = (await storeDatabase()
    .docRefs.where("docId")
    .equals(docId)
    .toArray()) as ContentItem[];
  const { documents, spatialLinks } = useVelStore.getState();
  const links: SpatialLink[] = [];
  for (const card of cards) {
    const workspaceId = workspaceIdOfTarget(documents, String(card.targetId ?? ""));
    if (live(documents, workspaceId))
      links.push(docRefLink(workspaceId, card, Number(card.createdAt) || 0));
  }
  for (const link of spatialLinks) {
    if (isDocRefLink(link) || link.to.docId !== docId) continue;
    if (live(documents, link.workspaceId)) links.push(link);
  }
  // A source on a surface whose document went is no longer a place to go to.
  const valid = links.filter((l) =>
    live(documents, workspaceIdOfTarget(documents, l.from.targetId)),
  );
  valid.sort((a, b) => b.createdAt - a.createdAt);
  return valid.map((link) => ({
    link,
    // Without a label of its own, the reference is named by the document it sits on.
    label:
      link.label ??
      live(documents, documentIdOfTarget(link.from.targetId))?.title ??
      live(documents, link.workspaceId)?.title ??
      "",
    workspaceTitle: live(documents, link.workspaceId)?.title ?? "工作区不可用",
  }));
}

/** Goes to where the reference sits; throws the text to show. */
export async function openDocReference(
  link: SpatialLink,
  context: { revealSearchResult(targetId: string, bbox: BBox): void },
): Promise<void> {
  const store = useVelStore.getState();
  if (!live(store.documents, link.workspaceId)) throw new Error("引用所在的工作区不可用");
  const from = link.from;
  let shown: string | undefined;
  try {
    shown = await store.revealTarget(link.workspaceId, from.targetId);
  } catch {
    throw new Error("无法打开引用位置");
  }
  if (shown === undefined) throw new Error("引用位置不可用");
  const now = useVelStore.getState();
  if (now.activeTabId !== link.workspaceId) now.openTab(link.workspaceId);
  const bbox = isBox(from.bbox) ? from.bbox : undefined;
  const page = typeof from.pageNumber === "number" ? from.pageNumber : undefined;
  if (page !== undefined && /^(pdf|docx)-page:/.test(from.targetId)) {
    useVelStore.getState().requestPdfJump(page, bbox, from.docId);
  } else if (bbox) {
    context.revealSearchResult(from.targetId, bbox);
  }
}

const isBox = (b: unknown): b is BBox =>
  typeof b === "object" &&
  b !== null &&
  ["minX", "minY", "maxX", "maxY"].every((k) => Number.isFinite((b as Record<string, unknown>)[k]));

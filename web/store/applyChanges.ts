// Applies a list of change records to the store's state, forwards (do, redo)
// or in reverse (undo), entering every content change for the next write.
import { documentIdOfTarget, workspaceIdOfTarget } from "../core/targetId";
import { authorFilter, isItemOnWritableLayer, layersOf, type GuardState } from "./guards";
import {
  CLIP_LINK_PREFIX,
  DOC_REF_LINK_PREFIX,
  clipLink,
  clipSourceChanged,
  docRefLink,
  isDocRefLink,
  refreshLinksAfterEdit,
  surfaceContent,
} from "./links";
import type { PersistencePipeline } from "./persistence";
import { carryListIndex, dropListIndex, itemsById } from "./listIndex";
import { markRecordedStrokeList } from "./strokeDiff";
import {
  CONTENT_COLLECTIONS,
  isContentChange,
  type ChangeRecord,
  type ContentData,
  type ContentCollection,
  type ContentItem,
  type ContentMap,
  type LinkAnchor,
  type Placed,
  type SpatialLink,
  type StoreDocument,
  type ToolSnapshot,
} from "./types";

/** What the change records apply to: the store's content, links, selections and layers. */
export type ApplyState = ContentData;

export type ApplyResult = Partial<Omit<ApplyState, keyof ToolSnapshot>> &
  Partial<ToolSnapshot> & {
    /** Links deleted because their anchors vanished. */
    readonly droppedLinks: readonly SpatialLink[];
    readonly touchedTargets: ReadonlySet<string>;
    readonly touchedDocuments: ReadonlySet<string>;
  };

const SELECTION_TOOLS = new Set(["select-lasso", "select-rect"]);
/** Selection ids of link anchors, which no content list holds. */
const ANCHOR_PREFIX = "spatial-anchor:";

/** A rebuilt derived anchor keeps the badge offset the user gave the old one. */
const keepBadge = (fresh: LinkAnchor, old: LinkAnchor): LinkAnchor =>
  old.badgeOffset ? { ...fresh, badgeOffset: old.badgeOffset } : fresh;
/** Storage modes are kept apart from the sync state: edits never overwrite them. */
export const KEEPS_SYNC_STATE = new Set(["unsynced", "local-only", "cloud-only", "pinned-offline"]);

export function invertChange(change: ChangeRecord): ChangeRecord {
  switch (change.collection) {
    case "layers":
    case "pdfPages":
      return { ...change, before: change.after, after: change.before } as ChangeRecord;
    case "workspace":
      return {
        ...change,
        before: change.after,
        after: change.before,
        childTrash: change.childTrash && {
          docId: change.childTrash.docId,
          before: change.childTrash.after,
          after: change.childTrash.before,
        },
      };
    case "selection":
      return {
        ...change,
        beforeIds: change.afterIds,
        afterIds: change.beforeIds,
        beforeTool: change.afterTool,
        afterTool: change.beforeTool,
      };
    default:
      return { ...change, removed: change.inserted, inserted: change.removed } as ChangeRecord;
  }
}

function splice<T extends { id: string }>(
  items: readonly T[],
  removed: readonly Placed<T>[],
  inserted: readonly Placed<T>[],
): T[] {
  const named = new Set([...removed, ...inserted].map((p) => p.entity.id));
  const next = items.filter((item) => !named.has(item.id));
  for (const { entity, index } of inserted) {
    next.splice(Math.max(0, Math.min(index, next.length)), 0, entity);
  }
  carryListIndex(
    items as readonly ContentItem[],
    next as ContentItem[],
    named,
    inserted.map((p) => p.entity as ContentItem),
  );
  return next;
}

/** Ids a surface's selection may hold: writable items and the surface's link anchors. */
export function allowedSelectionIds(
  state: ApplyState,
  targetId: string,
  ids: readonly string[],
): string[] {
  const wanted = new Set(ids);
  if (wanted.size === 0) return [];
  const layers = layersOf(state, documentIdOfTarget(targetId));
  const shown = authorFilter(state.hiddenAuthorIds, layers);
  const allowed = new Set<string>();
  const admit = (collection: ContentCollection, item: ContentItem) => {
    if (!isItemOnWritableLayer(state, collection, targetId, item)) return;
    if (collection === "strokesByTarget" && !shown(item)) return;
    allowed.add(item.id);
  };
  // Only the asked ids are looked up: a board can hold 100k records.
  const found = new Set<string>();
  for (const collection of CONTENT_COLLECTIONS) {
    const list = state[collection][targetId];
    if (!list || list.length === 0) continue;
    const index = itemsById(list);
    for (const id of wanted) {
      const item = index.get(id);
      if (!item) continue;
      found.add(id);
      admit(collection, item);
    }
  }
  // An asked item no index knows is looked for in the lists themselves, so an
  // index that fell behind its list can never drop a selected item.
  const missing = [...wanted].filter((id) => !found.has(id) && !id.startsWith(ANCHOR_PREFIX));
  if (missing.length > 0) {
    const asked = new Set(missing);
    for (const collection of CONTENT_COLLECTIONS) {
      const list = state[collection][targetId];
      if (!list) continue;
      let stale = false;
      for (const item of list) {
        if (!asked.has(item.id)) continue;
        stale = true;
        admit(collection, item);
      }
      if (stale) dropListIndex(list);
    }
  }
  for (const link of state.spatialLinks) {
    if (isDocRefLink(link)) continue;
    if (link.from.targetId === targetId) allowed.add(`${ANCHOR_PREFIX}from:${link.id}`);
    if (link.to.targetId === targetId) allowed.add(`${ANCHOR_PREFIX}to:${link.id}`);
  }
  return ids.filter((id) => allowed.has(id));
}

export function applyChanges(
  state: ApplyState,
  targetId: string,
  changes: readonly ChangeRecord[],
  reverse: boolean,
  pipeline: PersistencePipeline,
  now: number = Date.now(),
): ApplyResult {
  const list = reverse ? [...changes].reverse().map(invertChange) : changes;
  const maps: Partial<Record<ContentCollection, Record<string, readonly ContentItem[]>>> = {};
  const mapOf = (c: ContentCollection) => (maps[c] ??= { ...state[c] });
  let documents: StoreDocument[] | null = null;
  const docs = () => (documents ??= [...state.documents]);
  const updateDoc = (id: string, patch: Partial<StoreDocument>) => {
    const list = docs();
    const i = list.findIndex((d) => d.id === id);
    if (i >= 0) list[i] = { ...list[i]!, ...patch };
    return i >= 0;
  };
  let links: SpatialLink[] = [...state.spatialLinks];
  let linksChanged = false;
  const settings: Partial<GuardState> = {};
  const touchedTargets = new Set<string>();
  const touchedDocuments = new Set<string>();

  const putLink = (link: SpatialLink) => {
    const i = links.findIndex((l) => l.id === link.id);
    if (i >= 0) links[i] = link;
    else links.push(link);
    pipeline.recordLinks([], [link]);
    linksChanged = true;
  };

  // First pass: documents, settings and surface content.
  for (const change of list) {
    if (change.collection === "layers") {
      const fields = {
        layers: change.after.layers,
        layerMode: change.after.layerMode ?? "auto",
        activeLayerId: change.after.activeLayerId,
      };
      if (change.docId && updateDoc(change.docId, fields)) {
        pipeline.recordDocument(change.docId, fields);
        touchedDocuments.add(change.docId);
      } else {
        Object.assign(settings, fields);
        pipeline.recordSettings(fields);
      }
    } else if (change.collection === "pdfPages") {
      const fields = {
        virtualPages: change.after.virtualPages,
        hiddenPages: change.after.hiddenPages,
      };
      // Undone and redone page lists are written like the edit itself.
      if (updateDoc(change.docId, fields)) pipeline.recordDocument(change.docId, fields);
    } else if (isContentChange(change)) {
      const t = change.targetId ?? targetId;
      const map = mapOf(change.collection);
      map[t] = splice(map[t] ?? [], change.removed, change.inserted);
      if (change.collection === "strokesByTarget") markRecordedStrokeList(map[t]);
      pipeline.recordContent(
        change.collection,
        t,
        change.removed.map((p) => p.entity),
        change.inserted.map((p) => p.entity),
      );
      touchedTargets.add(t);
      touchedDocuments.add(documentIdOfTarget(t));
      const workspaceId = workspaceIdOfTarget(state.documents, t);
      if (change.collection === "clipsByTarget") {
        for (const { entity: clip } of change.inserted) {
          const old = change.removed.find((p) => p.entity.id === clip.id)?.entity;
          const existing = links.find((l) => l.id === CLIP_LINK_PREFIX + clip.id);
          if (existing && !(old && clipSourceChanged(old, clip))) continue;
          const fresh = clipLink(workspaceId, clip, state.documents, now);
          putLink(
            existing
              ? {
                  ...fresh,
                  label: existing.label,
                  from: keepBadge(fresh.from, existing.from),
                  to: keepBadge(fresh.to, existing.to),
                  createdAt: existing.createdAt,
                }
              : fresh,
          );
        }
      } else if (change.collection === "docRefsByTarget") {
        for (const { entity: card } of change.inserted) {
          if (!links.some((l) => l.id === DOC_REF_LINK_PREFIX + card.id)) {
            putLink(docRefLink(workspaceId, card, now));
          }
        }
      }
    }
  }

  // Links that lost their anchors on a touched surface go.
  const droppedLinks: SpatialLink[] = [];
  for (const t of touchedTargets) {
    const shown: Partial<Record<string, ContentMap>> = {};
    for (const c of CONTENT_COLLECTIONS) shown[c] = maps[c] ?? state[c];
    const { nextLinks, deleted } = refreshLinksAfterEdit(links, t, surfaceContent(shown, t));
    if (nextLinks !== links) {
      const before = new Map(links.map((l) => [l.id, l]));
      links = [...nextLinks];
      linksChanged = true;
      const updated = links.filter((l) => before.get(l.id) !== l);
      if (deleted.length > 0 || updated.length > 0) pipeline.recordLinks(deleted, updated);
      droppedLinks.push(...deleted);
    }
  }

  // Second pass: explicit link changes.
  for (const change of list) {
    if (change.collection !== "spatialLinks") continue;
    links = splice(links, change.removed, change.inserted);
    linksChanged = true;
    pipeline.recordLinks(
      change.removed.map((p) => p.entity),
      change.inserted.map((p) => p.entity),
    );
  }

  for (const docId of touchedDocuments) {
    const doc = (documents ?? state.documents).find((d) => d.id === docId);
    if (doc && !KEEPS_SYNC_STATE.has(doc.syncState ?? "")) {
      updateDoc(docId, { syncState: "unsynced", syncError: undefined });
    }
  }

  // Third pass: selection, judged against the content as it now stands.
  let selection: Record<string, readonly string[]> | null = null;
  let tool: Partial<ToolSnapshot> = {};
  const after: ApplyState = {
    ...state,
    ...maps,
    ...settings,
    documents: documents ?? state.documents,
    spatialLinks: links,
  };
  for (const change of list) {
    if (change.collection !== "selection") continue;
    selection ??= { ...state.selectionByTarget };
    const ids = allowedSelectionIds(after, change.targetId, change.afterIds);
    if (ids.length > 0) selection[change.targetId] = ids;
    else delete selection[change.targetId];
    if (change.afterTool) tool = { ...change.afterTool };
    else if (list.length === 1 && ids.length > 0 && !SELECTION_TOOLS.has(state.activeTool)) {
      tool = { activeTool: "select-lasso" };
    }
  }

  return {
    ...maps,
    ...settings,
    ...tool,
    ...(documents ? { documents } : {}),
    ...(linksChanged ? { spatialLinks: links } : {}),
    ...(selection ? { selectionByTarget: selection } : {}),
    droppedLinks,
    touchedTargets,
    touchedDocuments,
  };
}

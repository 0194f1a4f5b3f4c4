// Rows from the server and strokes from a live room join what the store
// holds without a database read. They never overwrite an edit made here
// that is not on disk yet: the caller then re-reads the surface instead.
import { normalizePageFrame, type PageFrame } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { documentIdOfTarget } from "../../core/targetId";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { normalizeLegacyTranscription } from "../../sync/model/ops";
import { isTargetInScope, workspaceScopeOf, type WorkspaceScope } from "../../sync/model/scope";
import { readStoredLink } from "../links";
import { deepEqual } from "../guards";
import { dirtyCollectionOf, type DirtyCollection, type Entity } from "../persistence";
import { clearRegionPreviews } from "../regionCapture";
import type {
  ContentCollection,
  ContentItem,
  ContentMap,
  HistoryStacks,
  SpatialLink,
  VelState,
} from "../types";
import type { SliceContext } from "./context";
import { byCreation, dropHistoryEntries } from "./hydrationMerge";
import type { RemoteWorkspaceBatch, WorkspaceActions } from "./workspaceTypes";

/** Rows received during a remote batch sequence, shaped like the pipeline's dirty maps. */
export type RemoteRows = Map<DirtyCollection, Map<string, Entity | null>>;

/** What the merges read and change of a workspace's hydration entry. */
export interface MergeEntry {
  deleted?: boolean;
  scope?: WorkspaceScope;
  targets: Set<string>;
  remoteRows?: RemoteRows;
  remoteDocumentIds?: Set<string>;
}

export interface HydrationAccess {
  /** The entry of the current database handle, if the workspace has one. */
  entry(workspaceId: string): MergeEntry | undefined;
  /** The entry, made when missing. */
  ensureEntry(workspaceId: string): MergeEntry;
  activeId(): string | null;
}

type RemoteMergePart = Pick<
  WorkspaceActions,
  | "beginRemoteWorkspaceBatches"
  | "applyRemoteWorkspaceBatch"
  | "finishRemoteWorkspaceBatches"
  | "hasUnflushedWorkspaceEdit"
  | "applyRoomStrokes"
>;

/**
 * Inserts new items (already in creation order) into a kept array: each goes
 * before the first kept item that sorts after it, the rest at the end.
 */
export function insertInOrder(
  kept: readonly ContentItem[],
  fresh: readonly ContentItem[],
): ContentItem[] {
  const out: ContentItem[] = [];
  let next = 0;
  for (const item of kept) {
    while (next < fresh.length && byCreation(fresh[next]!, item) < 0) out.push(fresh[next++]!);
    out.push(item);
  }
  while (next < fresh.length) out.push(fresh[next++]!);
  return out;
}

const sameItems = (a: readonly ContentItem[], b: readonly ContentItem[]) =>
  a.length === b.length && a.every((item, i) => item === b[i]);

/**
 * A surface's strokes with a room's strokes merged in: the ones the map names
 * leave, its strokes (an equal one keeping the object held) enter in creation
 * order. `changed` is false when the array would hold the same objects.
 */
export function mergeRoomStrokes(
  current: readonly ContentItem[],
  strokes: ReadonlyMap<string, Stroke | null | undefined>,
): { items: readonly ContentItem[]; changed: boolean } {
  const held = new Map(current.map((item) => [item.id, item]));
  const fresh: ContentItem[] = [];
  for (const stroke of strokes.values()) {
    if (!stroke) continue;
    const old = held.get(stroke.id);
    fresh.push(old && deepEqual(old, stroke) ? old : (stroke as unknown as ContentItem));
  }
  fresh.sort(byCreation);
  const items = insertInOrder(
    current.filter((item) => !strokes.has(item.id)),
    fresh,
  );
  return sameItems(items, current) ? { items: current, changed: false } : { items, changed: true };
}

/**
 * One surface with a batch's rows: deleted items and items whose put moved
 * them elsewhere leave, put versions replace what they name (an equal one
 * keeps the object held), and new items enter in creation order.
 */
export function mergeSurfaceBatch(
  targetId: string,
  current: readonly ContentItem[],
  puts: ReadonlyMap<string, ContentItem>,
  deleted: ReadonlySet<string>,
): readonly ContentItem[] {
  const present = new Set<string>();
  const kept: ContentItem[] = [];
  for (const item of current) {
    present.add(item.id);
    if (deleted.has(item.id)) continue;
    const put = puts.get(item.id);
    if (!put) kept.push(item);
    else if (put.targetId === targetId) kept.push(deepEqual(put, item) ? item : put);
  }
  const fresh = [...puts.values()]
    .filter((put) => put.targetId === targetId && !present.has(put.id))
    .sort(byCreation);
  const items = insertInOrder(kept, fresh);
  return sameItems(items, current) ? current : items;
}

/** A pulled content row as the store holds one loaded from disk. */
function storedForm(collection: DirtyCollection, row: Readonly<Record<string, unknown>>) {
  if (collection === "strokesByTarget") return normalizeLegacyTranscription({ ...row });
  if (collection === "pageFramesByTarget")
    return normalizePageFrame(row as unknown as PageFrame) as unknown as Record<string, unknown>;
  return row;
}

/** Whether the room records which strokes of the surface this device already holds. */
function roomTracksSurface(targetId: string): boolean {
  const room = useCollabStore.getState() as {
    committedStrokeIdsByTarget?: Readonly<Record<string, unknown>>;
  };
  return room.committedStrokeIdsByTarget?.[targetId] !== undefined;
}

export function createRemoteMerge(context: SliceContext, access: HydrationAccess): RemoteMergePart {
  const { get, set, persistence } = context;

  const scopeOf = (workspaceId: string, entry: MergeEntry) =>
    entry.scope ?? workspaceScopeOf(workspaceId, get().documents);

  function hasUnflushedWorkspaceEdit(workspaceId: string, collection: string, entityId: string) {
    const pipeline = persistence();
    return (
      pipeline.hasUnwrittenEntity(collection, entityId) ||
      pipeline.wasTouched(workspaceId, `${collection}:${entityId}`)
    );
  }

  function applyRoomStrokes(
    workspaceId: string,
    targetId: string,
    strokes: ReadonlyMap<string, Stroke | null | undefined>,
  ): boolean {
    const state = get();
    const entry = access.entry(workspaceId);
    if (
      access.activeId() !== workspaceId ||
      !state.hydratedWorkspaceIds.includes(workspaceId) ||
      !entry ||
      entry.deleted ||
      entry.remoteRows !== undefined ||
      state.hasEraseSession(targetId)
    )
      return false;
    if (!roomTracksSurface(targetId) && targetId !== `board:${workspaceId}`) return false;
    if (!isTargetInScope(scopeOf(workspaceId, entry), targetId)) return false;
    for (const [id, stroke] of strokes) {
      // A stroke filed under another id or surface would land where it does not belong.
      if (stroke && (stroke.id !== id || stroke.targetId !== targetId)) return false;
      if (hasUnflushedWorkspaceEdit(workspaceId, "strokes", id)) return false;
    }
    // A load reading meanwhile must not apply rows older than these.
    persistence().writeEpoch += 1;
    const merged = mergeRoomStrokes(state.strokesByTarget[targetId] ?? [], strokes);
    if (!merged.changed) return true;
    entry.targets.add(targetId);
    const ids = new Set(strokes.keys());
    const touches = (change: Parameters<Parameters<typeof dropHistoryEntries>[2]>[0]) =>
      change.collection === "strokesByTarget" &&
      [...change.removed, ...change.inserted].some((p) => ids.has(p.entity.id));
    const drop = (stacks: HistoryStacks, surfaceStacks: boolean) =>
      dropHistoryEntries(stacks, surfaceStacks, touches);
    set({
      strokesByTarget: { ...state.strokesByTarget, [targetId]: merged.items },
      undoByTarget: drop(state.undoByTarget, true),
      redoByTarget: drop(state.redoByTarget, true),
      workspaceUndoById: drop(state.workspaceUndoById, false),
      workspaceRedoById: drop(state.workspaceRedoById, false),
    } as Partial<VelState>);
    clearRegionPreviews(targetId);
    return true;
  }

  function remember(
    entry: MergeEntry,
    collection: DirtyCollection,
    id: string,
    row: Entity | null,
  ) {
    if (!entry.remoteRows) return;
    let rows = entry.remoteRows.get(collection);
    if (!rows) entry.remoteRows.set(collection, (rows = new Map()));
    rows.set(id, row);
  }

  function mergeLinkBatch(
    workspaceId: string,
    entry: MergeEntry,
    puts: readonly SpatialLink[],
    deleteIds: readonly string[],
  ): void {
    const current = get().spatialLinks;
    const mine = new Set(current.filter((l) => l.workspaceId === workspaceId).map((l) => l.id));
    const gone = new Set(deleteIds.filter((id) => mine.has(id)));
    const putById = new Map(puts.map((link) => [link.id, link]));
    for (const id of deleteIds) remember(entry, "spatialLinks", id, null);
    for (const link of puts) remember(entry, "spatialLinks", link.id, link as unknown as Entity);
    let changed = false;
    const next: SpatialLink[] = [];
    for (const link of current) {
      if (link.workspaceId !== workspaceId) next.push(link);
      else if (gone.has(link.id)) changed = true;
      else {
        const put = putById.get(link.id);
        putById.delete(link.id);
        if (put && !deepEqual(put, link)) changed = true;
        next.push(put && !deepEqual(put, link) ? put : link);
      }
    }
    for (const link of putById.values()) {
      if (gone.has(link.id)) continue;
      next.push(link);
      changed = true;
    }
    if (changed) {
      set({ spatialLinks: next });
      clearRegionPreviews();
    }
  }

  function applyRemoteWorkspaceBatch(workspaceId: string, batch: RemoteWorkspaceBatch): void {
    const state = get();
    const loaded =
      access.activeId() === workspaceId ||
      state.hydratedWorkspaceIds.includes(workspaceId) ||
      state.hydratingWorkspaceIds.includes(workspaceId);
    const collection = dirtyCollectionOf(batch.collection);
    if (!loaded || collection === undefined || collection === "toolSets") return;
    const entry = access.ensureEntry(workspaceId);
    if (entry.deleted) return;
    const scope = scopeOf(workspaceId, entry);
    for (const id of batch.documentIds) entry.remoteDocumentIds?.add(id);
    // An edit made here and not yet on disk wins over whatever the server sent.
    const eligible = (id: unknown): id is string =>
      typeof id === "string" && !hasUnflushedWorkspaceEdit(workspaceId, batch.collection, id);
    const deleteIds = batch.deleteIds.filter(eligible);
    const puts = batch.puts.filter((row) => eligible(row.id));
    if (collection === "spatialLinks") {
      const links = puts
        .filter((row) => row.workspaceId === workspaceId)
        .map((row) => readStoredLink(row as unknown as SpatialLink));
      mergeLinkBatch(workspaceId, entry, links, deleteIds);
      return;
    }
    const documents = new Set(batch.documentIds);
    const putById = new Map<string, ContentItem>();
    for (const row of puts) {
      const target = row.targetId;
      if (typeof target !== "string") continue;
      if (!isTargetInScope(scope, target) && !documents.has(documentIdOfTarget(target))) continue;
      const item = storedForm(collection, row) as unknown as ContentItem;
      putById.set(item.id, item);
      remember(entry, collection, item.id, item as unknown as Entity);
    }
    const deleted = new Set(deleteIds);
    for (const id of deleted) remember(entry, collection, id, null);
    if (putById.size === 0 && deleted.size === 0) return;

    const current = state[collection as ContentCollection];
    const surfaces = new Set([...putById.values()].map((item) => String(item.targetId)));
    for (const [target, items] of Object.entries(current)) {
      if (surfaces.has(target) || !isTargetInScope(scope, target)) continue;
      if (items.some((item) => deleted.has(item.id) || putById.has(item.id))) surfaces.add(target);
    }
    let next: Record<string, readonly ContentItem[]> | null = null;
    for (const target of surfaces) {
      // A surface under the eraser takes the rows when the workspace is read again.
      if (state.hasEraseSession(target)) continue;
      const before = current[target] ?? [];
      const after = mergeSurfaceBatch(target, before, putById, deleted);
      if (after === before) continue;
      next ??= { ...current };
      next[target] = after;
      entry.targets.add(target);
    }
    if (!next) return;
    set({ [collection]: next as ContentMap } as Partial<VelState>);
    clearRegionPreviews();
  }

  return {
    applyRemoteWorkspaceBatch,

    beginRemoteWorkspaceBatches(workspaceId) {
      const entry = access.ensureEntry(workspaceId);
      entry.remoteRows = new Map();
      entry.remoteDocumentIds = new Set();
      persistence().trackTouchedKeys(workspaceId);
    },

    finishRemoteWorkspaceBatches(workspaceId) {
      const entry = access.entry(workspaceId);
      const hadRows = [...(entry?.remoteRows?.values() ?? [])].some((rows) => rows.size > 0);
      if (entry) {
        entry.remoteRows = undefined;
        entry.remoteDocumentIds = undefined;
      }
      if (hadRows) persistence().writeEpoch += 1;
      persistence().stopTrackingTouchedKeys(workspaceId);
    },

    hasUnflushedWorkspaceEdit,
    applyRoomStrokes,
  };
}

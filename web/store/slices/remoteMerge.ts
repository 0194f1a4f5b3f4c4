// Rows from the server and strokes from a live room join what the store
// holds without a database read. They never overwrite an edit made here
// that is not on disk yet: the caller then re-reads the surface instead.
import type { Stroke } from "../../core/stroke";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { isTargetInScope, workspaceScopeOf, type WorkspaceScope } from "../../sync/model/scope";
import { deepEqual } from "../guards";
import type { DirtyCollection, Entity } from "../persistence";
import { clearRegionPreviews } from "../regionCapture";
import type { ContentItem, HistoryStacks, VelState } from "../types";
import type { SliceContext } from "./context";
import { byCreation, dropHistoryEntries } from "./hydrationMerge";
import type { WorkspaceActions } from "./workspaceTypes";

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

  return {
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

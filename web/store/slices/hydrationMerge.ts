// How a workspace's rows read from the database join what the store already
// holds: unwritten edits win, rows outside the workspace stay out, equal
// items keep their objects, and the history follows the positions it names.
import { isTargetInScope, type WorkspaceScope } from "../../sync/model/scope";
import { deepEqual } from "../guards";
import type { Entity } from "../persistence";
import type {
  ChangeRecord,
  ContentItem,
  ContentMap,
  HistoryEntry,
  HistoryStacks,
  Placed,
  SpatialLink,
} from "../types";
import { isContentChange } from "../types";

type Unwritten = ReadonlyMap<string, Entity | null>;

/** Creation order, then id: the order of every surface's array. */
export const byCreation = (a: ContentItem, b: ContentItem) =>
  Number(a.createdAt ?? 0) - Number(b.createdAt ?? 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** The read rows overlaid by unwritten edits, in the workspace, grouped by surface in creation order. */
export function groupLoadedRows(
  rows: readonly ContentItem[],
  unwritten: Unwritten,
  scope: WorkspaceScope,
): Map<string, ContentItem[]> {
  const merged = new Map(rows.map((row) => [row.id, row]));
  for (const [id, entity] of unwritten) {
    if (entity === null) merged.delete(id);
    else merged.set(id, entity as ContentItem);
  }
  const bySurface = new Map<string, ContentItem[]>();
  for (const row of merged.values()) {
    const target = row.targetId;
    if (typeof target !== "string" || !isTargetInScope(scope, target)) continue;
    const list = bySurface.get(target) ?? [];
    list.push(row);
    bySurface.set(target, list);
  }
  for (const list of bySurface.values()) list.sort(byCreation);
  return bySurface;
}

export interface SurfaceMerge {
  readonly items: readonly ContentItem[];
  /** Rows put in front of what was in memory (first load only). */
  readonly shift: number;
  /** The surface's content changed (reload only): its history no longer fits. */
  readonly changed: boolean;
}

/** One surface: the loaded rows joined with the items in memory. */
export function mergeSurface(
  memory: readonly ContentItem[] | undefined,
  loaded: readonly ContentItem[],
  firstLoad: boolean,
): SurfaceMerge {
  if (!memory || memory.length === 0) {
    return { items: loaded, shift: 0, changed: (memory?.length ?? 0) !== loaded.length };
  }
  if (memory.length === loaded.length && memory.every((item, i) => deepEqual(item, loaded[i]))) {
    return { items: memory, shift: 0, changed: false };
  }
  const memoryById = new Map(memory.map((item) => [item.id, item]));
  if (firstLoad) {
    const loadedById = new Map(loaded.map((row) => [row.id, row]));
    const front = loaded.filter((row) => !memoryById.has(row.id));
    const rest = memory.map((item) => {
      const row = loadedById.get(item.id);
      return !row || deepEqual(row, item) ? item : row;
    });
    return { items: [...front, ...rest], shift: front.length, changed: false };
  }
  const items = loaded.map((row) => {
    const item = memoryById.get(row.id);
    return item && deepEqual(item, row) ? item : row;
  });
  return { items, shift: 0, changed: true };
}

/** The workspace's links: read ones overlaid by unwritten edits; other workspaces' links stay. */
export function mergeLinks(
  current: readonly SpatialLink[],
  workspaceId: string,
  loaded: readonly SpatialLink[],
  unwritten: Unwritten,
): SpatialLink[] {
  const mine = new Map(loaded.map((link) => [link.id, link]));
  for (const [id, entity] of unwritten) {
    if (entity === null) mine.delete(id);
    else if (entity.workspaceId === workspaceId) mine.set(id, entity as unknown as SpatialLink);
  }
  const kept = current.filter((link) => link.workspaceId !== workspaceId);
  const previous = new Map(current.map((link) => [link.id, link]));
  const next = [...mine.values()].map((link) => {
    const old = previous.get(link.id);
    return old && deepEqual(old, link) ? old : link;
  });
  return [...kept, ...next];
}

// ---- history -----------------------------------------------------------------------------

/** The surface a change works on: its own, else the surface the stack belongs to. */
function changeTarget(change: ChangeRecord, stackKey: string, surfaceStack: boolean) {
  if (!isContentChange(change)) return undefined;
  return change.targetId ?? (surfaceStack ? stackKey : undefined);
}

function mapStacks(
  stacks: HistoryStacks,
  mapEntry: (entry: HistoryEntry, key: string) => HistoryEntry | null,
): HistoryStacks {
  let changed = false;
  const next: Record<string, readonly HistoryEntry[]> = {};
  for (const [key, stack] of Object.entries(stacks)) {
    const entries: HistoryEntry[] = [];
    for (const entry of stack) {
      const mapped = mapEntry(entry, key);
      if (mapped !== entry) changed = true;
      if (mapped) entries.push(mapped);
    }
    if (entries.length > 0) next[key] = entries;
    else if (stack.length > 0) changed = true;
  }
  return changed ? next : stacks;
}

const shiftPlaced = <T>(list: readonly Placed<T>[], by: number) =>
  list.map((p) => ({ ...p, index: p.index + by }));

/** Moves the positions recorded for a surface by the rows put in front of it. */
export function shiftSurfaceHistory(
  stacks: HistoryStacks,
  surfaceStacks: boolean,
  targetId: string,
  by: number,
): HistoryStacks {
  if (by === 0) return stacks;
  return mapStacks(stacks, (entry, key) => {
    if (!entry.changes.some((c) => changeTarget(c, key, surfaceStacks) === targetId)) return entry;
    return {
      ...entry,
      changes: entry.changes.map((c) =>
        changeTarget(c, key, surfaceStacks) === targetId && isContentChange(c)
          ? { ...c, removed: shiftPlaced(c.removed, by), inserted: shiftPlaced(c.inserted, by) }
          : c,
      ),
    };
  });
}

/** Drops every entry one of whose changes `touches` says yes to. */
export function dropHistoryEntries(
  stacks: HistoryStacks,
  surfaceStacks: boolean,
  touches: (change: ChangeRecord, target: string | undefined) => boolean,
): HistoryStacks {
  return mapStacks(stacks, (entry, key) =>
    entry.changes.some((c) => touches(c, changeTarget(c, key, surfaceStacks))) ? null : entry,
  );
}

/** Whether a change touches a workspace: its own changes, its documents, surfaces and links. */
export function touchesWorkspace(
  change: ChangeRecord,
  target: string | undefined,
  workspaceId: string,
  documentIds: ReadonlySet<string>,
  surfaces: ReadonlySet<string>,
): boolean {
  switch (change.collection) {
    case "workspace":
      return change.workspaceId === workspaceId;
    case "layers":
      return change.docId !== null && documentIds.has(change.docId);
    case "pdfPages":
      return documentIds.has(change.docId);
    case "spatialLinks":
      return [...change.removed, ...change.inserted].some(
        (p) => p.entity.workspaceId === workspaceId,
      );
    case "selection":
      return surfaces.has(change.targetId);
    default:
      return target !== undefined && surfaces.has(target);
  }
}

/** The surfaces of a content map that lie in a workspace's scope. */
export function surfacesInScope(map: ContentMap, scope: WorkspaceScope): string[] {
  return Object.keys(map).filter((target) => isTargetInScope(scope, target));
}

// The difference between two versions of a surface's stroke list, compared by
// id and object identity, and whether the newer list came from the store's
// own recorded edit (an action, undo or redo) rather than a read.
import type { ContentItem } from "./types";

const recordedLists = new WeakSet<readonly ContentItem[]>();

/** Marks a stroke list the store built while applying its own change records. */
export function markRecordedStrokeList(list: readonly ContentItem[]): void {
  recordedLists.add(list);
}

export interface StrokeListDiff {
  /** Previous strokes whose id is gone or whose object was replaced. */
  readonly removed: readonly ContentItem[];
  /** Next strokes that are new or replace another object. */
  readonly inserted: readonly ContentItem[];
  readonly changed: boolean;
  readonly recorded: boolean;
}

export function diffStrokeLists(
  previous: readonly ContentItem[] | undefined,
  next: readonly ContentItem[] | undefined,
): StrokeListDiff {
  const recorded = next !== undefined && recordedLists.has(next);
  if (previous === undefined) {
    const inserted = next ?? [];
    return { removed: [], inserted, changed: true, recorded };
  }
  const after = new Map((next ?? []).map((s) => [s.id, s]));
  const before = new Map(previous.map((s) => [s.id, s]));
  const removed = previous.filter((s) => after.get(s.id) !== s);
  const inserted = (next ?? []).filter((s) => before.get(s.id) !== s);
  return { removed, inserted, changed: removed.length > 0 || inserted.length > 0, recorded };
}

// Each content list of a board by id, so that selecting on a board of 100k
// records looks up only the ids asked. Lists are replaced, never changed: an
// index belongs to one list, moves on to the list an edit makes from it, and is
// built anew, when the page is idle, for lists that arrive whole (loads, syncs).
import { CONTENT_COLLECTIONS, type ContentItem, type VelData } from "./types";

const indexes = new WeakMap<readonly ContentItem[], Map<string, ContentItem>>();

export function itemsById(list: readonly ContentItem[]): ReadonlyMap<string, ContentItem> {
  let index = indexes.get(list);
  if (!index) {
    index = new Map();
    // A repeated id stands for its first record.
    for (const item of list) if (!index.has(item.id)) index.set(item.id, item);
    indexes.set(list, index);
  }
  return index;
}

/** Forgets a list's index, found not to match its list, so the next look-up builds it anew. */
export function dropListIndex(list: readonly ContentItem[]): void {
  indexes.delete(list);
}

/** Moves the index of a list to the list that replaces it, redoing only the changed ids. */
export function carryListIndex(
  from: readonly ContentItem[],
  to: readonly ContentItem[],
  changed: ReadonlySet<string>,
  inserted: readonly ContentItem[],
): void {
  const index = indexes.get(from);
  if (!index) return;
  indexes.delete(from);
  for (const id of changed) index.delete(id);
  for (const item of inserted) if (!index.has(item.id)) index.set(item.id, item);
  indexes.set(to, index);
}

interface Watched {
  getState(): VelData;
  subscribe(listener: (state: VelData, previous: VelData) => void): () => void;
}

const IDLE_TIMEOUT_MS = 2000;

/** Indexes the lists that arrive whole once the page is idle, off the first selection's path. */
export function indexListsWhenIdle(store: Watched): void {
  const idle = (globalThis as { requestIdleCallback?: typeof requestIdleCallback })
    .requestIdleCallback;
  if (typeof idle !== "function") return;
  let pending = false;
  const run = () => {
    pending = false;
    const state = store.getState();
    for (const collection of CONTENT_COLLECTIONS)
      for (const list of Object.values(state[collection])) if (list) itemsById(list);
  };
  store.subscribe((state, previous) => {
    if (pending) return;
    if (!CONTENT_COLLECTIONS.some((c) => state[c] !== previous[c])) return;
    pending = true;
    idle(run, { timeout: IDLE_TIMEOUT_MS });
  });
}

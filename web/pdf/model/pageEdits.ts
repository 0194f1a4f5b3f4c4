// Editing a document's page list: inserting a note page under an id nothing
// refers to yet, deleting pages (PDF pages are only hidden; note pages that
// followed a deleted one are re-anchored), and changing a note page's paper.
import type { Paper } from "../../core/paper";
import { buildPageList, type PageListEntry, type VirtualPage } from "./pageList";

export interface PageListState {
  readonly pageCount: number;
  readonly virtualPages: readonly VirtualPage[];
  readonly hiddenPages: readonly number[];
}

export interface PageListChange {
  readonly virtualPages: VirtualPage[];
  readonly hiddenPages: number[];
}

/** Page ids that drawing targets and link anchors of a document use. */
export function usedPageIds(
  docId: string,
  targetIds: Iterable<string>,
  linkTargets: Iterable<string | undefined>,
): number[] {
  const prefixes = [`pdf-page:${docId}:`, `pdf-scratch-page:${docId}:`];
  const out: number[] = [];
  const take = (target: string | undefined) => {
    if (!target) return;
    for (const prefix of prefixes) {
      if (!target.startsWith(prefix)) continue;
      const id = Number(target.slice(prefix.length));
      if (Number.isSafeInteger(id) && id > 0) out.push(id);
    }
  };
  for (const t of targetIds) take(t);
  for (const t of linkTargets) take(t);
  return out;
}

/** An id above the PDF's pages, every note page and every page any content names. */
export function nextNotePageId(
  pageCount: number,
  virtualPages: readonly VirtualPage[],
  usedIds: readonly number[],
  lastInserted = 0,
): number {
  let max = Math.max(pageCount, lastInserted);
  for (const page of virtualPages) max = Math.max(max, page.id);
  for (const id of usedIds) max = Math.max(max, id);
  return max + 1;
}

/** A note page after list position `after` (1-based, clamped); its position comes back too. */
export function insertNotePage(
  state: PageListState,
  paper: string,
  paperConfig: Paper | undefined,
  after: number,
  id: number,
): { change: PageListChange; position: number } {
  const list = buildPageList(state.pageCount, state.virtualPages, state.hiddenPages);
  const position = Math.min(Math.max(1, Math.trunc(after) || 1), list.length);
  const afterPage = list.length === 0 ? 0 : list[position - 1]!.id;
  const page: VirtualPage = { id, afterPage, paper, ...(paperConfig ? { paperConfig } : {}) };
  return {
    change: {
      virtualPages: [...state.virtualPages, page],
      hiddenPages: [...state.hiddenPages],
    },
    position: list.length === 0 ? 0 : position,
  };
}

/** Null when no listed entry has one of the ids, or when every entry would go. */
export function deletePages(
  state: PageListState,
  ids: readonly number[],
): { change: PageListChange; count: number } | null {
  const list = buildPageList(state.pageCount, state.virtualPages, state.hiddenPages);
  const wanted = new Set(ids);
  const doomed = list.filter((e) => wanted.has(e.id));
  if (doomed.length === 0 || doomed.length >= list.length) return null;
  const isNote = (e: PageListEntry) => e.paper !== undefined;
  const doomedNotes = new Set(doomed.filter(isNote).map((e) => e.id));
  let virtualPages = [...state.virtualPages];
  if (doomedNotes.size > 0) {
    const byId = new Map(state.virtualPages.map((p) => [p.id, p]));
    const sequence = buildPageList(state.pageCount, state.virtualPages).filter(
      (e) => !doomedNotes.has(e.id),
    );
    virtualPages = [];
    sequence.forEach((entry, i) => {
      const page = byId.get(entry.id);
      if (!isNote(entry) || !page) return;
      virtualPages.push({ ...page, afterPage: i === 0 ? 0 : sequence[i - 1]!.id });
    });
  }
  const hidden = new Set(state.hiddenPages);
  for (const e of doomed) if (!isNote(e)) hidden.add(e.id);
  return {
    change: { virtualPages, hiddenPages: [...hidden].sort((a, b) => a - b) },
    count: doomed.length,
  };
}

/** The note page `id` with its paper configuration replaced; null when it is no note page. */
export function changeNotePaper(
  state: PageListState,
  id: number,
  paperConfig: Paper,
): PageListChange | null {
  if (!state.virtualPages.some((p) => p.id === id)) return null;
  return {
    virtualPages: state.virtualPages.map((p) =>
      p.id === id ? { ...p, paper: paperConfig.pattern, paperConfig } : p,
    ),
    hiddenPages: [...state.hiddenPages],
  };
}

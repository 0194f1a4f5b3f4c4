// A PDF document's page list: its pages 1..n with the inserted note pages and
// without the hidden pages. Positions in the list are the page numbers the
// user sees; ids name the drawing surfaces.
import { isRecord, isSafeInteger } from "../../core/guards";
import type { Paper } from "../../core/paper";

export interface VirtualPage {
  readonly id: number;
  /** The id of the entry it follows; 0 puts it first. */
  readonly afterPage: number;
  readonly paper: string;
  readonly paperConfig?: Paper;
}

export interface PageListEntry {
  readonly id: number;
  readonly paper?: string;
  readonly paperConfig?: Paper;
}

interface Node {
  readonly entry: PageListEntry;
  next: Node | null;
}

const FRONT = 0;

export function buildPageList(
  pageCount: number,
  virtualPages: readonly unknown[] = [],
  hiddenPages: readonly unknown[] = [],
): PageListEntry[] {
  const count = isSafeInteger(pageCount) && pageCount > 0 ? pageCount : 0;
  const head: Node = { entry: { id: FRONT }, next: null };
  const byId = new Map<number, Node>();
  let tail = head;
  for (let id = 1; id <= count; id++) {
    const node: Node = { entry: { id }, next: null };
    tail.next = node;
    tail = node;
    byId.set(id, node);
  }
  for (const page of virtualPages) {
    if (!isRecord(page) || !isSafeInteger(page.id) || page.id <= count || byId.has(page.id))
      continue;
    const entry: PageListEntry = {
      id: page.id,
      // Note pages are told apart by their paper, so one without a name gets plain paper.
      paper: typeof page.paper === "string" ? page.paper : "blank",
      ...(isRecord(page.paperConfig) ? { paperConfig: page.paperConfig as unknown as Paper } : {}),
    };
    const after = page.afterPage === FRONT ? head : (byId.get(page.afterPage as number) ?? tail);
    const node: Node = { entry, next: after.next };
    after.next = node;
    if (after === tail) tail = node;
    byId.set(page.id, node);
  }
  const hidden = new Set(hiddenPages);
  const out: PageListEntry[] = [];
  for (let node = head.next; node; node = node.next) {
    if (node.entry.paper !== undefined || !hidden.has(node.entry.id)) out.push(node.entry);
  }
  return out;
}

// What the view does with its readers: where the store's reader state points
// when a reader tab gets the focus, and which page reports move a document's
// shared current page.
import { findDockGroup, listDockTabs } from "./dockTree";
import type { ActiveView } from "./tabTargets";
import type { DockNode, ResolvedWorkspace } from "./types";

export interface ReaderFocus {
  readonly name: string;
  readonly docId: string;
  readonly pageCount: number;
  readonly page: number;
}

/**
 * The reader state to point the store at for the focused tab: its document,
 * page count and current page; null when it is no reader tab or its document
 * is already the active one.
 */
export function readerFocusOf(
  view: ActiveView | null,
  activePdfDocId: string | null,
): ReaderFocus | null {
  const doc = view?.readerDoc;
  if (!doc || doc.id === activePdfDocId) return null;
  return {
    name: doc.title ?? doc.id,
    docId: doc.id,
    pageCount: view.pageCount,
    page: view.livePage ?? 1,
  };
}

export interface DockFocus {
  readonly dockRoot: DockNode;
  readonly activeGroupId: string;
}

/**
 * Whether a group's page of a document becomes the document's current page:
 * not while another group has the focus with a reader of the same document,
 * whose page is the one that counts.
 */
export function movesSharedPage(dock: DockFocus, groupId: string, docId: string): boolean {
  if (dock.activeGroupId === groupId) return true;
  const active = findDockGroup(dock.dockRoot, dock.activeGroupId);
  const tab = active?.tabs.find((t) => t.id === active.activeTabId);
  return !(tab && tab.kind !== "companion-notes" && tab.docId === docId);
}

/** The tab a document's page report names: its first reader tab, else its resource. */
export function pageSourceTabId(config: ResolvedWorkspace, docId: string): string {
  return (
    listDockTabs(config.dockRoot).find((t) => t.kind === "pdf" && t.docId === docId)?.id ??
    config.resources.find((r) => r.kind === "pdf" && r.docId === docId)?.id ??
    docId
  );
}

export interface PageSync {
  readonly docId: string;
  readonly pageNumber: number;
  readonly sourceTabId: string;
}

/**
 * The current pages this window holds of the workspace's documents, told to a
 * window that just opened: it would otherwise wait for the next page turn.
 */
export function heldPageSyncs(
  config: ResolvedWorkspace,
  livePages: ReadonlyMap<string, number>,
): PageSync[] {
  const docIds = new Set<string>();
  for (const r of config.resources)
    if ((r.kind === "pdf" || r.kind === "docx") && r.docId) docIds.add(r.docId);
  const held: PageSync[] = [];
  for (const docId of docIds) {
    const pageNumber = livePages.get(docId);
    if (pageNumber !== undefined)
      held.push({ docId, pageNumber, sourceTabId: pageSourceTabId(config, docId) });
  }
  return held;
}

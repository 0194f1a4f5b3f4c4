// Which surface each tab and pane shows at a given moment, where a clip cut
// from a page lands, and what the focused tab of a workspace shows.
import { isRecord, isSafeInteger } from "../../core/guards";
import { documentIdOfTarget, isPageId, scratchPageTarget } from "../../core/targetId";
import { buildPageList, type PageListEntry } from "../../pdf/model/pageList";
import { findDockGroup, listAllGroups } from "./dockTree";
import { resourceForTab } from "./dockConfig";
import { findDocument } from "./documents";
import { isLive } from "./normalise";
import { resolveWorkspace } from "./resolve";
import { canvasTargetOf, resourceDocumentId } from "./resources";
import type {
  DockGroup,
  DockTab,
  WorkspaceConfig,
  WorkspaceDocument,
  WorkspacePane,
  WorkspaceResource,
} from "./types";

/** A reader's page per document: a position, {pageNumber} or {pageId}. */
export type LivePageEntry = number | { readonly pageNumber?: number; readonly pageId?: number };
export type LivePages =
  ReadonlyMap<string, LivePageEntry> | Readonly<Record<string, LivePageEntry | undefined>>;

const FIRST_PAGE = 1;
const isPositive = (v: unknown): v is number => isSafeInteger(v) && v > 0;

function liveEntry(live: LivePages, docId: string): LivePageEntry | undefined {
  return live instanceof Map
    ? live.get(docId)
    : (live as Record<string, LivePageEntry | undefined>)[docId];
}

function readingPage(doc: WorkspaceDocument): number | undefined {
  const page = isRecord(doc.readingState) ? doc.readingState.page : undefined;
  return isPositive(page) ? page : undefined;
}

/** The page list of a document (PDFs with note and hidden pages; others 1..n). */
export function pageListOf(doc: WorkspaceDocument): PageListEntry[] {
  const count = doc.pageCount ?? 0;
  return doc.kind === "pdf"
    ? buildPageList(count, doc.virtualPages ?? [], doc.hiddenPages ?? [])
    : buildPageList(count);
}

export function documentPageCount(doc: WorkspaceDocument): number {
  return doc.kind === "pdf" ? pageListOf(doc).length : (doc.pageCount ?? 0);
}

/** The page id a document's reader is on. */
export function pageIdForDocument(doc: WorkspaceDocument, live: LivePages = {}): number {
  const entry = liveEntry(live, doc.id);
  if (typeof entry === "object" && entry !== null && isPositive(entry.pageId)) return entry.pageId;
  const given = typeof entry === "number" ? entry : entry?.pageNumber;
  const position = isPositive(given) ? given : (readingPage(doc) ?? FIRST_PAGE);
  if (doc.kind !== "pdf") return position;
  return pageListOf(doc)[position - 1]?.id ?? position;
}

// ---- surface rules ----------------------------------------------------------------------

/** `page` for companion page surfaces, `canvas` for canvas surfaces, else nothing. */
export function surfaceKind(targetId: string): "page" | "canvas" | undefined {
  if (targetId.startsWith("pdf-scratch-page:")) return "page";
  if (/^(pdf-scratch-doc|workspace-canvas|board):/.test(targetId)) return "canvas";
  return undefined;
}

/** The page of a companion page surface of a document, written exactly in decimal. */
export function companionPageOf(targetId: string, docId: string): number | undefined {
  const prefix = `pdf-scratch-page:${docId}:`;
  if (!targetId.startsWith(prefix)) return undefined;
  const rest = targetId.slice(prefix.length);
  if (!isPageId(rest)) return undefined;
  const page = Number(rest);
  return Number.isSafeInteger(page) ? page : undefined;
}

/** A companion-notes tab sent to a scratch page stays on that page. */
export function pinnedToScratchPage(tab: DockTab, targetId: string | undefined): DockTab {
  if (tab.kind !== "companion-notes" || !targetId) return tab;
  const docId = documentIdOfTarget(targetId);
  const page = companionPageOf(targetId, docId);
  if (page === undefined) return tab;
  const { pinnedPageNumber: _dropped, ...rest } = tab;
  return { ...rest, docId, scope: "page", followMode: "pinned", pinnedPage: page };
}

// ---- tab and pane targets ---------------------------------------------------------------

function readableDocument(documents: readonly WorkspaceDocument[], docId: string | undefined) {
  const doc = findDocument(documents, docId);
  return doc && doc.kind !== "board" ? doc : undefined;
}

export function tabTarget(
  tab: DockTab,
  config: WorkspaceConfig,
  documents: readonly WorkspaceDocument[],
  live: LivePages = {},
): string | null {
  if (tab.kind === "canvas") return canvasTargetOf(resourceForTab(tab, config)) ?? null;
  const isPage = tab.kind === "pdf" || tab.kind === "docx" || tab.kind === "companion-notes";
  if (!isPage || tab.docId === undefined) return null;
  if (
    tab.kind === "companion-notes" &&
    tab.followMode === "pinned" &&
    tab.pinnedPage !== undefined
  ) {
    return scratchPageTarget(tab.docId, tab.pinnedPage);
  }
  const doc = readableDocument(documents, tab.docId);
  if (!doc) return null;
  const page = pageIdForDocument(doc, live);
  return tab.kind === "companion-notes"
    ? scratchPageTarget(doc.id, page)
    : `${tab.kind}-page:${doc.id}:${page}`;
}

const canvasesOf = (config: WorkspaceConfig) => config.resources.filter((r) => r.kind === "canvas");

function companionCanvasTarget(pane: WorkspacePane, config: WorkspaceConfig): string | null {
  const active = config.resources.find((r) => r.id === pane.activeCanvasResourceId);
  const canvas = active?.kind === "canvas" ? active : canvasesOf(config)[0];
  return canvasTargetOf(canvas) ?? null;
}

export function paneTarget(
  pane: WorkspacePane,
  config: WorkspaceConfig,
  documents: readonly WorkspaceDocument[],
  live: LivePages = {},
): string | null {
  const resource = config.resources.find((r) => r.id === pane.resourceId);
  if (!resource) return null;
  switch (resource.kind) {
    case "canvas":
      return canvasTargetOf(resource) ?? null;
    case "companion": {
      if (pane.companionMode === "canvas") return companionCanvasTarget(pane, config);
      if (pane.pinnedPage) return scratchPageTarget(pane.pinnedPage.docId, pane.pinnedPage.pageId);
      const doc = readableDocument(
        documents,
        pane.companionDocId ?? config.focusedDocId ?? undefined,
      );
      return doc ? scratchPageTarget(doc.id, pageIdForDocument(doc, live)) : null;
    }
    case "pdf":
    case "docx": {
      const doc = findDocument(documents, resourceDocumentId(resource));
      if (doc && doc.kind === resource.kind) {
        return `${doc.kind}-page:${doc.id}:${pageIdForDocument(doc, live)}`;
      }
      return resource.targetId ?? null;
    }
    default:
      return null;
  }
}

export interface ClipPlacement {
  readonly targetId: string;
  readonly paneId?: string;
}

/** Where a clip cut from a page lands: a pinned companion page, a canvas, else the page's companion page. */
export function clipTargetForPage(
  config: WorkspaceConfig,
  docId: string,
  pageId: number,
  documents: readonly WorkspaceDocument[],
): ClipPlacement {
  const shown = config.panes.map((pane) => ({
    pane,
    resource: config.resources.find((r) => r.id === pane.resourceId),
  }));
  const isNotes = (pane: WorkspacePane, r: WorkspaceResource | undefined) =>
    r?.kind === "companion" && pane.companionMode !== "canvas";
  const pinned = shown.find(({ pane, resource }) => isNotes(pane, resource) && pane.pinnedPage);
  if (pinned?.pane.pinnedPage) {
    const pin = pinned.pane.pinnedPage;
    return { targetId: scratchPageTarget(pin.docId, pin.pageId), paneId: pinned.pane.paneId };
  }
  for (const { pane, resource } of shown) {
    const canvasLike =
      resource?.kind === "canvas" ||
      (resource?.kind === "companion" && pane.companionMode === "canvas");
    const target = canvasLike ? paneTarget(pane, config, documents) : null;
    if (target) return { targetId: target, paneId: pane.paneId };
  }
  const notes = shown.find(
    ({ pane, resource }) =>
      isNotes(pane, resource) &&
      (pane.companionDocId === undefined || pane.companionDocId === docId),
  );
  return {
    targetId: scratchPageTarget(docId, pageId),
    ...(notes ? { paneId: notes.pane.paneId } : {}),
  };
}

// ---- active view ------------------------------------------------------------------------

export type ActiveViewKind = DockTab["kind"] | "companion" | "empty";

export interface ActiveView {
  readonly workspaceId: string;
  readonly rootDoc: WorkspaceDocument;
  readonly groupId: string | null;
  readonly tab: DockTab | null;
  readonly resource: WorkspaceResource | null;
  readonly ownerDoc: WorkspaceDocument | null;
  readonly readerDoc: WorkspaceDocument | null;
  readonly kind: Exclude<ActiveViewKind, "companion-notes">;
  readonly targetId: string | null;
  readonly livePage: number | null;
  readonly pageCount: number;
}

function liveDocument(documents: readonly WorkspaceDocument[], id: string | undefined) {
  const doc = findDocument(documents, id);
  return doc && isLive(doc) ? doc : undefined;
}

/** What the focused tab of a workspace shows. */
export function activeView(
  root: WorkspaceDocument | null | undefined,
  documents: readonly WorkspaceDocument[],
  live: LivePages = {},
): ActiveView | null {
  if (!root || !isLive(root) || root.parentWorkspaceId) return null;
  const config = resolveWorkspace(root, documents);
  const group: DockGroup | undefined =
    findDockGroup(config.dockRoot, config.activeGroupId) ?? listAllGroups(config.dockRoot)[0];
  const tab = group?.tabs.find((t) => t.id === group.activeTabId);
  const base = { workspaceId: root.id, rootDoc: root, groupId: group?.id ?? null };
  if (!tab) {
    return {
      ...base,
      tab: null,
      resource: null,
      ownerDoc: null,
      readerDoc: null,
      kind: "empty",
      targetId: null,
      livePage: null,
      pageCount: 0,
    };
  }
  const targetId = tabTarget(tab, config, documents, live);
  const readerDoc =
    tab.kind === "pdf" || tab.kind === "docx" ? (liveDocument(documents, tab.docId) ?? null) : null;
  const ownerDoc =
    readerDoc ??
    (targetId !== null ? liveDocument(documents, documentIdOfTarget(targetId)) : undefined) ??
    (tab.kind === "canvas" && targetId?.startsWith("workspace-canvas:") ? root : null);
  let livePage: number | null = null;
  if (readerDoc) {
    const entry = liveEntry(live, readerDoc.id);
    const given = typeof entry === "number" ? entry : entry?.pageNumber;
    livePage = isPositive(given) ? given : (readingPage(readerDoc) ?? FIRST_PAGE);
  }
  return {
    ...base,
    tab,
    resource: resourceForTab(tab, config) ?? null,
    ownerDoc,
    readerDoc,
    kind: tab.kind === "companion-notes" ? "companion" : tab.kind,
    targetId,
    livePage,
    pageCount: readerDoc ? documentPageCount(readerDoc) : 0,
  };
}

// The view's side of its readers: the page each group reported, the shared
// current page those reports move, and the store's reader state pointed at
// the document of a reader tab that gets the focus.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { livePageStore } from "../../store/slices/workspaceViewState";
import { useVelStore } from "../../store/useVelStore";
import { windowBus } from "../../platform/multiWindowBus";
import { findDockGroup } from "../model/dockTree";
import {
  heldPageSyncs,
  movesSharedPage,
  pageSourceTabId,
  readerFocusOf,
} from "../model/readerReports";
import { activeView } from "../model/tabTargets";
import type { ResolvedWorkspace, WorkspaceDocument } from "../model/types";

export interface GroupPage {
  readonly docId: string;
  readonly page: number;
}

/** Sets a document's shared page, here and in the store's reader state. */
export function moveSharedPage(docId: string, page: number) {
  livePageStore().set(docId, page);
  const store = useVelStore.getState();
  if (store.activePdfDocId === docId) store.setPdfCurrentPage(page);
}

/**
 * `syncWindows`: pages move across windows too (the main window with pop-outs,
 * and pop-outs), so companion notes elsewhere follow the reader. `popoutWinId`
 * is this window's id in a pop-out; the main window (null) tells a pop-out that
 * asks for its groups the pages its readers are at.
 */
export function useReaderReports(
  workspaceId: string,
  config: ResolvedWorkspace | undefined,
  syncWindows = false,
  popoutWinId: string | null = null,
) {
  const dockRoot = config?.dockRoot;
  const activeGroupId = config?.activeGroupId;
  const group = findDockGroup(dockRoot, activeGroupId);
  const tab = group?.tabs.find((t) => t.id === group.activeTabId);
  const focusKey = tab ? `${group!.id}\n${tab.id}\n${tab.kind}\n${tab.docId ?? ""}` : "";
  useEffect(() => {
    if (!focusKey) return;
    const store = useVelStore.getState();
    const documents = store.documents as unknown as readonly WorkspaceDocument[];
    const root = documents.find((d) => d.id === workspaceId);
    const view = activeView(root, documents, livePageStore().read());
    const focus = readerFocusOf(view, store.activePdfDocId);
    if (!focus) return;
    store.setActivePdf(focus.name, focus.docId, focus.pageCount);
    store.setPdfCurrentPage(focus.page);
  }, [workspaceId, focusKey]);

  const [pages, setPages] = useState<ReadonlyMap<string, GroupPage>>(() => new Map());
  const onPage = useCallback(
    (groupId: string, docId: string, page: number) => {
      setPages((held) => {
        const was = held.get(groupId);
        if (was?.docId === docId && was.page === page) return held;
        return new Map(held).set(groupId, { docId, page });
      });
      if (!dockRoot || !activeGroupId) return;
      if (!movesSharedPage({ dockRoot, activeGroupId }, groupId, docId)) return;
      moveSharedPage(docId, page);
      if (!syncWindows || !config) return;
      windowBus().publish({
        type: "pdf-page-sync",
        workspaceId,
        docId,
        pageNumber: page,
        sourceTabId: pageSourceTabId(config, docId),
      });
    },
    [dockRoot, activeGroupId, syncWindows, config, workspaceId],
  );
  const held = useRef(config);
  useEffect(() => {
    held.current = config;
  }, [config]);
  useEffect(() => {
    if (!syncWindows) return;
    return windowBus().subscribe((message) => {
      if (message.workspaceId !== workspaceId) return;
      // An answer addressed to one window is that window's to apply, before its view shows.
      if (message.type === "pdf-page-sync" && message.targetWinId === undefined)
        moveSharedPage(message.docId as string, message.pageNumber as number);
      if (message.type !== "request-main-groups" || popoutWinId !== null || !held.current) return;
      for (const sync of heldPageSyncs(held.current, livePageStore().read()))
        windowBus().publish({
          type: "pdf-page-sync",
          workspaceId,
          ...sync,
          targetWinId: message.winId as string,
        });
    });
  }, [syncWindows, workspaceId, popoutWinId]);
  return useMemo(() => ({ pages, onPage }), [pages, onPage]);
}

// The view's side of its readers: the page each group reported, the shared
// current page those reports move, and the store's reader state pointed at
// the document of a reader tab that gets the focus.
import { useCallback, useEffect, useMemo, useState } from "react";
import { livePageStore } from "../../store/slices/workspaceViewState";
import { useVelStore } from "../../store/useVelStore";
import { windowBus } from "../../platform/multiWindowBus";
import { findDockGroup, listDockTabs } from "../model/dockTree";
import { movesSharedPage, readerFocusOf } from "../model/readerReports";
import { activeView } from "../model/tabTargets";
import type { ResolvedWorkspace, WorkspaceDocument } from "../model/types";

export interface GroupPage {
  readonly docId: string;
  readonly page: number;
}

/** Sets a document's shared page, here and in the store's reader state. */
function moveSharedPage(docId: string, page: number) {
  livePageStore().set(docId, page);
  const store = useVelStore.getState();
  if (store.activePdfDocId === docId) store.setPdfCurrentPage(page);
}

/**
 * `syncWindows`: pages move across windows too (the main window with pop-outs,
 * and pop-outs), so companion notes elsewhere follow the reader.
 */
export function useReaderReports(
  workspaceId: string,
  config: ResolvedWorkspace | undefined,
  syncWindows = false,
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
      const reader = config.resources.find((r) => r.kind === "pdf" && r.docId === docId);
      const sourceTabId =
        listDockTabs(dockRoot).find((t) => t.kind === "pdf" && t.docId === docId)?.id ??
        reader?.id ??
        docId;
      windowBus().publish({
        type: "pdf-page-sync",
        workspaceId,
        docId,
        pageNumber: page,
        sourceTabId,
      });
    },
    [dockRoot, activeGroupId, syncWindows, config, workspaceId],
  );
  useEffect(() => {
    if (!syncWindows) return;
    return windowBus().subscribe((message) => {
      if (message.type !== "pdf-page-sync" || message.workspaceId !== workspaceId) return;
      moveSharedPage(message.docId as string, message.pageNumber as number);
    });
  }, [syncWindows, workspaceId]);
  return useMemo(() => ({ pages, onPage }), [pages, onPage]);
}

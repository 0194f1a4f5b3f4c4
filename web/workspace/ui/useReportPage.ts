// A reader's page report, as the view keeps it: the document's current page
// (the live page store) follows the group that reads it.
import { useCallback } from "react";
import { livePageStore } from "../../store/slices/workspaceViewState";
import { pageReportMovesDocument } from "../model/paneChrome";
import type { ResolvedWorkspace } from "../model/types";

export function useReportPage(config: ResolvedWorkspace | undefined) {
  return useCallback(
    (groupId: string, docId: string, page: number) => {
      if (config && pageReportMovesDocument(config.dockRoot, config.activeGroupId, groupId, docId))
        livePageStore().set(docId, page);
    },
    [config],
  );
}

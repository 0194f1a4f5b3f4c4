// Which popped-out tab shows the place a link points to, so that following
// the link goes to that window instead of reopening the tab in the main dock.
import type { LinkAnchor } from "../../workspace/model/spatialLinks";
import { tabTarget, type LivePages } from "../../workspace/model/tabTargets";
import type { DockTab, WorkspaceConfig, WorkspaceDocument } from "../../workspace/model/types";

export function popoutShowsAnchor(
  tab: DockTab,
  anchor: Pick<LinkAnchor, "kind" | "targetId" | "docId" | "resourceId">,
  config: WorkspaceConfig,
  documents: readonly WorkspaceDocument[],
  livePages: LivePages = {},
): boolean {
  if (anchor.resourceId) return tab.resourceId === anchor.resourceId;
  if (tab.kind === "pdf" || tab.kind === "docx") {
    return (
      tab.docId !== undefined &&
      tab.docId === anchor.docId &&
      (anchor.kind === "document" || anchor.targetId.startsWith(`${tab.kind}-page:`))
    );
  }
  const wanted = anchor.kind === "document" ? `board:${anchor.docId}` : anchor.targetId;
  return tabTarget(tab, config, documents, livePages) === wanted;
}

// What a pop-out window shows for the tab it was given, and which surface
// its first download brings first.
import { scratchDocTarget } from "../../core/targetId";
import { tabForResource } from "../../workspace/model/dockConfig";
import { canvasTargetOf, primaryCanvasOf } from "../../workspace/model/resources";
import { tabTarget, type LivePages } from "../../workspace/model/tabTargets";
import type { DockTab, WorkspaceConfig, WorkspaceDocument } from "../../workspace/model/types";

/**
 * The tab as the window shows it. Older versions' companion tabs of scope
 * "doc" drew on one scratch surface per document; such a tab shows the
 * canvas that now holds that surface (else the primary canvas, else the
 * first), under its own id. Any other tab is returned as it is.
 */
export function popoutShownTab(
  tab: DockTab,
  config: WorkspaceConfig,
  workspaceId: string,
): DockTab {
  if (tab.kind !== "companion-notes" || tab.scope !== "doc") return tab;
  const legacy = scratchDocTarget(tab.docId ?? config.focusedDocId ?? workspaceId);
  const canvases = config.resources.filter((r) => r.kind === "canvas");
  const canvas =
    canvases.find((r) => canvasTargetOf(r) === legacy) ??
    primaryCanvasOf(config.resources, workspaceId) ??
    canvases[0];
  return canvas ? { ...tabForResource(canvas, config), id: tab.id } : tab;
}

/** The surface the tab shows now, else the workspace's board. */
export function popoutFocusTarget(
  tab: DockTab | undefined,
  config: WorkspaceConfig | undefined,
  documents: readonly WorkspaceDocument[],
  workspaceId: string,
  live: LivePages = {},
): string {
  const shown = tab && config ? tabTarget(tab, config, documents, live) : null;
  return shown ?? `board:${workspaceId}`;
}

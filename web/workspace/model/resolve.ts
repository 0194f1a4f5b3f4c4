// The one way to read a workspace: whatever is stored (from this version, an
// older one or another device) becomes the effective configuration, always
// with a valid dock tree and the panes, layout and focus that go with it.
import { isFiniteNumber, isRecord, type UnknownRecord } from "../../core/guards";
import {
  closeDockTab,
  findDockTab,
  isValidDockTree,
  listDockTabs,
  repairDockTree,
} from "./dockTree";
import {
  ensureCanvasTab,
  fillPanes,
  panesToDock,
  resourceForTab,
  syncConfigFromDock,
} from "./dockConfig";
import { childDocuments } from "./documents";
import { keepIfEqual } from "./jsonEqual";
import { DEFAULT_RATIOS, PRESET_GROUP_COUNT, layoutToPreset } from "./layout";
import { migrateLegacyScratchCanvases } from "./legacyScratch";
import { DEFAULT_PANE_ID, isLive, normaliseWorkspaceConfig } from "./normalise";
import {
  PRIMARY_CANVAS_ID_PREFIX,
  PRIMARY_CANVAS_LABEL,
  applyCompanionRule,
  companionResource,
  newCanvasResource,
  primaryCanvasOf,
  resourceFromDocument,
} from "./resources";
import type {
  DockNode,
  ResolvedWorkspace,
  WorkspaceConfig,
  WorkspaceDocument,
  WorkspacePane,
} from "./types";

const COMPANION_PANE_ID = "p1";

function createdAtOf(doc: WorkspaceDocument): number {
  return isFiniteNumber(doc.createdAt) ? doc.createdAt : 0;
}

/** Closes tabs of trashed child documents and tabs whose resource is gone. */
function closeStaleTabs(
  tree: DockNode,
  config: WorkspaceConfig,
  trashed: ReadonlySet<string>,
): DockNode {
  let next = tree;
  for (const tab of listDockTabs(tree)) {
    const stale =
      (tab.docId !== undefined && trashed.has(tab.docId)) ||
      resourceForTab(tab, config) === undefined;
    const at = stale ? findDockTab(next, tab.id) : undefined;
    if (at) next = closeDockTab(next, at.group.id, tab.id);
  }
  return next;
}

function resolveStored(
  root: WorkspaceDocument,
  stored: UnknownRecord,
  children: readonly WorkspaceDocument[],
  existingTargets: ReadonlySet<string> | undefined,
): ResolvedWorkspace {
  const normal = normaliseWorkspaceConfig(stored, root, children);
  const migrated = migrateLegacyScratchCanvases(normal.config, root, children, existingTargets);
  const { canvasesToOpen } = migrated;
  // A canvas that took over a legacy surface no longer draws on its own one, which
  // may be a child board that now needs a resource of its own.
  const config =
    migrated.config === normal.config
      ? migrated.config
      : normaliseWorkspaceConfig(migrated.config as unknown as UnknownRecord, root, children)
          .config;
  let result: ResolvedWorkspace;
  if (isValidDockTree(config.dockRoot)) {
    let tree = closeStaleTabs(repairDockTree(config.dockRoot), config, normal.trashedChildIds);
    for (const canvas of canvasesToOpen) tree = ensureCanvasTab(tree, canvas, config);
    result = syncConfigFromDock(config, tree, config.activeGroupId ?? config.focusedPaneId);
  } else {
    const filled = fillPanes(config, PRESET_GROUP_COUNT[normal.preset]);
    const direction = stored.layout === "split-vertical" ? "vertical" : "horizontal";
    const built = panesToDock(filled, normal.preset, direction);
    let tree = closeStaleTabs(built.dockRoot, built, normal.trashedChildIds);
    for (const canvas of canvasesToOpen) tree = ensureCanvasTab(tree, canvas, built);
    result = syncConfigFromDock(built, tree, built.activeGroupId);
  }
  // A canvas made from a legacy surface, or a tree of several groups, ends quick-PDF mode.
  result = applyCompanionRule(result, root.id, createdAtOf(root));
  return keepIfEqual(stored as unknown as ResolvedWorkspace, result);
}

/** The configuration of a document that never had one. */
function freshConfig(
  root: WorkspaceDocument,
  children: readonly WorkspaceDocument[],
): ResolvedWorkspace {
  const createdAt = createdAtOf(root);
  const own = resourceFromDocument(root);
  const isBoard = root.kind === "board";
  const resources = [isBoard ? { ...own, label: PRIMARY_CANVAS_LABEL } : own];
  const panes: WorkspacePane[] = [{ paneId: DEFAULT_PANE_ID, resourceId: root.id }];
  let layout: WorkspaceConfig["layout"] = "single";
  let focusedDocId: string | null = null;
  if (!isBoard) {
    const companion = companionResource(root.id, createdAt);
    resources.push(
      newCanvasResource(
        root.id,
        PRIMARY_CANVAS_LABEL,
        createdAt,
        PRIMARY_CANVAS_ID_PREFIX + root.id,
      ),
      companion,
    );
    panes.push({
      paneId: COMPANION_PANE_ID,
      resourceId: companion.id,
      companionMode: "page",
      pinnedPage: null,
    });
    focusedDocId = root.id;
    const reading = root.readingState;
    if (isRecord(reading) && reading.scratchpadOpen === true) layout = "split-2";
  }
  for (const child of children) if (isLive(child)) resources.push(resourceFromDocument(child));
  const config = applyCompanionRule(
    {
      version: 1,
      isStudyWorkspace: true,
      layout,
      ratios: DEFAULT_RATIOS,
      panes,
      focusedPaneId: DEFAULT_PANE_ID,
      focusedDocId,
      resources,
    } satisfies WorkspaceConfig,
    root.id,
    createdAt,
  );
  const built = panesToDock(config, layoutToPreset(layout), "horizontal", false);
  const primary = primaryCanvasOf(built.resources, root.id);
  const tree = primary ? ensureCanvasTab(built.dockRoot, primary, built) : built.dockRoot;
  return syncConfigFromDock(built, tree, built.activeGroupId);
}

/**
 * The effective configuration of a workspace root. `documents` is the whole
 * library; `existingTargets` names legacy surfaces known to hold content.
 * A stored configuration that is already effective comes back as the same object.
 */
export function resolveWorkspace(
  root: WorkspaceDocument,
  documents: readonly WorkspaceDocument[],
  existingTargets?: ReadonlySet<string>,
): ResolvedWorkspace {
  const children = childDocuments(root.id, documents);
  const stored = root.workspace;
  if (isRecord(stored)) return resolveStored(root, stored, children, existingTargets);
  const fresh = freshConfig(root, children);
  if (!existingTargets) return fresh;
  return resolveStored(root, fresh as unknown as UnknownRecord, children, existingTargets);
}

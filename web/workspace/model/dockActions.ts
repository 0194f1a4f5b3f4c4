// The decisions behind the workspace's dock actions: each takes a resolved
// configuration and returns the next one (the same object for no change),
// leaving persistence, guests and the pop-out interceptor to the store.
import { isPageId } from "../../core/targetId";
import {
  activateDockTab,
  addDockTab,
  applyDockPreset,
  closeDockTab,
  dropDockTab,
  findDockGroup,
  findDockTab,
  isSameTabTarget,
  listAllGroups,
  reorderDockTab,
  resizeDockSplit,
  splitDockGroup,
  updateDockTab,
  withoutTabKeys,
} from "./dockTree";
import { syncConfigFromDock, tabForResource } from "./dockConfig";
import { leaveQuickPdf } from "./configEdits";
import { findDocument } from "./documents";
import { canvasTargetOf, isSourceResource, resourceDocumentId, uniqueResources } from "./resources";
import { pageListOf } from "./tabTargets";
import type {
  DockDirection,
  DockGroup,
  DockNode,
  DockPreset,
  DockTab,
  DockZone,
  ResolvedWorkspace,
  WorkspaceDocument,
} from "./types";

type Config = ResolvedWorkspace;

const activeGroupOf = (config: Config): DockGroup | undefined =>
  findDockGroup(config.dockRoot, config.activeGroupId) ?? listAllGroups(config.dockRoot)[0];

const activeTabOf = (group: DockGroup | undefined) =>
  group?.tabs.find((t) => t.id === group.activeTabId);

/** Tabs of the same kind for the same document, canvas and resource. */
export function findSameTab(tabs: readonly DockTab[], tab: DockTab): DockTab | undefined {
  return tabs.find(
    (t) =>
      t.kind === tab.kind &&
      t.docId === tab.docId &&
      t.canvasId === tab.canvasId &&
      t.resourceId === tab.resourceId,
  );
}

/** Among the groups holding a same tab: the preferred one, else the active one, else the first. */
export function groupShowingTab(
  config: Config,
  tab: DockTab,
  preferredGroupId?: string,
): DockGroup | undefined {
  const holding = listAllGroups(config.dockRoot).filter((g) => findSameTab(g.tabs, tab));
  return (
    holding.find((g) => g.id === preferredGroupId) ??
    holding.find((g) => g.id === config.activeGroupId) ??
    holding[0]
  );
}

export function tabForResourceId(config: Config, resourceId: string): DockTab | undefined {
  const resource =
    uniqueResources(config).find((r) => r.id === resourceId) ??
    config.resources.find((r) => r.id === resourceId);
  return resource && tabForResource(resource, config);
}

const PAGE_TARGET = /^(pdf|docx)-page:(.+):[^:]*$/;
const SCRATCH_PAGE = /^pdf-scratch-page:(.+):([^:]*)$/;

/** The tab that shows a target, or nothing when the configuration cannot show it. */
export function tabForTarget(config: Config, targetId: string): DockTab | undefined {
  const sources = config.resources.filter(isSourceResource);
  if (targetId.startsWith("doc:")) {
    const docId = targetId.slice("doc:".length);
    const source = sources.find((r) => resourceDocumentId(r) === docId);
    const board = config.resources.find((r) => canvasTargetOf(r) === `board:${docId}`);
    const resource = source ?? board;
    return resource && tabForResource(resource, config);
  }
  const canvas = config.resources.find((r) => canvasTargetOf(r) === targetId);
  if (canvas) return tabForResource(canvas, config);
  const scratch = SCRATCH_PAGE.exec(targetId);
  if (scratch) {
    const [, docId, page] = scratch as unknown as [string, string, string];
    const companion = config.resources.find((r) => r.kind === "companion");
    if (!companion || !sources.some((r) => resourceDocumentId(r) === docId)) return undefined;
    if (!isPageId(page) || !Number.isSafeInteger(Number(page))) return undefined;
    return {
      ...tabForResource(companion, config, docId),
      scope: "page",
      followMode: "pinned",
      pinnedPage: Number(page),
    };
  }
  const page = PAGE_TARGET.exec(targetId);
  if (page) {
    const [, kind, docId] = page as unknown as [string, string, string];
    const resource = sources.find((r) => r.kind === kind && resourceDocumentId(r) === docId);
    return resource && tabForResource(resource, config);
  }
  return undefined;
}

const keepPreset = (config: Config): DockPreset | undefined => config.dockPreset;

export function openResourceInGroup(
  config: Config,
  groupId: string,
  resourceId: string,
  preferExisting = false,
): Config {
  const tab = tabForResourceId(config, resourceId);
  if (!tab) return config;
  const group =
    (preferExisting ? groupShowingTab(config, tab, groupId) : undefined) ??
    findDockGroup(config.dockRoot, groupId);
  if (!group) return config;
  return syncConfigFromDock(
    config,
    addDockTab(config.dockRoot, group.id, tab),
    group.id,
    keepPreset(config),
  );
}

/** Opens a resource where it already shows, else in the active group. */
export function openResourceInConfig(config: Config, resourceId: string): Config {
  const active = activeGroupOf(config);
  return active ? openResourceInGroup(config, active.id, resourceId, true) : config;
}

export function dropIntoGroup(
  config: Config,
  groupId: string,
  zone: DockZone,
  tab: DockTab,
  sourceGroupId?: string,
  index?: number,
): Config {
  const target = findDockGroup(config.dockRoot, groupId);
  if (!target) return config;
  const existing =
    zone === "center" && sourceGroupId === undefined ? findSameTab(target.tabs, tab) : undefined;
  const dropped = existing ?? tab;
  let tree = dropDockTab(config.dockRoot, groupId, zone, dropped, sourceGroupId);
  let activeId = groupId;
  if (zone !== "center" && tree !== config.dockRoot) {
    const before = new Set(listAllGroups(config.dockRoot).map((g) => g.id));
    activeId = listAllGroups(tree).find((g) => !before.has(g.id))?.id ?? groupId;
  }
  if (zone === "center" && index !== undefined) {
    const group = findDockGroup(tree, groupId);
    const moving = activeTabOf(group) ?? (group && findSameTab(group.tabs, dropped));
    if (group && moving) {
      const stoodAt = target.tabs.findIndex((t) => isSameTabTarget(t, moving));
      const wanted = stoodAt >= 0 && stoodAt < index ? index - 1 : index;
      const to = Math.max(0, Math.min(group.tabs.length - 1, wanted));
      tree = reorderDockTab(tree, groupId, group.tabs.indexOf(moving), to);
    }
  }
  const sourceKept =
    sourceGroupId === undefined || findDockGroup(tree, sourceGroupId) !== undefined;
  const preset =
    tree === config.dockRoot || (zone === "center" && sourceKept) ? keepPreset(config) : undefined;
  return syncConfigFromDock(config, tree, activeId, preset);
}

/** Moves a tab (from the group that holds it, unless told) onto a group's centre or edge. */
export function moveTabInConfig(
  config: Config,
  targetGroupId: string,
  zone: DockZone,
  tabId: string,
  sourceGroupId?: string,
  index?: number,
): Config {
  const source = sourceGroupId ?? findDockTab(config.dockRoot, tabId)?.group.id;
  const tab = findDockGroup(config.dockRoot, source)?.tabs.find((t) => t.id === tabId);
  return tab ? dropIntoGroup(config, targetGroupId, zone, tab, source, index) : config;
}

export function dropResourceInConfig(
  config: Config,
  groupId: string,
  zone: DockZone,
  resourceId: string,
  index?: number,
): Config {
  const tab = tabForResourceId(config, resourceId);
  return tab ? dropIntoGroup(config, groupId, zone, tab, undefined, index) : config;
}

/** With one group the resource opens to its right; with more, in the group after the active one. */
export function openResourceBesideInConfig(config: Config, resourceId: string): Config {
  const groups = listAllGroups(config.dockRoot);
  const active = activeGroupOf(config);
  const tab = tabForResourceId(config, resourceId);
  if (!active || !tab) return config;
  if (groups.length === 1) return dropIntoGroup(config, active.id, "right", tab);
  const next = groups[(groups.indexOf(active) + 1) % groups.length]!;
  return openResourceInGroup(config, next.id, resourceId);
}

/** Rebuilds the tree for a preset; the tab that was in front stays in front. */
export function applyPresetToConfig(
  config: Config,
  preset: DockPreset,
  workspaceId: string,
  now: number = Date.now(),
): Config {
  const base = preset === "single" ? config : leaveQuickPdf(config, workspaceId, now);
  const group = activeGroupOf(base);
  const front = activeTabOf(group);
  let tree = applyDockPreset(base.dockRoot, preset);
  let activeId = base.activeGroupId;
  const holder = front && findDockTab(tree, front.id);
  if (holder) {
    tree = activateDockTab(tree, holder.group.id, front.id);
    activeId = holder.group.id;
  }
  return syncConfigFromDock(base, tree, activeId, preset);
}

export function setActiveGroupInConfig(config: Config, groupId: string): Config {
  if (config.activeGroupId === groupId || !findDockGroup(config.dockRoot, groupId)) return config;
  return syncConfigFromDock(config, config.dockRoot, groupId, keepPreset(config));
}

export function activateTabInConfig(config: Config, groupId: string, tabId: string): Config {
  const group = findDockGroup(config.dockRoot, groupId);
  if (!group?.tabs.some((t) => t.id === tabId)) return config;
  const tree = activateDockTab(config.dockRoot, groupId, tabId);
  return syncConfigFromDock(config, tree, groupId, keepPreset(config));
}

export function closeTabInConfig(config: Config, groupId: string, tabId: string): Config {
  const tree = closeDockTab(config.dockRoot, groupId, tabId);
  if (tree === config.dockRoot) return config;
  const preset = findDockGroup(tree, groupId) ? keepPreset(config) : undefined;
  return syncConfigFromDock(config, tree, undefined, preset);
}

export function splitGroupInConfig(
  config: Config,
  groupId: string,
  direction: DockDirection,
): Config {
  const tree = splitDockGroup(config.dockRoot, groupId, direction);
  if (tree === config.dockRoot) return config;
  const before = new Set(listAllGroups(config.dockRoot).map((g) => g.id));
  const created = listAllGroups(tree).find((g) => !before.has(g.id));
  return syncConfigFromDock(config, tree, created?.id);
}

export function resizeSplitInConfig(
  config: Config,
  splitId: string,
  index: number,
  sizes: readonly number[],
): Config {
  const tree = resizeDockSplit(config.dockRoot, splitId, index, sizes);
  return tree === config.dockRoot
    ? config
    : syncConfigFromDock(config, tree, undefined, keepPreset(config));
}

export function updateCompanionTabInConfig(
  config: Config,
  groupId: string,
  tabId: string,
  change: Partial<DockTab> | ((tab: DockTab) => DockTab),
): Config {
  const tab = findDockGroup(config.dockRoot, groupId)?.tabs.find((t) => t.id === tabId);
  if (tab?.kind !== "companion-notes") return config;
  const tree = updateDockTab(config.dockRoot, groupId, tabId, change);
  return tree === config.dockRoot
    ? config
    : syncConfigFromDock(config, tree, groupId, keepPreset(config));
}

/** Pins companion notes to a page id (null: follow the reader again). */
export function setCompanionPinInConfig(
  config: Config,
  groupId: string,
  tabId: string,
  pageId: number | null,
  documents: readonly WorkspaceDocument[],
): Config {
  const tab = findDockGroup(config.dockRoot, groupId)?.tabs.find((t) => t.id === tabId);
  if (!tab) return config;
  const doc = findDocument(documents, tab.docId);
  const position = pageId !== null && doc ? pageListOf(doc).findIndex((p) => p.id === pageId) : -1;
  return updateCompanionTabInConfig(config, groupId, tabId, {
    scope: "page",
    followMode: pageId === null ? "follow" : "pinned",
    pinnedPage: pageId ?? undefined,
    pinnedPageNumber: position >= 0 ? position + 1 : undefined,
  });
}

/** Where a tab coming back from a pop-out window goes; the pop-out's pin state wins. */
export function restoreTabInConfig(
  config: Config,
  tab: DockTab,
  preferredGroupId?: string,
  fallbackGroupId?: string,
): { config: Config; groupId: string } | undefined {
  const tree0 = config.dockRoot;
  const dest =
    findDockGroup(tree0, preferredGroupId) ??
    findDockTab(tree0, tab.id)?.group ??
    findDockGroup(tree0, fallbackGroupId) ??
    activeGroupOf(config);
  if (!dest) return undefined;
  let tree: DockNode;
  let found = dest.tabs.find((t) => isSameTabTarget(t, tab));
  let cameFrom: string | undefined;
  if (found) {
    tree = activateDockTab(tree0, dest.id, found.id);
  } else {
    const elsewhere =
      findDockTab(tree0, tab.id) ??
      listAllGroups(tree0)
        .flatMap((g) => g.tabs.map((t, index) => ({ group: g, tab: t, index })))
        .find((at) => isSameTabTarget(at.tab, tab));
    if (elsewhere) {
      found = elsewhere.tab;
      cameFrom = elsewhere.group.id;
      tree = dropDockTab(tree0, dest.id, "center", elsewhere.tab, elsewhere.group.id);
    } else {
      tree = addDockTab(tree0, dest.id, tab);
    }
  }
  if (found?.kind === "companion-notes" && tab.kind === "companion-notes") {
    const keptId = found.id;
    tree = updateDockTab(tree, dest.id, keptId, () => ({ ...tab, id: keptId }));
  }
  const lost = cameFrom !== undefined && !findDockGroup(tree, cameFrom);
  const next = syncConfigFromDock(config, tree, dest.id, lost ? undefined : keepPreset(config));
  return { config: next, groupId: dest.id };
}

export interface RevealOptions {
  readonly resourceId?: string;
}

/**
 * Shows a target (or a resource) in the group that already shows it, else in
 * the given or active group, and makes that group active. Nothing when no
 * tab can show it.
 */
export function revealInConfig(
  config: Config,
  targetId: string,
  groupId?: string,
  options: RevealOptions = {},
): { config: Config; groupId: string } | undefined {
  const tab =
    options.resourceId !== undefined
      ? tabForResourceId(config, options.resourceId)
      : tabForTarget(config, targetId);
  if (!tab) return undefined;
  const group =
    groupShowingTab(config, tab, groupId) ??
    findDockGroup(config.dockRoot, groupId) ??
    activeGroupOf(config);
  if (!group) return undefined;
  let tree = addDockTab(config.dockRoot, group.id, tab);
  const shown = activeTabOf(findDockGroup(tree, group.id));
  if (
    shown?.kind === "companion-notes" &&
    (shown.followMode !== tab.followMode || shown.pinnedPage !== tab.pinnedPage)
  ) {
    tree = updateDockTab(tree, group.id, shown.id, (t) => {
      const base = withoutTabKeys(t, "pinnedPageNumber", "pinnedPage");
      return {
        ...base,
        scope: "page",
        ...(tab.followMode !== undefined ? { followMode: tab.followMode } : {}),
        ...(tab.pinnedPage !== undefined ? { pinnedPage: tab.pinnedPage } : {}),
      };
    });
  }
  return {
    config: syncConfigFromDock(config, tree, group.id, keepPreset(config)),
    groupId: group.id,
  };
}

/** A transient reveal (following someone) touches the shown copy only when the view changed. */
export function revealChangesView(before: Config, after: Config): boolean {
  return after.dockRoot !== before.dockRoot || after.activeGroupId !== before.activeGroupId;
}

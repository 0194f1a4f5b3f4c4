// The explorer's plain logic: the folder tree with counts, which pane shows
// which resource, where a dropped resource lands, the sidebar shortcut and
// the mobile-reader switch.
import { resourcesInGroup } from "./configEdits";
import { detectDockPreset, listAllGroups } from "./dockTree";
import { resourceForTab } from "./dockConfig";
import { panePositionLabel } from "./labels";
import { uniqueResources } from "./resources";
import type { ResolvedWorkspace, ResourceGroup, WorkspaceResource } from "./types";

export interface FolderNode {
  readonly group: ResourceGroup;
  readonly resources: readonly WorkspaceResource[];
  readonly children: readonly FolderNode[];
  /** Its resources and those of its sub-folders. */
  readonly count: number;
  readonly depth: number;
}

export interface ExplorerTree {
  readonly rootResources: readonly WorkspaceResource[];
  readonly folders: readonly FolderNode[];
}

export function explorerTree(
  config: ResolvedWorkspace,
  allowed?: ReadonlySet<string>,
): ExplorerTree {
  const shown = uniqueResources(config).filter((r) => !allowed || allowed.has(r.id));
  const shownIds = new Set(shown.map((r) => r.id));
  const scoped = { resources: shown };
  const groups = [...(config.groups ?? [])].sort((a, b) => a.order - b.order);
  const ids = new Set(groups.map((g) => g.id));
  const byParent = new Map<string | null, ResourceGroup[]>();
  for (const group of groups) {
    const parent = group.parentId && ids.has(group.parentId) ? group.parentId : null;
    byParent.set(parent, [...(byParent.get(parent) ?? []), group]);
  }
  const build = (group: ResourceGroup, depth: number, seen: Set<string>): FolderNode => {
    seen.add(group.id);
    const children = (byParent.get(group.id) ?? [])
      .filter((g) => !seen.has(g.id))
      .map((g) => build(g, depth + 1, seen));
    const resources = resourcesInGroup(scoped, group.id).filter((r) => shownIds.has(r.id));
    const count = resources.length + children.reduce((n, c) => n + c.count, 0);
    return { group, resources, children, count, depth };
  };
  const seen = new Set<string>();
  let folders = (byParent.get(null) ?? []).map((g) => build(g, 0, seen));
  // A shared subset lists only the folders on the way to a shown resource.
  if (allowed) {
    const prune = (nodes: readonly FolderNode[]): FolderNode[] =>
      nodes.filter((n) => n.count > 0).map((n) => ({ ...n, children: prune(n.children) }));
    folders = prune(folders);
  }
  const inFolders = new Set(groups.map((g) => g.id));
  const rootResources = shown.filter((r) => !r.groupId || !inFolders.has(r.groupId));
  return {
    rootResources: resourcesInGroup({ resources: rootResources.map(asRoot) }, null).map((r) =>
      rootResources.find((x) => x.id === r.id)!,
    ),
    folders,
  };
}

const asRoot = (r: WorkspaceResource): WorkspaceResource =>
  r.groupId == null ? r : { ...r, groupId: null };

export interface PaneBadges {
  /** Position labels of the panes showing each resource. */
  readonly labels: ReadonlyMap<string, readonly string[]>;
  /** The resource of the active group's active tab. */
  readonly focusedResourceId: string | undefined;
}

export function paneBadges(config: ResolvedWorkspace): PaneBadges {
  const preset = detectDockPreset(config.dockRoot);
  const labels = new Map<string, string[]>();
  let focusedResourceId: string | undefined;
  listAllGroups(config.dockRoot).forEach((group, index) => {
    const tab = group.tabs.find((t) => t.id === group.activeTabId);
    const resource = tab && resourceForTab(tab, config);
    if (!resource) return;
    labels.set(resource.id, [...(labels.get(resource.id) ?? []), panePositionLabel(preset, index)]);
    if (group.id === config.activeGroupId) focusedResourceId = resource.id;
  });
  return { labels, focusedResourceId };
}

/** Where a resource dropped on a row lands: before it on its upper half, else before the next. */
export function resourceDropPlace(
  rows: readonly WorkspaceResource[],
  rowId: string,
  upperHalf: boolean,
): string | undefined {
  const at = rows.findIndex((r) => r.id === rowId);
  if (at < 0) return undefined;
  return upperHalf ? rows[at]!.id : rows[at + 1]?.id;
}

export interface ShortcutKey {
  readonly key: string;
  readonly code?: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
  readonly repeat: boolean;
  readonly isComposing: boolean;
}

/** Ctrl (or Cmd) with backslash, no Alt or Shift, not repeated, not while composing. */
export function isSidebarShortcut(event: ShortcutKey): boolean {
  return (
    (event.ctrlKey || event.metaKey) &&
    !event.altKey &&
    !event.shiftKey &&
    !event.repeat &&
    !event.isComposing &&
    (event.key === "\\" || event.code === "Backslash")
  );
}

/** "mobile=1" forces the mobile reader, "mobile=0" the desktop; else a window of 640 px or less. */
export function isMobileReader(search: string, width: number): boolean {
  const flag = new URLSearchParams(search).get("mobile");
  if (flag === "1") return true;
  if (flag === "0") return false;
  return width <= 640;
}

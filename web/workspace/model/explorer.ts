// The explorer's plain logic: the folder tree with counts, which pane shows
// which resource, where a dropped resource lands, the sidebar shortcut, the
// mobile-reader switch, and the summary of a workspace the library shows.
import { resourcesInGroup } from "./configEdits";
import { childDocuments } from "./documents";
import { detectDockPreset, listAllGroups } from "./dockTree";
import { resourceForTab } from "./dockConfig";
import { panePositionLabel } from "./labels";
import { isLive } from "./normalise";
import { resolveWorkspace } from "./resolve";
import { isSourceResource, resourceDocumentId, uniqueResources } from "./resources";
import type {
  ResolvedWorkspace,
  ResourceGroup,
  WorkspaceDocument,
  WorkspaceResource,
} from "./types";
import type { Artboard } from "../../core/paper";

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

// ---- library summaries ------------------------------------------------------------------

export type WorkspaceCategory = "pdf" | "boards" | "workspace";

export const LIBRARY_FILTER_LABELS = {
  all: "全部",
  workspace: "工作区",
  boards: "纯画布",
  pdf: "PDF",
} as const;

export interface WorkspaceSummary {
  readonly category: WorkspaceCategory;
  readonly sources: readonly WorkspaceResource[];
  readonly reader: WorkspaceDocument | undefined;
  readonly badge: string;
  readonly paneCount: number;
  readonly artboard: Artboard | undefined;
  readonly relatedDocIds: readonly string[];
  readonly hashes: readonly string[];
  readonly cover: WorkspaceDocument;
}

const hasCover = (doc: WorkspaceDocument) =>
  typeof (doc as { coverDataUrl?: unknown }).coverDataUrl === "string";

export function summariseWorkspaces(
  documents: readonly WorkspaceDocument[],
  restrictToIds?: Iterable<string>,
): Map<string, WorkspaceSummary> {
  const only = restrictToIds ? new Set(restrictToIds) : undefined;
  const out = new Map<string, WorkspaceSummary>();
  for (const root of documents) {
    if (root.parentWorkspaceId || !isLive(root) || (only && !only.has(root.id))) continue;
    const children = childDocuments(root.id, documents).filter(isLive);
    const config = resolveWorkspace(root, documents);
    const resources = uniqueResources(config);
    const sources = resources.filter(isSourceResource);
    const canvases = resources.filter((r) => r.kind === "canvas");
    const folders = (config.groups ?? []).length;
    const related = [root, ...children];
    const legacyPdf =
      root.workspace === undefined &&
      root.kind === "pdf" &&
      sources.length === 1 &&
      !children.length;
    const isPdf = legacyPdf || config.mode === "quick-pdf";
    const reader = isPdf
      ? related.find((d) => sources[0] && d.id === resourceDocumentId(sources[0]))
      : undefined;
    const category: WorkspaceCategory = isPdf
      ? "pdf"
      : sources.length === 0 && canvases.length > 0 && folders === 0
        ? "boards"
        : "workspace";
    const badge = [
      sources.length ? `${sources.length} 资料` : "",
      folders ? `${folders} 分组` : "",
      canvases.length ? `${canvases.length} 画布` : "",
    ]
      .filter(Boolean)
      .join(" · ");
    const hashes = related
      .map((d) => (d as { sourceSha256?: unknown }).sourceSha256)
      .filter((h): h is string => typeof h === "string" && h !== "");
    const rootArtboard = (root as { artboard?: Artboard }).artboard;
    out.set(root.id, {
      category,
      sources,
      reader,
      badge,
      paneCount: listAllGroups(config.dockRoot).length,
      artboard: canvases[0]?.artboard ?? rootArtboard,
      relatedDocIds: related.map((d) => d.id),
      hashes,
      cover: reader ?? related.find(hasCover) ?? root,
    });
  }
  return out;
}

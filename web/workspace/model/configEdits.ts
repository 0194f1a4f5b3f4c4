// Edits of a workspace configuration: resources, explorer folders, quick-PDF
// mode and shared subsets. Each is pure and returns the same configuration
// when it would change nothing.
import { newId } from "../../core/ids";
import {
  closeDockTab,
  createDockGroup,
  findDockTab,
  isValidDockTree,
  listDockTabs,
} from "./dockTree";
import {
  ensureCanvasTab,
  fillPanes,
  panesToDock,
  resourceForTab,
  syncConfigFromDock,
  tabForResource,
} from "./dockConfig";
import { layoutToPreset, paneCountOfLayout } from "./layout";
import {
  PRIMARY_CANVAS_ID_PREFIX,
  PRIMARY_CANVAS_LABEL,
  applyCompanionRule,
  canvasTargetOf,
  isSourceResource,
  newCanvasResource,
  resourceDocumentId,
} from "./resources";
import type {
  DockNode,
  DockTab,
  ResolvedWorkspace,
  ResourceGroup,
  WorkspaceConfig,
  WorkspaceLayout,
  WorkspaceResource,
} from "./types";

const SCRATCH_DOC_PREFIX = "pdf-scratch-doc:";

// ---- resources --------------------------------------------------------------------------

export function addResource<C extends WorkspaceConfig>(config: C, resource: WorkspaceResource): C {
  if (config.resources.some((r) => r.id === resource.id)) return config;
  return { ...config, resources: [...config.resources, resource] };
}

export function renameResource<C extends WorkspaceConfig>(config: C, id: string, name: string): C {
  const label = name.trim();
  const index = config.resources.findIndex((r) => r.id === id);
  if (!label || index < 0 || config.resources[index]!.label === label) return config;
  const resources = config.resources.map((r, i) => (i === index ? { ...r, label } : r));
  return { ...config, resources };
}

/** Closes every tab for which `closes` holds, then derives panes and layout. */
function closeTabsWhere<C extends WorkspaceConfig>(
  config: C,
  tree: DockNode,
  closes: (tab: DockTab) => boolean,
): C {
  let next = tree;
  for (const tab of listDockTabs(tree)) {
    const at = closes(tab) ? findDockTab(next, tab.id) : undefined;
    if (at) next = closeDockTab(next, at.group.id, tab.id);
  }
  return syncConfigFromDock(config, next);
}

function layoutAfterRemoval(layout: WorkspaceLayout, resourceCount: number): WorkspaceLayout {
  if (paneCountOfLayout(layout) <= resourceCount) return layout;
  return resourceCount === 2 ? "split-2" : "single";
}

export function removeResource<C extends WorkspaceConfig>(config: C, id: string): C {
  const removed = config.resources.find((r) => r.id === id);
  if (!removed) return config;
  let resources = config.resources.filter((r) => r.id !== id);
  if (!resources.some(isSourceResource))
    resources = resources.filter((r) => r.kind !== "companion");
  const target = canvasTargetOf(removed);
  const legacy = config.removedLegacyTargets ?? [];
  const removedLegacyTargets =
    target?.startsWith(SCRATCH_DOC_PREFIX) && !legacy.includes(target)
      ? [...legacy, target]
      : undefined;
  const next: C = {
    ...config,
    resources,
    ...(removedLegacyTargets ? { removedLegacyTargets } : {}),
  };
  const removedDoc = isSourceResource(removed) ? resourceDocumentId(removed) : undefined;
  const hasCompanion = resources.some((r) => r.kind === "companion");
  if (isValidDockTree(config.dockRoot)) {
    return closeTabsWhere(
      next,
      config.dockRoot,
      (tab) =>
        (removedDoc !== undefined && tab.docId === removedDoc) ||
        tab.canvasId === id ||
        tab.resourceId === id ||
        (!hasCompanion && tab.kind === "companion-notes"),
    );
  }
  const panes = next.panes
    .filter((p) => p.resourceId !== id)
    .map((p) =>
      p.pinnedPage && p.pinnedPage.docId === removedDoc ? { ...p, pinnedPage: null } : p,
    );
  const layout = layoutAfterRemoval(next.layout, resources.length);
  const filled = fillPanes({ ...next, panes, layout }, paneCountOfLayout(layout));
  const built = panesToDock(filled, layoutToPreset(layout));
  return syncConfigFromDock(built, built.dockRoot);
}

// ---- explorer order and folders ---------------------------------------------------------

const groupOf = (r: WorkspaceResource) => r.groupId ?? null;

/** A folder's resources (null: the root) in their explorer order. */
export function resourcesInGroup(
  config: Pick<WorkspaceConfig, "resources">,
  groupId: string | null,
): WorkspaceResource[] {
  return config.resources
    .map((resource, index) => ({ resource, index }))
    .filter(({ resource }) => groupOf(resource) === groupId)
    .sort((a, b) => {
      const oa = Number.isFinite(a.resource.order) ? a.resource.order! : a.index;
      const ob = Number.isFinite(b.resource.order) ? b.resource.order! : b.index;
      return oa - ob || a.index - b.index;
    })
    .map(({ resource }) => resource);
}

/** Gives the listed resources their index as order and the folder as group. */
function placeInGroup<C extends WorkspaceConfig>(
  config: C,
  ordered: readonly WorkspaceResource[],
  groupId: string | null,
): C {
  const placed = new Map<string, WorkspaceResource>();
  ordered.forEach((r, order) => {
    const keepAbsent = groupId === null && r.groupId === undefined;
    const same = r.order === order && (keepAbsent || r.groupId === groupId);
    placed.set(r.id, same ? r : { ...r, order, ...(keepAbsent ? {} : { groupId }) });
  });
  const resources = config.resources.map((r) => placed.get(r.id) ?? r);
  return resources.every((r, i) => r === config.resources[i]) ? config : { ...config, resources };
}

const groupExists = (config: WorkspaceConfig, id: string | null) =>
  id === null || (config.groups ?? []).some((g) => g.id === id);

export function moveResource<C extends WorkspaceConfig>(
  config: C,
  id: string,
  groupId: string | null,
  beforeResourceId?: string,
): C {
  const moving = config.resources.find((r) => r.id === id);
  if (!moving || beforeResourceId === id || !groupExists(config, groupId)) return config;
  const list = resourcesInGroup(config, groupId).filter((r) => r.id !== id);
  const at = beforeResourceId === undefined ? -1 : list.findIndex((r) => r.id === beforeResourceId);
  list.splice(at < 0 ? list.length : at, 0, moving);
  return placeInGroup(config, list, groupId);
}

/** A new folder record: one more than the largest order, 0 for the first. */
export function newGroup(
  config: Pick<WorkspaceConfig, "groups">,
  name: string,
  parentId: string | null = null,
  id: string = newId(),
): ResourceGroup {
  const orders = (config.groups ?? []).map((g) => g.order).filter(Number.isFinite);
  return {
    id,
    name: name.trim(),
    order: orders.length ? Math.max(...orders) + 1 : 0,
    ...(parentId !== null ? { parentId } : {}),
  };
}

export function addGroup<C extends WorkspaceConfig>(config: C, group: ResourceGroup): C {
  const name = group.name.trim();
  const groups = config.groups ?? [];
  if (!name || groups.some((g) => g.id === group.id)) return config;
  if (group.parentId !== undefined && !groupExists(config, group.parentId)) return config;
  return { ...config, groups: [...groups, { ...group, name }] };
}

function withGroup<C extends WorkspaceConfig>(
  config: C,
  id: string,
  change: (group: ResourceGroup) => ResourceGroup,
): C {
  const groups = config.groups ?? [];
  const index = groups.findIndex((g) => g.id === id);
  if (index < 0) return config;
  const next = change(groups[index]!);
  if (next === groups[index]) return config;
  return { ...config, groups: groups.map((g, i) => (i === index ? next : g)) };
}

function setParent(group: ResourceGroup, parentId: string | null): ResourceGroup {
  const { parentId: _old, ...rest } = group;
  return parentId === null ? rest : { ...rest, parentId };
}

export function moveGroup<C extends WorkspaceConfig>(
  config: C,
  id: string,
  parentId: string | null,
): C {
  const groups = config.groups ?? [];
  const group = groups.find((g) => g.id === id);
  if (!group || (group.parentId ?? null) === parentId) return config;
  const byId = new Map(groups.map((g) => [g.id, g]));
  const seen = new Set<string>();
  for (let at = parentId; at !== null;) {
    const up = byId.get(at);
    if (at === id || !up || seen.has(at)) return config;
    seen.add(at);
    at = up.parentId ?? null;
  }
  return withGroup(config, id, (g) => setParent(g, parentId));
}

export function renameGroup<C extends WorkspaceConfig>(config: C, id: string, name: string): C {
  const trimmed = name.trim();
  if (!trimmed) return config;
  return withGroup(config, id, (g) => (g.name === trimmed ? g : { ...g, name: trimmed }));
}

export function toggleGroupCollapsed<C extends WorkspaceConfig>(config: C, id: string): C {
  return withGroup(config, id, (g) => ({ ...g, collapsed: !g.collapsed }));
}

/** Removes a folder: its sub-folders and resources move up to its parent. */
export function deleteGroup<C extends WorkspaceConfig>(config: C, id: string): C {
  const groups = config.groups ?? [];
  const group = groups.find((g) => g.id === id);
  if (!group) return config;
  const parent = group.parentId ?? null;
  const kept = groups
    .filter((g) => g.id !== id)
    .map((g) => (g.parentId === id ? setParent(g, parent) : g));
  const ordered = [...resourcesInGroup(config, parent), ...resourcesInGroup(config, id)];
  return placeInGroup({ ...config, groups: kept }, ordered, parent);
}

// ---- quick PDF --------------------------------------------------------------------------

/** A configuration that shows one PDF alone. */
export function quickPdfConfig<C extends WorkspaceConfig>(
  pdfResource: WorkspaceResource,
  config: C,
) {
  const { groups: _groups, ...rest } = config;
  const base = { ...rest, mode: "quick-pdf" as const, resources: [pdfResource] };
  const group = createDockGroup(config.activeGroupId ?? config.focusedPaneId, [
    tabForResource(pdfResource, base),
  ]);
  return syncConfigFromDock(base, group, group.id);
}

/** Leaves quick-PDF mode: adds the primary canvas (in the background) and the companion. */
export function leaveQuickPdf<C extends ResolvedWorkspace>(
  config: C,
  workspaceId: string,
  now: number = Date.now(),
): C {
  if (config.mode !== "quick-pdf") return config;
  const canvas = newCanvasResource(
    workspaceId,
    PRIMARY_CANVAS_LABEL,
    now,
    PRIMARY_CANVAS_ID_PREFIX + workspaceId,
  );
  const withCanvas = addResource({ ...config, mode: "workspace" as const }, canvas);
  const next = applyCompanionRule(withCanvas, workspaceId, now);
  const shown = next.resources.find((r) => r.id === canvas.id)!;
  return syncConfigFromDock(next, ensureCanvasTab(next.dockRoot, shown, next));
}

// ---- shared subsets ---------------------------------------------------------------------

/** Only the allowed resources (by id or document), with the tabs that still have theirs. */
export function restrictWorkspace<C extends ResolvedWorkspace>(
  config: C,
  allowedIds?: ReadonlySet<string> | null,
): C {
  if (!allowedIds) return config;
  const allowed = (id: string | undefined) => id !== undefined && allowedIds.has(id);
  const resources = config.resources.filter(
    (r) => allowed(r.id) || allowed(r.docId) || allowed(r.documentId),
  );
  if (resources.length === config.resources.length) return config;
  const next = { ...config, resources };
  const keptDocs = new Set(resources.filter(isSourceResource).map(resourceDocumentId));
  return closeTabsWhere(
    next,
    config.dockRoot,
    (tab) =>
      resourceForTab(tab, next) === undefined ||
      (tab.kind === "companion-notes" && (tab.docId === undefined || !keptDocs.has(tab.docId))),
  );
}

// ---- merging before a write -------------------------------------------------------------

export interface StoredWorkspaceDocument {
  readonly kind: string;
  readonly workspace?: unknown;
}

/**
 * What a document update keeps of the stored workspace: the detached root
 * source, and the folders (with their resources) that a writer without
 * folders left out.
 */
export function mergeStoredWorkspace<D extends StoredWorkspaceDocument>(
  newDoc: D,
  storedDoc: StoredWorkspaceDocument | undefined,
): D {
  const next = newDoc.workspace as WorkspaceConfig | undefined;
  const stored = storedDoc?.workspace as WorkspaceConfig | undefined;
  if (!next || typeof next !== "object" || !stored || typeof stored !== "object") return newDoc;
  let merged = next;
  if (
    stored.legacyRootSourceDetached === true &&
    newDoc.kind === "board" &&
    merged.legacyRootSourceDetached === undefined
  ) {
    merged = {
      ...merged,
      legacyRootSourceDetached: true,
      ...(stored.detachedSourceSha256 !== undefined
        ? { detachedSourceSha256: stored.detachedSourceSha256 }
        : {}),
    };
  }
  if (merged.groups === undefined && Array.isArray(stored.groups) && stored.groups.length > 0) {
    const storedResources = Array.isArray(stored.resources) ? stored.resources : [];
    const ids = new Set(storedResources.map((r) => r.id));
    const newResources = Array.isArray(merged.resources) ? merged.resources : [];
    merged = {
      ...merged,
      groups: stored.groups,
      resources: [...storedResources, ...newResources.filter((r) => !ids.has(r.id))],
    };
  }
  return merged === next ? newDoc : { ...newDoc, workspace: merged };
}

// Older versions gave each PDF/DOCX one document-wide scratch surface
// "pdf-scratch-doc:<docId>", shown by a companion pane or tab with scope
// "doc". Such a surface that still holds content becomes an ordinary canvas.
import { documentIdOfTarget, scratchDocTarget, workspaceCanvasTarget } from "../../core/targetId";
import { isValidDockTree, listAllGroups, uniqueDockId } from "./dockTree";
import { tabForResource } from "./dockConfig";
import { isLive } from "./normalise";
import {
  PRIMARY_CANVAS_ID_PREFIX,
  PRIMARY_CANVAS_LABEL,
  canvasTargetOf,
  labelFromTitle,
  primaryCanvasOf,
} from "./resources";
import type {
  DockGroup,
  DockNode,
  DockTab,
  WorkspaceConfig,
  WorkspaceDocument,
  WorkspacePane,
  WorkspaceResource,
} from "./types";

const OLD_PRIMARY_LABEL = "专题画布";
const LEGACY_CANVAS_ID_PREFIX = "legacy-canvas:";
const LABEL_SEPARATOR = " · ";
const SCRATCH_DOC_PREFIX = "pdf-scratch-doc:";

interface LegacyScan {
  readonly resources: readonly WorkspaceResource[];
  readonly canvasesToOpen: readonly string[];
  readonly primary: WorkspaceResource | undefined;
  readonly requested: ReadonlySet<string>;
  readonly legacyDocs: readonly string[];
}

function paneDocument(
  pane: WorkspacePane,
  config: WorkspaceConfig,
  resources: readonly WorkspaceResource[],
  rootId: string,
): string {
  if (pane.companionDocId !== undefined) return pane.companionDocId;
  const canvas = resources.find((r) => r.id === pane.activeCanvasResourceId);
  const target = canvasTargetOf(canvas);
  if (target?.startsWith(SCRATCH_DOC_PREFIX)) return documentIdOfTarget(target);
  return pane.pinnedPage?.docId ?? config.focusedDocId ?? rootId;
}

function docTabs(config: WorkspaceConfig): DockTab[] {
  if (!isValidDockTree(config.dockRoot)) return [];
  return listAllGroups(config.dockRoot)
    .flatMap((g) => g.tabs)
    .filter((t) => t.kind === "companion-notes" && t.scope === "doc");
}

/** Steps shared by the migration and the lookup of surfaces to probe. */
function scan(
  config: WorkspaceConfig,
  root: WorkspaceDocument,
  children: readonly WorkspaceDocument[],
): LegacyScan {
  const canvasesToOpen: string[] = [];
  const resources = config.resources.map((r) => {
    if (r.kind !== "canvas") return r;
    if (
      r.id === PRIMARY_CANVAS_ID_PREFIX + root.id &&
      r.targetId === scratchDocTarget(root.id) &&
      r.label === OLD_PRIMARY_LABEL
    ) {
      canvasesToOpen.push(r.id);
      return { ...r, label: PRIMARY_CANVAS_LABEL };
    }
    return r.label.trim() === "" ? { ...r, label: PRIMARY_CANVAS_LABEL } : r;
  });
  const primary = primaryCanvasOf(resources, root.id);
  const requested = new Set<string>();
  for (const pane of config.panes) {
    if (pane.companionScope === "doc")
      requested.add(paneDocument(pane, config, resources, root.id));
  }
  for (const tab of docTabs(config)) requested.add(tab.docId ?? config.focusedDocId ?? root.id);
  const removedOwners = new Set((config.removedLegacyTargets ?? []).map(documentIdOfTarget));
  const candidates = [root.id, ...children.filter(isLive).map((c) => c.id), ...requested];
  const legacyDocs = [...new Set(candidates)].filter((d) => !removedOwners.has(d));
  return { resources, canvasesToOpen, primary, requested, legacyDocs };
}

const drawsOn = (resources: readonly WorkspaceResource[], target: string) =>
  resources.some((r) => canvasTargetOf(r) === target);

function primaryMayTakeOver(
  primary: WorkspaceResource | undefined,
  requested: ReadonlySet<string>,
): primary is WorkspaceResource {
  if (!primary || primary.legacyTargetId !== undefined) return false;
  const own = primary.targetId;
  return own === undefined || ![...requested].some((d) => own === scratchDocTarget(d));
}

export interface LegacyMigration {
  readonly config: WorkspaceConfig;
  /** Canvases that should get a tab (in the background) so that their content is seen. */
  readonly canvasesToOpen: readonly WorkspaceResource[];
}

function legacyCanvasLabel(
  resources: readonly WorkspaceResource[],
  doc: WorkspaceDocument | undefined,
  docId: string,
) {
  if (!resources.some((r) => r.kind === "canvas" && r.label === PRIMARY_CANVAS_LABEL)) {
    return PRIMARY_CANVAS_LABEL;
  }
  const name = (doc?.title !== undefined && labelFromTitle(doc.title)) || docId;
  return PRIMARY_CANVAS_LABEL + LABEL_SEPARATOR + name;
}

/** Rewrites one group's legacy document tabs into canvas tabs. */
function migrateGroup(
  group: DockGroup,
  canvasFor: (docId: string | undefined) => WorkspaceResource | undefined,
  config: WorkspaceConfig,
): DockGroup {
  let activeTabId = group.activeTabId;
  const tabs: DockTab[] = [];
  for (const tab of group.tabs) {
    if (tab.kind !== "companion-notes") {
      tabs.push(tab);
      continue;
    }
    if (tab.scope !== "doc") {
      tabs.push(tab.scope === "page" ? tab : { ...tab, scope: "page" });
      continue;
    }
    const canvas = canvasFor(tab.docId);
    const existing =
      canvas &&
      [...group.tabs, ...tabs].find((t) => t.kind === "canvas" && t.canvasId === canvas.id);
    if (canvas && !existing) {
      tabs.push({ ...tabForResource(canvas, config), id: tab.id });
    } else if (existing && activeTabId === tab.id) {
      activeTabId = existing.id;
    }
  }
  const same = tabs.length === group.tabs.length && tabs.every((t, i) => t === group.tabs[i]);
  return same && activeTabId === group.activeTabId ? group : { ...group, tabs, activeTabId };
}

function migrateTree(
  node: DockNode,
  canvasFor: (docId: string | undefined) => WorkspaceResource | undefined,
  config: WorkspaceConfig,
): DockNode {
  if (node.type === "group") return migrateGroup(node, canvasFor, config);
  const children = node.children.map((c) => migrateTree(c, canvasFor, config));
  return children.every((c, i) => c === node.children[i]) ? node : { ...node, children };
}

export function migrateLegacyScratchCanvases(
  config: WorkspaceConfig,
  root: WorkspaceDocument,
  children: readonly WorkspaceDocument[],
  existingTargets?: ReadonlySet<string>,
): LegacyMigration {
  const found = scan(config, root, children);
  const resources = [...found.resources];
  const toOpen = new Set(found.canvasesToOpen);
  let primary = found.primary;
  const docs = new Map([root, ...children].map((d) => [d.id, d]));
  for (const d of found.legacyDocs) {
    const target = scratchDocTarget(d);
    if (drawsOn(resources, target)) continue;
    const known = existingTargets?.has(target);
    if (!(known === true || (known === undefined && found.requested.has(d)))) continue;
    if (
      known === true &&
      primaryMayTakeOver(primary, found.requested) &&
      !(primary.targetId !== undefined && existingTargets?.has(primary.targetId))
    ) {
      const index = resources.indexOf(primary);
      primary = { ...primary, legacyTargetId: target };
      resources[index] = primary;
      toOpen.add(primary.id);
      continue;
    }
    const taken = new Set(resources.map((r) => r.id));
    const id = uniqueDockId(LEGACY_CANVAS_ID_PREFIX + d, taken);
    const doc = docs.get(d);
    resources.push({
      id,
      kind: "canvas",
      targetId: workspaceCanvasTarget(root.id, id),
      legacyTargetId: target,
      label: legacyCanvasLabel(resources, doc, d),
      sourceType: "canvas",
      createdAt: doc?.createdAt ?? root.createdAt ?? 0,
    });
    toOpen.add(id);
  }

  const canvasFor = (docId: string | undefined) =>
    (docId !== undefined
      ? resources.find((r) => canvasTargetOf(r) === scratchDocTarget(docId))
      : undefined) ?? primary;
  const panes = config.panes.map((pane) => {
    if (pane.companionScope !== "doc") return pane;
    const canvas = canvasFor(paneDocument(pane, config, resources, root.id));
    return canvas
      ? { paneId: pane.paneId, resourceId: canvas.id }
      : { ...pane, companionScope: "page" as const };
  });
  const withResources: WorkspaceConfig = {
    ...config,
    resources:
      resources.every((r, i) => r === config.resources[i]) &&
      resources.length === config.resources.length
        ? config.resources
        : resources,
    panes: panes.every((p, i) => p === config.panes[i]) ? config.panes : panes,
  };
  const tree = isValidDockTree(config.dockRoot)
    ? migrateTree(config.dockRoot, canvasFor, withResources)
    : undefined;
  const next: WorkspaceConfig =
    tree && tree !== config.dockRoot ? { ...withResources, dockRoot: tree } : withResources;
  const unchanged =
    next.resources === config.resources &&
    next.panes === config.panes &&
    next.dockRoot === config.dockRoot;
  return {
    config: unchanged ? config : next,
    canvasesToOpen: [...toOpen]
      .map((id) => next.resources.find((r) => r.id === id))
      .filter((r): r is WorkspaceResource => r !== undefined),
  };
}

/**
 * The legacy surfaces worth probing for content: those of legacy documents
 * without a canvas, and the primary canvas's own surface when it may take one over.
 */
export function findLegacyScratchTargets(
  config: WorkspaceConfig,
  root: WorkspaceDocument,
  children: readonly WorkspaceDocument[],
): { legacyTargets: string[]; primaryTarget: string | undefined } {
  const found = scan(config, root, children);
  const legacyTargets = found.legacyDocs
    .map(scratchDocTarget)
    .filter((t) => !drawsOn(found.resources, t));
  const primaryTarget = primaryMayTakeOver(found.primary, found.requested)
    ? found.primary.targetId
    : undefined;
  return { legacyTargets, primaryTarget };
}

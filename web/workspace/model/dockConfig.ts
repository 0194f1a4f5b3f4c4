// Between the dock tree and the configuration: the tab of a resource and the
// resource of a tab, the panes, layout and ratios derived from a tree, and the
// tree built from stored panes.
import { jsonEqual, keepIfEqual } from "./jsonEqual";
import {
  addDockTab,
  activateDockTab,
  buildPresetTree,
  createDockGroup,
  detectDockPreset,
  findDockGroup,
  followCompanionDocument,
  isSameTabTarget,
  listAllGroups,
  listDockTabs,
  normaliseDockSizes,
  splitIdGenerator,
  uniqueDockId,
} from "./dockTree";
import { PRESET_GROUP_COUNT, layoutToPreset, presetToLayout } from "./layout";
import { COMPANION_ID_PREFIX, isSourceResource, resourceDocumentId } from "./resources";
import type {
  DockDirection,
  DockGroup,
  DockNode,
  DockPreset,
  DockTab,
  LayoutRatios,
  WorkspaceConfig,
  WorkspaceLayout,
  WorkspacePane,
  WorkspaceResource,
} from "./types";

const PERCENT = 100;
const PANE_ID_BASE = "p";

const isSourceTab = (tab: DockTab | undefined) => tab?.kind === "pdf" || tab?.kind === "docx";

function activeTabOf(group: DockGroup | undefined): DockTab | undefined {
  return group?.tabs.find((t) => t.id === group.activeTabId);
}

/** The document companion notes follow when nothing names one. */
function defaultCompanionDocument(config: WorkspaceConfig): string | undefined {
  const sources = config.resources.filter(isSourceResource);
  const focused = sources.find((r) => resourceDocumentId(r) === config.focusedDocId);
  const pick = focused ?? sources[0];
  return pick && resourceDocumentId(pick);
}

export function tabForResource(
  resource: WorkspaceResource,
  config: WorkspaceConfig,
  companionDocId?: string,
): DockTab {
  switch (resource.kind) {
    case "video":
    case "image":
    case "web":
    case "blockdoc":
      return {
        id: resource.id,
        kind: resource.kind,
        resourceId: resource.id,
        title: resource.label,
      };
    case "pdf":
    case "docx":
      return {
        id: resource.id,
        kind: resource.kind,
        docId: resourceDocumentId(resource),
        title: resource.label,
      };
    case "companion": {
      const docId = companionDocId ?? resource.docId ?? defaultCompanionDocument(config);
      return {
        id: docId !== undefined ? COMPANION_ID_PREFIX + docId : resource.id,
        kind: "companion-notes",
        ...(docId !== undefined ? { docId } : {}),
        followMode: "follow",
        scope: "page",
      };
    }
    case "canvas":
      return { id: resource.id, kind: "canvas", canvasId: resource.id, title: resource.label };
  }
}

export function resourceForTab(
  tab: DockTab,
  config: Pick<WorkspaceConfig, "resources">,
): WorkspaceResource | undefined {
  const resources = config.resources;
  if (tab.resourceId !== undefined) {
    return resources.find((r) => r.id === tab.resourceId && r.kind === tab.kind);
  }
  if (tab.kind === "canvas")
    return resources.find((r) => r.kind === "canvas" && r.id === tab.canvasId);
  if (tab.kind === "companion-notes") return resources.find((r) => r.kind === "companion");
  return resources.find((r) => r.kind === tab.kind && resourceDocumentId(r) === tab.docId);
}

/** Opens a canvas's tab in the background of the active group, unless some tab shows it. */
export function ensureCanvasTab(
  tree: DockNode,
  canvas: WorkspaceResource,
  config: Pick<WorkspaceConfig, "activeGroupId" | "focusedPaneId">,
): DockNode {
  if (listDockTabs(tree).some((t) => t.kind === "canvas" && t.canvasId === canvas.id)) return tree;
  const group =
    findDockGroup(tree, config.activeGroupId) ??
    findDockGroup(tree, config.focusedPaneId) ??
    listAllGroups(tree)[0];
  if (!group) return tree;
  const added = addDockTab(tree, group.id, {
    id: canvas.id,
    kind: "canvas",
    canvasId: canvas.id,
    title: canvas.label,
  });
  return group.activeTabId === null ? added : activateDockTab(added, group.id, group.activeTabId);
}

function layoutOf(preset: DockPreset | undefined, groupCount: number): WorkspaceLayout {
  if (preset) return presetToLayout(preset);
  return groupCount <= 1 ? "single" : groupCount === 2 ? "split-2" : "split-3-col";
}

function focusedDocumentOf(
  groups: readonly DockGroup[],
  active: DockGroup | undefined,
  previous: string | null,
): string | undefined {
  const shown = activeTabOf(active);
  if (isSourceTab(shown) && shown!.docId !== undefined) return shown!.docId;
  const docs = groups
    .map(activeTabOf)
    .filter((t) => isSourceTab(t) && t!.docId !== undefined)
    .map((t) => t!.docId!);
  if (previous !== null && docs.includes(previous)) return previous;
  return docs[0];
}

function paneOfGroup(group: DockGroup, config: WorkspaceConfig): WorkspacePane | undefined {
  const tab = activeTabOf(group);
  const resource = tab && resourceForTab(tab, config);
  if (!tab || !resource) return undefined;
  if (tab.kind !== "companion-notes") return { paneId: group.id, resourceId: resource.id };
  const pinned =
    tab.followMode === "pinned" && tab.docId !== undefined && tab.pinnedPage !== undefined;
  return {
    paneId: group.id,
    resourceId: resource.id,
    ...(tab.docId !== undefined ? { companionDocId: tab.docId } : {}),
    companionScope: "page",
    pinnedPage: pinned
      ? {
          docId: tab.docId!,
          pageId: tab.pinnedPage!,
          pageNumber: tab.pinnedPageNumber ?? tab.pinnedPage!,
        }
      : null,
    companionMode: "page",
  };
}

function ratiosOf(
  tree: DockNode,
  preset: DockPreset | undefined,
  ratios: LayoutRatios,
): LayoutRatios {
  if (tree.type !== "split") return ratios;
  const fraction = (s: number) => s / PERCENT;
  if (preset === "split-2" && tree.sizes.length === 2) {
    return { ...ratios, "split-2": tree.sizes.map(fraction) };
  }
  if (preset === "cols-3" && tree.sizes.length === 3) {
    return { ...ratios, "split-3-col": tree.sizes.map(fraction) };
  }
  const left = tree.children[0];
  if (preset === "t-3" && left?.type === "split") {
    return {
      ...ratios,
      "split-3-t": { leftWidth: fraction(tree.sizes[0]!), leftTopHeight: fraction(left.sizes[0]!) },
    };
  }
  return ratios;
}

/**
 * The configuration that goes with a dock tree: active group, preset, layout,
 * ratios, panes and the focused document (companion tabs follow it).
 */
export function syncConfigFromDock<C extends WorkspaceConfig>(
  config: C,
  tree: DockNode,
  activeGroupId?: string,
  preset?: DockPreset,
): C & { dockRoot: DockNode; activeGroupId: string } {
  const groups = listAllGroups(tree);
  const active = groups.find((g) => g.id === (activeGroupId ?? config.activeGroupId)) ?? groups[0]!;
  const dockPreset = preset ?? detectDockPreset(tree);
  const layout = layoutOf(dockPreset, groups.length);
  const focused = focusedDocumentOf(groups, active, config.focusedDocId);
  const followed = focused !== undefined ? followCompanionDocument(tree, focused) : tree;
  const followedGroups = followed === tree ? groups : listAllGroups(followed);
  const panes = followedGroups
    .map((g) => paneOfGroup(g, config))
    .filter((p): p is WorkspacePane => p !== undefined);
  const sources = config.resources.filter(isSourceResource);
  const wanted = focused ?? activeTabOf(active)?.docId ?? config.focusedDocId;
  const focusedDocId = sources.some((r) => resourceDocumentId(r) === wanted)
    ? wanted!
    : sources[0]
      ? resourceDocumentId(sources[0])
      : null;
  const { dockPreset: _old, ...rest } = config;
  const next = {
    ...rest,
    dockRoot: followed,
    activeGroupId: active.id,
    ...(dockPreset ? { dockPreset } : {}),
    layout,
    ratios: keepIfEqual(config.ratios, ratiosOf(followed, dockPreset, config.ratios)),
    panes: jsonEqual(panes, config.panes) ? config.panes : panes,
    focusedPaneId: active.id,
    focusedDocId,
  } as unknown as C & { dockRoot: DockNode; activeGroupId: string };
  return jsonEqual(next, config) ? (config as typeof next) : next;
}

/** The tabs a stored pane opens: its resource's, and for a companion pane also its canvas. */
export function tabsForPane(pane: WorkspacePane, config: WorkspaceConfig): DockTab[] {
  const resource = config.resources.find((r) => r.id === pane.resourceId);
  if (!resource) return [];
  const pin = pane.pinnedPage ?? undefined;
  let main = tabForResource(resource, config, pin?.docId ?? pane.companionDocId);
  if (resource.kind !== "companion") return [main];
  if (pin) {
    main = {
      ...main,
      followMode: "pinned",
      pinnedPage: pin.pageId,
      pinnedPageNumber: pin.pageNumber,
    };
  }
  const canvases = config.resources.filter((r) => r.kind === "canvas");
  const canvas =
    canvases.find((r) => r.id === pane.activeCanvasResourceId) ??
    (pane.companionMode === "canvas" ? canvases[0] : undefined);
  if (!canvas) return [main];
  const canvasTab = tabForResource(canvas, config);
  return pane.companionMode === "canvas" ? [canvasTab, main] : [main, canvasTab];
}

function withUniqueIds(tabs: readonly DockTab[], taken: Set<string>): DockTab[] {
  return tabs.map((tab) => {
    const id = uniqueDockId(tab.id, taken);
    taken.add(id);
    return id === tab.id ? tab : { ...tab, id };
  });
}

function mergeInto(tabs: DockTab[], extra: DockTab, taken: Set<string>): void {
  const index = tabs.findIndex((t) => isSameTabTarget(t, extra));
  if (index < 0) {
    tabs.push(...withUniqueIds([extra], taken));
    return;
  }
  const existing = tabs[index]!;
  if (
    extra.kind === "companion-notes" &&
    existing.kind === "companion-notes" &&
    extra.followMode === "pinned"
  ) {
    tabs[index] = {
      ...existing,
      followMode: "pinned",
      ...(extra.pinnedPage !== undefined ? { pinnedPage: extra.pinnedPage } : {}),
      ...(extra.pinnedPageNumber !== undefined ? { pinnedPageNumber: extra.pinnedPageNumber } : {}),
    };
  }
}

function presetSizes(preset: DockPreset, ratios: LayoutRatios) {
  const { leftWidth, leftTopHeight } = ratios["split-3-t"];
  switch (preset) {
    case "split-2":
      return { root: normaliseDockSizes(ratios["split-2"], 2) };
    case "cols-3":
      return { root: normaliseDockSizes(ratios["split-3-col"], 3) };
    case "t-3":
      return {
        root: normaliseDockSizes([leftWidth, 1 - leftWidth], 2),
        left: normaliseDockSizes([leftTopHeight, 1 - leftTopHeight], 2),
      };
    default:
      return {};
  }
}

/** Builds the dock tree of a configuration that has only stored panes. */
export function panesToDock<C extends WorkspaceConfig>(
  config: C,
  preset: DockPreset = layoutToPreset(config.layout),
  direction: DockDirection = "horizontal",
  mergeExtraPanes = true,
): C & { dockRoot: DockNode; activeGroupId: string; dockPreset: DockPreset } {
  const count = PRESET_GROUP_COUNT[preset];
  const paneIds = new Set(config.panes.map((p) => p.paneId));
  const nodeIds = new Set<string>();
  const takenTabs = new Set<string>();
  const groups: DockGroup[] = [];
  for (let i = 0; i < count; i++) {
    const pane = config.panes[i];
    let id = pane?.paneId ?? uniqueDockId(PANE_ID_BASE + i, new Set([...paneIds, ...nodeIds]));
    id = uniqueDockId(id, nodeIds);
    nodeIds.add(id);
    const tabs = pane ? withUniqueIds(tabsForPane(pane, config), takenTabs) : [];
    groups.push(createDockGroup(id, tabs));
  }
  if (mergeExtraPanes && config.panes.length > count) {
    const last = groups[count - 1]!;
    const tabs = [...last.tabs];
    for (const pane of config.panes.slice(count)) {
      for (const extra of tabsForPane(pane, config)) mergeInto(tabs, extra, takenTabs);
    }
    groups[count - 1] = createDockGroup(last.id, tabs, last.activeTabId ?? tabs[0]?.id ?? null);
  }
  const dockRoot = buildPresetTree(
    groups,
    preset,
    splitIdGenerator(nodeIds),
    direction,
    presetSizes(preset, config.ratios),
  );
  const active = groups.find((g) => g.id === config.focusedPaneId) ?? groups[0]!;
  return { ...config, dockRoot, activeGroupId: active.id, dockPreset: preset };
}

/**
 * Gives a configuration without a dock tree at least `count` panes, showing
 * resources no pane shows yet, in explorer order. No resource is created.
 */
export function fillPanes<C extends WorkspaceConfig>(config: C, count: number): C {
  if (config.panes.length >= count) return config;
  const shown = new Set(config.panes.map((p) => p.resourceId));
  const free = config.resources.filter((r) => !shown.has(r.id) && r.kind !== "companion");
  const taken = new Set(config.panes.map((p) => p.paneId));
  const panes = [...config.panes];
  for (let i = panes.length; i < count && free.length > 0; i++) {
    const paneId = uniqueDockId(PANE_ID_BASE + i, taken);
    taken.add(paneId);
    panes.push({ paneId, resourceId: free.shift()!.id });
  }
  return panes.length === config.panes.length ? config : { ...config, panes };
}

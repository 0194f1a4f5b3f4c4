// The dock tree: splits that divide the area in percentages and tab groups at
// the leaves. Every operation is pure and keeps identity: untouched nodes and
// tabs come back as the same objects, and an operation that changes nothing
// returns the input tree.
import { isNonEmptyString, isRecord, isSafeInteger, optional } from "../../core/guards";
import { PRESET_GROUP_COUNT } from "./layout";
import { jsonEqual, omitKeys } from "./jsonEqual";
import {
  DOCK_PRESETS,
  type DockDirection,
  type DockGroup,
  type DockNode,
  type DockPreset,
  type DockSplit,
  type DockTab,
  type DockZone,
} from "./types";

/** No child of a split gets less than this share (or 100 / n when smaller). */
export const MIN_SPLIT_PERCENT = 12;
const SIZE_TOLERANCE = 1e-9;
const FULL = 100;
/** Deeper trees are refused by the validator, so walking one never exhausts the stack. */
const MAX_DOCK_DEPTH = 64;
const GROUP_ID_BASE = "dock-group";
const SPLIT_ID_BASE = "dock-split";
const EDGE_SPLIT_SIZES: readonly number[] = [50, 50];

const minShare = (n: number) => Math.min(MIN_SPLIT_PERCENT, FULL / n);

// ---- ids --------------------------------------------------------------------------------

/** The base, else the base with "-2", "-3" ... appended, whichever is not taken. */
export function uniqueDockId(base: string, taken: ReadonlySet<string>): string {
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) {
    const id = `${base}-${n}`;
    if (!taken.has(id)) return id;
  }
}

function nodeIds(tree: DockNode | null, into = new Set<string>()): Set<string> {
  if (!tree) return into;
  into.add(tree.id);
  if (tree.type === "split") for (const child of tree.children) nodeIds(child, into);
  return into;
}

function tabIds(tree: DockNode | null): Set<string> {
  return new Set(listDockTabs(tree).map((tab) => tab.id));
}

// ---- queries ----------------------------------------------------------------------------

export function listAllGroups(tree: DockNode | null | undefined): DockGroup[] {
  const out: DockGroup[] = [];
  const walk = (node: DockNode) => {
    if (node.type === "group") out.push(node);
    else for (const child of node.children) walk(child);
  };
  if (tree) walk(tree);
  return out;
}

export function listDockTabs(tree: DockNode | null | undefined): DockTab[] {
  return listAllGroups(tree).flatMap((group) => group.tabs);
}

export function findDockGroup(
  tree: DockNode | null | undefined,
  id: string | null | undefined,
): DockGroup | undefined {
  if (id == null) return undefined;
  return listAllGroups(tree).find((group) => group.id === id);
}

export function findDockTab(
  tree: DockNode | null | undefined,
  tabId: string,
): { group: DockGroup; tab: DockTab; index: number } | undefined {
  for (const group of listAllGroups(tree)) {
    const index = group.tabs.findIndex((tab) => tab.id === tabId);
    if (index >= 0) return { group, tab: group.tabs[index]!, index };
  }
  return undefined;
}

function findSplit(tree: DockNode, id: string): DockSplit | undefined {
  if (tree.type === "group") return undefined;
  if (tree.id === id) return tree;
  for (const child of tree.children) {
    const found = findSplit(child, id);
    if (found) return found;
  }
  return undefined;
}

const isGroup = (node: DockNode | undefined): node is DockGroup => node?.type === "group";
const isSplitOfGroups = (node: DockNode | undefined, direction: DockDirection, n: number) =>
  node?.type === "split" &&
  node.direction === direction &&
  node.children.length === n &&
  node.children.every(isGroup);

export function detectDockPreset(tree: DockNode | null | undefined): DockPreset | undefined {
  if (!tree) return undefined;
  if (tree.type === "group") return "single";
  const [first, second] = tree.children;
  if (tree.children.every(isGroup)) {
    if (tree.children.length === 2) return "split-2";
    if (tree.children.length === 3 && tree.direction === "horizontal") return "cols-3";
    return undefined;
  }
  if (tree.direction !== "horizontal" || tree.children.length !== 2) return undefined;
  if (!isSplitOfGroups(first, "vertical", 2)) return undefined;
  if (isSplitOfGroups(second, "vertical", 2)) return "grid-2x2";
  return isGroup(second) ? "t-3" : undefined;
}

// ---- validation and repair --------------------------------------------------------------

const RESOURCE_TAB_KINDS = new Set(["video", "image", "web", "blockdoc"]);
const DOCUMENT_TAB_KINDS = new Set(["pdf", "docx", "companion-notes", "canvas"]);
const isPositiveSafeInteger = (v: unknown) => isSafeInteger(v) && v > 0;
const isString = (v: unknown) => typeof v === "string";

function isValidTab(value: unknown, seen: Set<string>): boolean {
  if (!isRecord(value) || !isNonEmptyString(value.id) || seen.has(value.id)) return false;
  seen.add(value.id);
  const kind = value.kind;
  const kindOk =
    typeof kind === "string" &&
    (DOCUMENT_TAB_KINDS.has(kind) ||
      (RESOURCE_TAB_KINDS.has(kind) && isNonEmptyString(value.resourceId)));
  return (
    kindOk &&
    optional(value.resourceId, isString) &&
    optional(value.docId, isString) &&
    optional(value.canvasId, isString) &&
    optional(value.title, isString) &&
    optional(value.followMode, (m) => m === "follow" || m === "pinned") &&
    optional(value.scope, (s) => s === "page" || s === "doc") &&
    optional(value.pinnedPage, isPositiveSafeInteger) &&
    optional(value.pinnedPageNumber, isPositiveSafeInteger)
  );
}

/** Whether a value (from storage or another device) is a well-formed dock tree. */
export function isValidDockTree(value: unknown): value is DockNode {
  const nodes = new Set<string>();
  const tabs = new Set<string>();
  const walk = (node: unknown, depth: number): boolean => {
    if (depth > MAX_DOCK_DEPTH) return false;
    if (!isRecord(node) || !isNonEmptyString(node.id) || nodes.has(node.id)) return false;
    nodes.add(node.id);
    if (node.type === "split") {
      const { children, sizes } = node;
      return (
        (node.direction === "horizontal" || node.direction === "vertical") &&
        Array.isArray(children) &&
        children.length >= 2 &&
        Array.isArray(sizes) &&
        sizes.length === children.length &&
        sizes.every((s) => typeof s === "number" && Number.isFinite(s)) &&
        children.every((child) => walk(child, depth + 1))
      );
    }
    if (node.type === "group") {
      return (
        Array.isArray(node.tabs) &&
        (node.activeTabId === null || typeof node.activeTabId === "string") &&
        node.tabs.every((tab) => isValidTab(tab, tabs))
      );
    }
    return false;
  };
  return walk(value, 0);
}

/** Active tabs that name a tab of their group, and split sizes that sum to 100. */
export function repairDockTree(tree: DockNode): DockNode {
  if (tree.type === "group") {
    if (tree.activeTabId !== null && tree.tabs.some((tab) => tab.id === tree.activeTabId)) {
      return tree;
    }
    const active = tree.tabs[0]?.id ?? null;
    return active === tree.activeTabId ? tree : { ...tree, activeTabId: active };
  }
  const children = tree.children.map(repairDockTree);
  const normal = normaliseDockSizes(tree.sizes, children.length);
  const keep = normal.every((s, i) => Math.abs(s - tree.sizes[i]!) < SIZE_TOLERANCE);
  const sizes = keep ? tree.sizes : normal;
  if (sizes === tree.sizes && children.every((c, i) => c === tree.children[i])) return tree;
  return { ...tree, children, sizes };
}

// ---- sizes ------------------------------------------------------------------------------

/**
 * Percentages for n children in proportion to the weights (equal ones when the
 * weights do not fit), none below the minimum share, summing to exactly 100.
 */
export function normaliseDockSizes(weights: readonly number[], n: number): number[] {
  if (n <= 0) return [];
  const min = minShare(n);
  const usable =
    weights.length === n &&
    weights.every((w) => Number.isFinite(w) && w > 0) &&
    Number.isFinite(weights.reduce((a, b) => a + b, 0));
  const w = usable ? weights : new Array<number>(n).fill(1);
  const out = new Array<number>(n).fill(0);
  const open = new Set<number>(w.map((_, i) => i));
  let remaining = FULL;
  while (open.size > 0) {
    let sum = 0;
    for (const i of open) sum += w[i]!;
    const below = [...open].filter((i) => (remaining * w[i]!) / sum < min - SIZE_TOLERANCE);
    if (below.length === 0) {
      for (const i of open) out[i] = (remaining * w[i]!) / sum;
      break;
    }
    for (const i of below) {
      out[i] = min;
      remaining -= min;
      open.delete(i);
    }
  }
  out[n - 1]! += FULL - out.reduce((a, b) => a + b, 0);
  return out;
}

// ---- building blocks --------------------------------------------------------------------

export function createDockGroup(
  id: string,
  tabs: readonly DockTab[] = [],
  activeTabId: string | null = tabs[0]?.id ?? null,
): DockGroup {
  return { type: "group", id, tabs, activeTabId };
}

/**
 * Rebuilds the path to the node with the given id; `change` returns the
 * replacement (the same node for no change, null to remove it). A split left
 * with one child becomes that child; one that lost children renormalises the
 * survivors' sizes.
 */
function replaceNode(
  tree: DockNode,
  id: string,
  change: (node: DockNode) => DockNode | null,
): DockNode | null {
  if (tree.id === id) return change(tree);
  if (tree.type === "group") return tree;
  let changed = false;
  const kept: DockNode[] = [];
  const keptSizes: number[] = [];
  tree.children.forEach((child, i) => {
    const next = replaceNode(child, id, change);
    if (next !== child) changed = true;
    if (next) {
      kept.push(next);
      keptSizes.push(tree.sizes[i]!);
    }
  });
  if (!changed) return tree;
  if (kept.length === 0) return null;
  if (kept.length === 1) return kept[0]!;
  const sizes =
    kept.length === tree.children.length ? tree.sizes : normaliseDockSizes(keptSizes, kept.length);
  return { ...tree, children: kept, sizes };
}

function replaceGroup(
  tree: DockNode,
  groupId: string,
  change: (group: DockGroup) => DockNode | null,
): DockNode | null {
  return replaceNode(tree, groupId, (node) => (node.type === "group" ? change(node) : node));
}

/** A tab with an id not used in the tree (the tab itself when its id is free). */
function withFreeId(tab: DockTab, taken: ReadonlySet<string>): DockTab {
  const id = uniqueDockId(tab.id, taken);
  return id === tab.id ? tab : { ...tab, id };
}

// ---- tab sameness -----------------------------------------------------------------------

/** Whether two tabs show the same thing (companion notes of two documents never do). */
export function isSameTabTarget(a: DockTab, b: DockTab): boolean {
  if (a.kind === "companion-notes" && b.kind === "companion-notes" && a.docId !== b.docId) {
    return false;
  }
  if (a.id === b.id) return true;
  if (a.kind !== b.kind) return false;
  if (a.resourceId !== undefined) return a.resourceId === b.resourceId;
  if (a.kind === "canvas") return a.canvasId !== undefined && a.canvasId === b.canvasId;
  return a.docId !== undefined && a.docId === b.docId;
}

// ---- tab edits --------------------------------------------------------------------------

export function addDockTab(tree: DockNode, groupId: string, tab: DockTab): DockNode {
  const group = findDockGroup(tree, groupId);
  if (!group) return tree;
  // A group may show one target twice (a split merged back by a preset); the
  // active one of those already answers.
  const active = group.tabs.find((t) => t.id === group.activeTabId);
  if (active && isSameTabTarget(active, tab)) return tree;
  const same = group.tabs.find((t) => isSameTabTarget(t, tab));
  if (same) return activateDockTab(tree, groupId, same.id);
  const added = withFreeId(tab, tabIds(tree));
  return (
    replaceGroup(tree, groupId, (g) => ({
      ...g,
      tabs: [...g.tabs, added],
      activeTabId: added.id,
    })) ?? tree
  );
}

export function activateDockTab(tree: DockNode, groupId: string, tabId: string): DockNode {
  const group = findDockGroup(tree, groupId);
  if (!group || group.activeTabId === tabId || !group.tabs.some((t) => t.id === tabId)) return tree;
  return replaceGroup(tree, groupId, (g) => ({ ...g, activeTabId: tabId })) ?? tree;
}

/**
 * Changes one tab: `change` is a patch (a key set to undefined is removed) or
 * a function of the tab. Identity when the tab would say the same.
 */
export function updateDockTab(
  tree: DockNode,
  groupId: string,
  tabId: string,
  change: Partial<DockTab> | ((tab: DockTab) => DockTab),
): DockNode {
  const group = findDockGroup(tree, groupId);
  const index = group ? group.tabs.findIndex((t) => t.id === tabId) : -1;
  if (!group || index < 0) return tree;
  const tab = group.tabs[index]!;
  let next: DockTab;
  if (typeof change === "function") {
    next = change(tab);
  } else {
    const merged: Record<string, unknown> = { ...tab, ...change };
    for (const key of Object.keys(change)) if (merged[key] === undefined) delete merged[key];
    next = merged as unknown as DockTab;
  }
  if (jsonEqual(next, tab)) return tree;
  const tabs = group.tabs.map((t, i) => (i === index ? next : t));
  const activeTabId = group.activeTabId === tabId ? next.id : group.activeTabId;
  return replaceGroup(tree, groupId, (g) => ({ ...g, tabs, activeTabId })) ?? tree;
}

export function reorderDockTab(
  tree: DockNode,
  groupId: string,
  from: number,
  to: number,
): DockNode {
  const group = findDockGroup(tree, groupId);
  if (!group) return tree;
  const n = group.tabs.length;
  const within = (i: number) => Number.isInteger(i) && i >= 0 && i < n;
  if (!within(from) || !within(to) || from === to) return tree;
  const tabs = [...group.tabs];
  const [moved] = tabs.splice(from, 1);
  tabs.splice(to, 0, moved!);
  return replaceGroup(tree, groupId, (g) => ({ ...g, tabs })) ?? tree;
}

/** Removes a group; nothing is left when it was the whole tree. */
export function removeDockGroup(tree: DockNode, groupId: string): DockNode | null {
  return replaceGroup(tree, groupId, () => null);
}

function takeTabOut(tree: DockNode, group: DockGroup, index: number): DockNode {
  const tab = group.tabs[index]!;
  if (group.tabs.length === 1) {
    return removeDockGroup(tree, group.id) ?? createDockGroup(group.id);
  }
  const tabs = group.tabs.filter((_, i) => i !== index);
  const activeTabId =
    group.activeTabId === tab.id ? (tabs[index] ?? tabs[tabs.length - 1])!.id : group.activeTabId;
  return replaceGroup(tree, group.id, (g) => ({ ...g, tabs, activeTabId })) ?? tree;
}

export function closeDockTab(tree: DockNode, groupId: string, tabId: string): DockNode {
  const group = findDockGroup(tree, groupId);
  const index = group ? group.tabs.findIndex((t) => t.id === tabId) : -1;
  if (!group || index < 0) return tree;
  const next = takeTabOut(tree, group, index);
  if (next.type === "split" && listDockTabs(next).length === 0) return createDockGroup(groupId);
  return next;
}

function edgeSplit(zone: DockZone, target: DockNode, added: DockNode, id: string): DockSplit {
  const before = zone === "left" || zone === "top";
  return {
    type: "split",
    id,
    direction: zone === "left" || zone === "right" ? "horizontal" : "vertical",
    children: before ? [added, target] : [target, added],
    sizes: EDGE_SPLIT_SIZES,
  };
}

/** Drops a tab on the centre or an edge of a group, moving it out of its source group. */
export function dropDockTab(
  tree: DockNode,
  targetGroupId: string,
  zone: DockZone,
  tab: DockTab,
  sourceGroupId?: string,
): DockNode {
  const target = findDockGroup(tree, targetGroupId);
  if (!target) return tree;
  let moved = tab;
  let source: DockGroup | undefined;
  if (sourceGroupId !== undefined) {
    source = findDockGroup(tree, sourceGroupId);
    const found = source?.tabs.find((t) => t.id === tab.id);
    if (!source || !found) return tree;
    moved = found;
  }
  const taken = (from: DockNode) =>
    source ? takeTabOut(from, source, source.tabs.indexOf(moved)) : from;

  if (zone === "center") {
    if (!source) return addDockTab(tree, targetGroupId, tab);
    if (source.id === target.id) return activateDockTab(tree, targetGroupId, moved.id);
    const rest = taken(tree);
    const next = replaceGroup(rest, targetGroupId, (g) => {
      const same = g.tabs.findIndex((t) => isSameTabTarget(t, moved));
      const tabs = same >= 0 ? g.tabs.map((t, i) => (i === same ? moved : t)) : [...g.tabs, moved];
      return { ...g, tabs, activeTabId: moved.id };
    });
    return next ?? tree;
  }

  if (source && source.id === target.id && target.tabs.length === 1) return tree;
  const rest = taken(tree);
  const ids = nodeIds(rest);
  const added = source ? moved : withFreeId(tab, tabIds(rest));
  const groupId = uniqueDockId(GROUP_ID_BASE, ids);
  ids.add(groupId);
  const splitId = uniqueDockId(SPLIT_ID_BASE, ids);
  const fresh = createDockGroup(groupId, [added]);
  return replaceNode(rest, targetGroupId, (node) => edgeSplit(zone, node, fresh, splitId)) ?? tree;
}

/** Splits a group in two; both halves show its active tab (the new one under a fresh id). */
export function splitDockGroup(
  tree: DockNode,
  groupId: string,
  direction: DockDirection,
): DockNode {
  const group = findDockGroup(tree, groupId);
  if (!group) return tree;
  const active = group.tabs.find((t) => t.id === group.activeTabId);
  const zone: DockZone = direction === "horizontal" ? "right" : "bottom";
  if (active) return dropDockTab(tree, groupId, zone, withFreeId(active, tabIds(tree)));
  const ids = nodeIds(tree);
  const newId = uniqueDockId(GROUP_ID_BASE, ids);
  ids.add(newId);
  const splitId = uniqueDockId(SPLIT_ID_BASE, ids);
  return (
    replaceNode(tree, groupId, (node) => edgeSplit(zone, node, createDockGroup(newId), splitId)) ??
    tree
  );
}

/** Moves the border between children index and index + 1, keeping both at least the minimum. */
export function resizeDockSplit(
  tree: DockNode,
  splitId: string,
  index: number,
  sizes: readonly number[],
): DockNode {
  const split = findSplit(tree, splitId);
  if (!split) return tree;
  const n = split.children.length;
  if (!Number.isInteger(index) || index < 0 || index >= n - 1) return tree;
  const [askLeft, askRight] = sizes.length === n ? [sizes[index], sizes[index + 1]] : sizes;
  if (!Number.isFinite(askLeft) || !Number.isFinite(askRight)) return tree;
  const total = split.sizes[index]! + split.sizes[index + 1]!;
  const min = Math.min(minShare(n), total / 2);
  const left = Math.min(total - min, Math.max(min, askLeft!));
  if (Math.abs(left - split.sizes[index]!) < SIZE_TOLERANCE) return tree;
  const next = [...split.sizes];
  next[index] = left;
  next[index + 1] = total - left;
  return replaceNode(tree, splitId, (node) => ({ ...(node as DockSplit), sizes: next })) ?? tree;
}

// ---- presets ----------------------------------------------------------------------------

export interface PresetSizes {
  /** Sizes of the root split. */
  readonly root?: readonly number[];
  /** Sizes of the left column of `t-3`. */
  readonly left?: readonly number[];
}

/** The preset's tree over the given groups; sizes equal unless told otherwise. */
export function buildPresetTree(
  groups: readonly DockNode[],
  preset: DockPreset,
  newSplitId: () => string,
  direction: DockDirection = "horizontal",
  sizes: PresetSizes = {},
): DockNode {
  const split = (
    dir: DockDirection,
    children: DockNode[],
    id: string,
    given?: readonly number[],
  ): DockSplit => ({
    type: "split",
    id,
    direction: dir,
    children,
    sizes: normaliseDockSizes(given ?? [], children.length),
  });
  const [g0, g1, g2, g3] = groups as DockNode[];
  switch (preset) {
    case "single":
      return g0!;
    case "split-2":
      return split(direction, [g0!, g1!], newSplitId(), sizes.root);
    case "cols-3":
      return split("horizontal", [g0!, g1!, g2!], newSplitId(), sizes.root);
    case "t-3": {
      const id = newSplitId();
      return split(
        "horizontal",
        [split("vertical", [g0!, g1!], newSplitId(), sizes.left), g2!],
        id,
        sizes.root,
      );
    }
    case "grid-2x2": {
      const id = newSplitId();
      const left = split("vertical", [g0!, g1!], newSplitId());
      return split("horizontal", [left, split("vertical", [g2!, g3!], newSplitId())], id);
    }
  }
}

/** A generator of "dock-split" ids that avoids the given ids. */
export function splitIdGenerator(taken: Iterable<string>): () => string {
  const used = new Set(taken);
  return () => {
    const id = uniqueDockId(SPLIT_ID_BASE, used);
    used.add(id);
    return id;
  };
}

export const isDockPreset = (value: unknown): value is DockPreset =>
  typeof value === "string" && (DOCK_PRESETS as readonly string[]).includes(value);

/** Redistributes all tabs over the preset's groups: one each, the rest in the last. */
export function applyDockPreset(tree: DockNode, preset: DockPreset): DockNode {
  const old = listAllGroups(tree);
  const tabs = old.flatMap((g) => g.tabs);
  const n = PRESET_GROUP_COUNT[preset];
  const used = new Set<string>(old.slice(0, n).map((g) => g.id));
  const groups: DockGroup[] = [];
  for (let i = 0; i < n; i++) {
    const own = i < n - 1 ? tabs.slice(i, i + 1) : tabs.slice(n - 1);
    const before = old[i];
    let id: string;
    if (before) {
      id = before.id;
    } else {
      id = uniqueDockId(GROUP_ID_BASE, used);
      used.add(id);
    }
    const active =
      before && own.some((t) => t.id === before.activeTabId)
        ? before.activeTabId
        : (own[0]?.id ?? null);
    const same =
      before &&
      before.activeTabId === active &&
      before.tabs.length === own.length &&
      before.tabs.every((t, k) => t === own[k]);
    groups.push(same ? before : createDockGroup(id, own, active));
  }
  const next = buildPresetTree(groups, preset, splitIdGenerator(used));
  return jsonEqual(next, tree) ? tree : next;
}

/** Companion tabs that follow the reader take its document. */
export function followCompanionDocument(tree: DockNode, docId: string): DockNode {
  const follow = (node: DockNode): DockNode => {
    if (node.type === "split") {
      const children = node.children.map(follow);
      return children.every((c, i) => c === node.children[i]) ? node : { ...node, children };
    }
    const tabs = node.tabs.map((tab) =>
      tab.kind === "companion-notes" &&
      tab.followMode !== "pinned" &&
      tab.scope !== "doc" &&
      tab.docId !== docId
        ? { ...tab, docId }
        : tab,
    );
    return tabs.every((t, i) => t === node.tabs[i]) ? node : { ...node, tabs };
  };
  return follow(tree);
}

/** A tab without the given keys, the same tab when it has none of them. */
export function withoutTabKeys(tab: DockTab, ...keys: (keyof DockTab)[]): DockTab {
  return keys.some((k) => k in tab) ? (omitKeys(tab, ...keys) as DockTab) : tab;
}

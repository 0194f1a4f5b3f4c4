// Turns a stored configuration (of this or an older version, or from outside)
// into one that the rest of the workspace model can rely on.
import { isFiniteNumber, isSafeInteger, type UnknownRecord } from "../../core/guards";
import { boardTarget } from "../../core/targetId";
import { checkConfigParts, isSha256, normaliseExternalMount } from "./checkConfig";
import { isDockPreset, uniqueDockId } from "./dockTree";
import { keepIfEqual, keepListIfSame } from "./jsonEqual";
import { layoutToPreset, normaliseLayoutRatios, presetToLayout } from "./layout";
import {
  COMPANION_ID_PREFIX,
  applyCompanionRule,
  canvasTargetOf,
  isSourceResource,
  resourceDocumentId,
  resourceFromDocument,
} from "./resources";
import type {
  DockPreset,
  ResourceGroup,
  WorkspaceConfig,
  WorkspaceDocument,
  WorkspacePane,
} from "./types";

export const DEFAULT_PANE_ID = "p0";

export const isLive = (doc: WorkspaceDocument) => doc.trashedAt == null;

/** Folders without broken or circular parents, with normal mounts. */
export function normaliseGroups(
  groups: readonly ResourceGroup[] | undefined,
): readonly ResourceGroup[] | undefined {
  if (!groups || groups.length === 0) return groups;
  const byId = new Map(groups.map((g) => [g.id, g]));
  const next = groups.map((group) => {
    let broken = false;
    const path = new Set<string>([group.id]);
    for (let parent = group.parentId ?? null; parent !== null;) {
      const up = byId.get(parent);
      if (!up || path.has(parent)) {
        broken = true;
        break;
      }
      path.add(parent);
      parent = up.parentId ?? null;
    }
    let out: ResourceGroup = group;
    if (broken || group.parentId === null) {
      const { parentId: _gone, ...rest } = group;
      out = rest;
    }
    if (out.externalMount !== undefined) {
      const mount = normaliseExternalMount(out.externalMount);
      if (mount !== out.externalMount) {
        const { externalMount: _old, ...rest } = out;
        out = mount ? { ...rest, externalMount: mount } : rest;
      }
    }
    return out;
  });
  return keepListIfSame(groups, next);
}

const isPositiveSafeInteger = (v: unknown) => isSafeInteger(v) && v > 0;

function pinIsValid(
  pane: WorkspacePane,
  root: WorkspaceDocument,
  live: readonly WorkspaceDocument[],
) {
  const pin = pane.pinnedPage;
  if (!pin) return true;
  const docOk = pin.docId === root.id || live.some((c) => c.id === pin.docId && c.kind !== "board");
  return docOk && isPositiveSafeInteger(pin.pageId) && isPositiveSafeInteger(pin.pageNumber);
}

export interface NormalisedConfig {
  readonly config: WorkspaceConfig;
  readonly preset: DockPreset;
  readonly trashedChildIds: ReadonlySet<string>;
  readonly problems: readonly string[];
}

/** The top-level fields a stored record may keep, each checked on its own. */
function checkedTopLevel(stored: UnknownRecord): Partial<WorkspaceConfig> {
  const out: Record<string, unknown> = { ...stored };
  const drop = (key: string, ok: boolean) => {
    if (!ok) delete out[key];
  };
  drop("mode", stored.mode === "workspace" || stored.mode === "quick-pdf");
  drop("focusedDocId", stored.focusedDocId === null || typeof stored.focusedDocId === "string");
  drop("activeGroupId", typeof stored.activeGroupId === "string");
  drop("dockPreset", isDockPreset(stored.dockPreset));
  drop(
    "removedLegacyTargets",
    Array.isArray(stored.removedLegacyTargets) &&
      stored.removedLegacyTargets.every((t) => typeof t === "string"),
  );
  drop("legacyRootSourceDetached", typeof stored.legacyRootSourceDetached === "boolean");
  drop("detachedSourceSha256", isSha256(stored.detachedSourceSha256));
  if (typeof stored.focusedPaneId !== "string") out.focusedPaneId = DEFAULT_PANE_ID;
  if (!("focusedDocId" in out)) out.focusedDocId = null;
  return out as Partial<WorkspaceConfig>;
}

/**
 * The stored configuration with the current version's invariants: its
 * resources cover the live child documents and none of the trashed ones, its
 * folders form a tree, its pins point at real pages, and the companion rule
 * holds.
 */
export function normaliseWorkspaceConfig(
  stored: UnknownRecord,
  root: WorkspaceDocument,
  children: readonly WorkspaceDocument[],
): NormalisedConfig {
  const live = children.filter(isLive);
  const trashedChildIds = new Set(children.filter((c) => !isLive(c)).map((c) => c.id));
  const parts = checkConfigParts(stored);

  const trashedBoards = new Set<string>([...trashedChildIds].map((id) => boardTarget(id)));
  const companionId = COMPANION_ID_PREFIX + root.id;
  const problems = [...parts.problems];
  const kept = parts.resources.filter((r) => {
    if (r.id === companionId && r.kind !== "companion") {
      problems.push(`resource ${r.id}: the companion's id on a ${r.kind}; left out`);
      return false;
    }
    if (isSourceResource(r)) return !trashedChildIds.has(resourceDocumentId(r));
    const target = canvasTargetOf(r);
    return target === undefined || !trashedBoards.has(target);
  });
  const covered = new Set<string>();
  for (const r of kept) {
    if (isSourceResource(r)) covered.add(resourceDocumentId(r));
    const target = canvasTargetOf(r);
    if (target?.startsWith("board:")) covered.add(target.slice("board:".length));
  }
  const taken = new Set(kept.map((r) => r.id));
  const added = live
    .filter((c) => !covered.has(c.id))
    .map((c) => {
      // A document's resource takes the document's id unless another resource already has it.
      const resource = resourceFromDocument(c);
      const id = uniqueDockId(resource.id, taken);
      taken.add(id);
      return id === resource.id ? resource : { ...resource, id };
    });
  const resources = keepListIfSame(parts.resources, added.length ? [...kept, ...added] : kept);

  const preset = layoutToPreset(stored.layout);
  const panes = keepListIfSame(
    parts.panes,
    parts.panes.map((p) => (pinIsValid(p, root, live) ? p : { ...p, pinnedPage: null })),
  );
  const groups = normaliseGroups(parts.groups);
  const base: WorkspaceConfig = {
    ...checkedTopLevel(stored),
    version: 1,
    isStudyWorkspace: true,
    layout: presetToLayout(preset),
    ratios: normaliseLayoutRatios(stored.ratios),
    panes,
    resources,
    ...(groups !== undefined ? { groups } : {}),
  } as WorkspaceConfig;
  const config = applyCompanionRule(
    base,
    root.id,
    isFiniteNumber(root.createdAt) ? root.createdAt : 0,
  );
  return {
    config: keepIfEqual(stored as unknown as WorkspaceConfig, config),
    preset,
    trashedChildIds,
    problems,
  };
}

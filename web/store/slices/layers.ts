// Layer catalogue edits of a document (or of the settings when there is none),
// the creation-layer rule and the author filter. Every edit but selection and
// the author filter is one undo step on the workspace stack.
import {
  AI_LAYER_ID,
  firstEditableLayer,
  insertCatalogueLayer,
  isLayerEditable,
  normalizeLayerOpacity,
  normalizeLayers,
  type Layer,
} from "../../core/layers";
import { documentIdOfTarget, workspaceIdOfDocument } from "../../core/targetId";
import { newId } from "../../core/ids";
import { accountKey } from "../appSettings";
import { KEEPS_SYNC_STATE, allowedSelectionIds } from "../applyChanges";
import { deepEqual, documentOf, layerStateOf, workspaceKeyOf } from "../guards";
import { CONTENT_COLLECTIONS } from "../types";
import type {
  ChangeRecord,
  ContentChange,
  LayerActions,
  LayerData,
  LayerState,
  VelState,
} from "../types";
import type { SliceContext } from "./context";

export const INITIAL_LAYER_DATA: LayerData = {
  layerNotice: null,
  highlightedAuthorId: null,
  protectOwnerLayer: false,
  allowForkExport: true,
  isSharedWorkspace: false,
  workspaceOwnerUserId: null,
};

export const LAYER_NOTICE = {
  locked: "当前图层已锁定",
  hidden: "当前图层已隐藏",
  missing: "没有可写图层",
  signIn: "请先登录后创建私有草稿层",
} as const;

/** `undefined` means the active document; `null` the settings' layers. */
export type LayerDocArg = string | null | undefined;

interface Scope {
  /** The document whose layers are edited, or null for the settings' layers. */
  readonly docId: string | null;
  readonly state: Required<Pick<LayerState, "layers" | "layerMode">> & LayerState;
  readonly workspaceKey: string;
}

/** The account the viewer acts as: the signed-in account, else "local" outside shared workspaces. */
export function viewerId(state: VelState): string | undefined {
  return accountKey(state.workspaceSettings) ?? (state.isSharedWorkspace ? undefined : "local");
}

function smallestFreeName(layers: readonly Layer[], name: (n: number) => string, from: number) {
  const taken = new Set(layers.map((l) => l.name));
  let n = from;
  while (taken.has(name(n))) n += 1;
  return name(n);
}

export function createLayerSlice({ get, set, persistence }: SliceContext): LayerActions {
  function scopeOf(arg: LayerDocArg): Scope | null {
    const state = get();
    const docId = arg === undefined ? state.activeTabId : arg;
    if (docId !== null && !documentOf(state, docId)) return null;
    const current = layerStateOf(state, docId);
    return {
      docId,
      state: {
        layers: normalizeLayers(current.layers),
        layerMode: current.layerMode ?? "auto",
        activeLayerId: current.activeLayerId,
      },
      workspaceKey:
        docId === null ? workspaceKeyOf(state) : workspaceIdOfDocument(state.documents, docId),
    };
  }

  function record(
    scope: Scope,
    after: LayerState,
    extra: readonly ChangeRecord[] = [],
    coalesceKey?: string,
  ): boolean {
    const before = scope.state;
    const same =
      deepEqual(before.layers, after.layers) &&
      before.layerMode === after.layerMode &&
      before.activeLayerId === after.activeLayerId;
    if (same && extra.length === 0) return false;
    const change: ChangeRecord = {
      collection: "layers",
      docId: scope.docId,
      before,
      after,
      ...(coalesceKey !== undefined ? { coalesceKey, timestamp: Date.now() } : {}),
    };
    return get().recordWorkspaceEdit(scope.workspaceKey, [...extra, change]);
  }

  /** Writes a layer state without an undo step. */
  function writeDirect(scope: Scope, after: LayerState): void {
    const fields = {
      layers: after.layers,
      layerMode: after.layerMode ?? "auto",
      activeLayerId: after.activeLayerId,
    };
    const state = get();
    if (scope.docId !== null) {
      const id = scope.docId;
      set({
        documents: state.documents.map((d) =>
          d.id === id ? { ...d, ...fields, syncState: unsyncedState(d.syncState) } : d,
        ),
      });
      persistence().recordDocument(id, fields);
    } else {
      set(fields);
      persistence().recordSettings(fields);
    }
    persistence().scheduleFlush();
  }

  function patchLayer(
    arg: LayerDocArg,
    layerId: string,
    patch: (layer: Layer) => Partial<Layer>,
    coalesceKey?: string,
  ): boolean {
    const scope = scopeOf(arg);
    if (!scope || !scope.state.layers.some((l) => l.id === layerId)) return false;
    const layers = scope.state.layers.map((l) => (l.id === layerId ? { ...l, ...patch(l) } : l));
    return record(scope, { ...scope.state, layers }, [], coalesceKey);
  }

  function addLayer(scope: Scope, layer: Layer): string {
    const ok = record(scope, {
      layers: [...scope.state.layers, layer],
      layerMode: "manual",
      activeLayerId: layer.id,
    });
    return ok ? layer.id : "";
  }

  /** Content changes removing what is stored on a layer, on every surface of the scope. */
  function contentOnLayer(scope: Scope, layerId: string): ContentChange[] {
    const state = get();
    const belongs = (targetId: string) => {
      const owner = documentIdOfTarget(targetId);
      return scope.docId !== null ? owner === scope.docId : !documentOf(state, owner)?.layers;
    };
    const changes: ContentChange[] = [];
    for (const collection of CONTENT_COLLECTIONS) {
      for (const [targetId, list] of Object.entries(state[collection])) {
        if (!belongs(targetId)) continue;
        const removed = list.flatMap((entity, index) =>
          entity.layerId === layerId ? [{ entity, index }] : [],
        );
        if (removed.length > 0) changes.push({ collection, targetId, removed, inserted: [] });
      }
    }
    return changes;
  }

  const actions: LayerActions = {
    toggleLayerVisibility: (layerId, docId) =>
      patchLayer(docId, layerId, (l) => ({ visible: !l.visible })),
    setLayerVisibility: (layerId, visible, docId) =>
      patchLayer(docId, layerId, () => ({ visible })),
    setLayerLocked: (layerId, locked, docId) => patchLayer(docId, layerId, () => ({ locked })),
    setLayerOpacity: (layerId, opacity, docId) =>
      patchLayer(docId, layerId, () => ({ opacity: normalizeLayerOpacity(opacity) }), layerId),

    setLayerMode(mode, docId) {
      if (mode !== "auto" && mode !== "manual") return false;
      const scope = scopeOf(docId);
      return scope ? record(scope, { ...scope.state, layerMode: mode }) : false;
    },

    selectLayer(layerId, docId) {
      const scope = scopeOf(docId);
      if (!scope || !scope.state.layers.some((l) => l.id === layerId)) return false;
      const { layerMode, activeLayerId } = scope.state;
      if (layerMode === "manual" && activeLayerId === layerId) return false;
      if (!get().canEdit()) return false;
      writeDirect(scope, { ...scope.state, layerMode: "manual", activeLayerId: layerId });
      return true;
    },

    createLayer(docId) {
      const scope = scopeOf(docId);
      if (!scope) return "";
      const state = get();
      const owner = accountKey(state.workspaceSettings);
      return addLayer(scope, {
        id: `custom:${newId()}`,
        name: smallestFreeName(scope.state.layers, (n) => `图层 ${n}`, 1),
        visible: true,
        locked: false,
        opacity: 1,
        ...(state.isSharedWorkspace
          ? { visibility: "shared" as const, ...(owner ? { ownerUserId: owner } : {}) }
          : {}),
      });
    },

    createPrivateDraftLayer(docId) {
      const scope = scopeOf(docId);
      if (!scope) return "";
      const owner = viewerId(get());
      if (!owner) {
        set({
          layerNotice: { targetId: `board:${scope.docId ?? "local"}`, text: LAYER_NOTICE.signIn },
        });
        return "";
      }
      return addLayer(scope, {
        id: `private:${newId()}`,
        name: smallestFreeName(
          scope.state.layers,
          (n) => (n === 1 ? "私有草稿" : `私有草稿 ${n}`),
          1,
        ),
        visible: true,
        locked: false,
        opacity: 1,
        visibility: "private",
        ownerUserId: owner,
      });
    },

    renameLayer(layerId, name, docId) {
      const scope = scopeOf(docId);
      const layer = scope?.state.layers.find((l) => l.id === layerId);
      const trimmed = name.trim();
      if (!scope || !layer || trimmed === "" || trimmed === layer.name) return false;
      const layers = scope.state.layers.map((l) =>
        l.id === layerId ? { ...l, name: trimmed } : l,
      );
      return record(scope, {
        layers,
        layerMode: "manual",
        activeLayerId: isLayerEditable(layer) ? layerId : scope.state.activeLayerId,
      });
    },

    reorderLayer(layerId, otherLayerId, docId) {
      const scope = scopeOf(docId);
      if (!scope || layerId === otherLayerId) return false;
      const list = scope.state.layers;
      const from = list.findIndex((l) => l.id === layerId);
      const to = list.findIndex((l) => l.id === otherLayerId);
      if (from < 0 || to < 0) return false;
      const layers = [...list];
      const [moved] = layers.splice(from, 1);
      layers.splice(to, 0, moved!);
      return record(scope, { ...scope.state, layers, layerMode: "manual" });
    },

    deleteLayer(layerId, docId) {
      const scope = scopeOf(docId);
      const layer = scope?.state.layers.find((l) => l.id === layerId);
      if (!scope || !layer || layer.system || layer.locked) return false;
      const rest = scope.state.layers.filter((l) => l.id !== layerId);
      if (!rest.some(isLayerEditable)) return false;
      const wasActive = scope.state.activeLayerId === layerId;
      return record(
        scope,
        {
          ...scope.state,
          layers: rest,
          activeLayerId: wasActive ? firstEditableLayer(rest)?.id : scope.state.activeLayerId,
        },
        contentOnLayer(scope, layerId),
      );
    },

    getCreationLayer(targetId, defaultLayerId, explicitLayerId) {
      const state = get();
      const owner = documentIdOfTarget(targetId);
      const scope = scopeOf(documentOf(state, owner) ? owner : null)!;
      const { layers, layerMode, activeLayerId } = scope.state;
      const manual = layerMode === "manual" && defaultLayerId !== AI_LAYER_ID;
      const candidate = manual ? firstEditableLayer(layers, activeLayerId)?.id : undefined;
      const chosen = explicitLayerId ?? candidate ?? (manual ? undefined : defaultLayerId);
      const list =
        chosen === defaultLayerId ? insertCatalogueLayer(layers, defaultLayerId) : layers;
      const layer = chosen === undefined ? undefined : list.find((l) => l.id === chosen);
      const problem = !layer
        ? LAYER_NOTICE.missing
        : layer.locked
          ? LAYER_NOTICE.locked
          : !layer.visible
            ? LAYER_NOTICE.hidden
            : null;
      if (problem) {
        set({ layerNotice: { targetId, text: problem } });
        return null;
      }
      if (list !== layers) writeDirect(scope, { ...scope.state, layers: list });
      return layer!.id;
    },

    toggleAuthorVisibility(authorId) {
      const state = get();
      if (state.hiddenAuthorIds.includes(authorId)) {
        set({ hiddenAuthorIds: state.hiddenAuthorIds.filter((id) => id !== authorId) });
        return;
      }
      set({ hiddenAuthorIds: [...state.hiddenAuthorIds, authorId] });
      const after = get();
      const selectionByTarget: Record<string, readonly string[]> = {};
      for (const [targetId, ids] of Object.entries(after.selectionByTarget)) {
        const kept = allowedSelectionIds(after, targetId, ids);
        if (kept.length > 0) selectionByTarget[targetId] = kept;
      }
      if (!deepEqual(selectionByTarget, after.selectionByTarget)) set({ selectionByTarget });
    },

    resetAuthorFilter() {
      if (get().hiddenAuthorIds.length > 0) set({ hiddenAuthorIds: [] });
    },

    setHighlightedAuthorId(authorId) {
      const state = get();
      set({
        highlightedAuthorId: authorId,
        ...(authorId !== null && state.hiddenAuthorIds.includes(authorId)
          ? { hiddenAuthorIds: state.hiddenAuthorIds.filter((id) => id !== authorId) }
          : {}),
      });
    },

    clearLayerNotice() {
      if (get().layerNotice) set({ layerNotice: null });
    },
  };
  return actions;
}

function unsyncedState(current: string | undefined): string | undefined {
  return current !== undefined && KEEPS_SYNC_STATE.has(current) ? current : "unsynced";
}

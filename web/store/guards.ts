// Pure rules over the store's state: layers, writability, the author filter and
// deep equality.
import { documentIdOfTarget, workspaceIdOfTarget } from "../db/targetId";
import type { ContentItem, Layer, LayerState, StoreDocument } from "./types";

export interface GuardState {
  readonly documents: readonly StoreDocument[];
  readonly layers: readonly Layer[];
  readonly layerMode: "auto" | "manual";
  readonly activeLayerId?: string;
  readonly activeTabId: string | null;
  readonly hiddenAuthorIds: readonly string[];
}

export function documentOf(state: GuardState, docId: string): StoreDocument | undefined {
  return state.documents.find((doc) => doc.id === docId);
}

export function layersOf(state: GuardState, docId: string | null | undefined): readonly Layer[] {
  const doc = docId ? documentOf(state, docId) : undefined;
  return doc?.layers ?? state.layers;
}

export function layerStateOf(state: GuardState, docId: string | null | undefined): LayerState {
  const doc = docId ? documentOf(state, docId) : undefined;
  if (doc?.layers) {
    return {
      layers: doc.layers,
      layerMode: doc.layerMode ?? "auto",
      activeLayerId: doc.activeLayerId,
    };
  }
  return { layers: state.layers, layerMode: state.layerMode, activeLayerId: state.activeLayerId };
}

/** The layer an item lies on; items on unknown layers fall back to "base". */
export function resolveLayer(
  layers: readonly Layer[],
  layerId: string | undefined,
): Layer | undefined {
  return layers.find((l) => l.id === layerId) ?? layers.find((l) => l.id === "base");
}

export function isLayerWritable(layer: Layer | undefined): boolean {
  return !layer || (layer.visible && !layer.locked);
}

export function isItemOnWritableLayer(state: GuardState, targetId: string, item: ContentItem) {
  return isLayerWritable(resolveLayer(layersOf(state, documentIdOfTarget(targetId)), item.layerId));
}

/** Shows an item unless its author is hidden; "via:mcp" also hides assistant content. */
export function authorFilter(
  hiddenAuthorIds: readonly string[],
  layers: readonly Layer[],
): (item: ContentItem) => boolean {
  if (hiddenAuthorIds.length === 0) return () => true;
  const hidden = new Set(hiddenAuthorIds);
  const hideAssistant = hidden.has("via:mcp");
  const aiLayers = new Set(layers.filter((l) => l.isAiLayer).map((l) => l.id));
  return (item) => {
    if (item.authorUserId !== undefined && hidden.has(item.authorUserId)) return false;
    if (!hideAssistant) return true;
    const layerId = item.layerId ?? "";
    return item.via !== "mcp" && !layerId.startsWith("ai-") && !aiLayers.has(layerId);
  };
}

export function isEditableStroke(state: GuardState, targetId: string) {
  const layers = layersOf(state, documentIdOfTarget(targetId));
  const shown = authorFilter(state.hiddenAuthorIds, layers);
  return (stroke: ContentItem) =>
    shown(stroke) && isLayerWritable(resolveLayer(layers, stroke.layerId));
}

/** The workspace key of an action: caller's, else the surface's, else the open tab's. */
export function workspaceKeyOf(state: GuardState, targetId?: string, workspaceId?: string): string {
  if (workspaceId) return workspaceId;
  if (targetId) return workspaceIdOfTarget(state.documents, targetId);
  return state.activeTabId ?? "default";
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((v, i) => deepEqual(v, b[i]));
  }
  const plain = (v: unknown): v is Record<string, unknown> => {
    if (typeof v !== "object" || v === null) return false;
    const proto = Object.getPrototypeOf(v);
    return proto === null || proto === Object.prototype;
  };
  if (!plain(a) || !plain(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && deepEqual(a[k], b[k]));
}

export function expandReplacedIds(
  ids: readonly string[],
  replacements: Readonly<Record<string, readonly { id: string }[]>>,
): string[] {
  return ids.flatMap((id) => (replacements[id] ? replacements[id]!.map((p) => p.id) : [id]));
}

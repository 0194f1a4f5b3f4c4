// Pure rules over the store's state: layers, writability, the author filter and
// deep equality.
import { documentIdOfTarget, workspaceIdOfDocument, workspaceIdOfTarget } from "../core/targetId";
import {
  authorFilter as canvasAuthorFilter,
  isLayerEditable,
  resolveItemLayer,
  resolveNoteLayer,
  resolveStrokeLayer,
} from "../core/layers";
import type { CanvasImage, Note } from "../core/boardContent";
import type { Stroke } from "../core/stroke";
import type { ContentCollection, ContentItem, Layer, LayerState, StoreDocument } from "./types";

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

/** The layer an item resolves to (unknown layers fall back by kind). */
export function resolvedLayerId(
  collection: ContentCollection,
  item: ContentItem,
  layers: readonly Layer[],
): string {
  if (collection === "strokesByTarget")
    return resolveStrokeLayer(item as unknown as Stroke, layers);
  if (collection === "notesByTarget") return resolveNoteLayer(item as unknown as Note, layers);
  return resolveItemLayer(item as unknown as CanvasImage, layers);
}

export function isItemOnWritableLayer(
  state: GuardState,
  collection: ContentCollection,
  targetId: string,
  item: ContentItem,
): boolean {
  const layers = layersOf(state, documentIdOfTarget(targetId));
  const id = resolvedLayerId(collection, item, layers);
  return isLayerEditable(layers.find((l) => l.id === id));
}

/** Shows a stroke unless its author is hidden; "via:mcp" also hides assistant strokes. */
export function authorFilter(
  hiddenAuthorIds: readonly string[],
  layers: readonly Layer[],
): (stroke: ContentItem) => boolean {
  const test = canvasAuthorFilter(hiddenAuthorIds, layers);
  return (stroke) => test({ layerId: "", ...stroke } as unknown as Stroke);
}

export function isEditableStroke(state: GuardState, targetId: string) {
  const layers = layersOf(state, documentIdOfTarget(targetId));
  const shown = authorFilter(state.hiddenAuthorIds, layers);
  return (stroke: ContentItem) =>
    shown(stroke) && isItemOnWritableLayer(state, "strokesByTarget", targetId, stroke);
}

/** The workspace key of an action: caller's, else the surface's, else the open tab's. */
export function workspaceKeyOf(state: GuardState, targetId?: string, workspaceId?: string): string {
  if (workspaceId) return workspaceId;
  if (targetId) return workspaceIdOfTarget(state.documents, targetId);
  return state.activeTabId ?? "default";
}

/** The workspace open in this window: the one of the active tab, or none. */
export function activeWorkspaceIdOf(state: Pick<GuardState, "documents" | "activeTabId">) {
  return state.activeTabId === null
    ? null
    : workspaceIdOfDocument(state.documents, state.activeTabId);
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

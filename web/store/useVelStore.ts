// The application store: every view reads it and changes data only through
// its actions; each edit is one undo step and is written by the persistence
// pipeline.
import { create } from "zustand";
import { registerSyncSeams } from "../sync/model/seams";
import { DEFAULT_LAYERS, brushLayerId, pdfImportLayerIndex, strokeLayerId } from "../core/layers";
import {
  docRefPresets,
  normalizeDocRefCard,
  normalizePageFrame,
  type DocRefCard,
  type DocRefPreset,
  type PageFrame,
} from "../core/boardContent";
import type { Stroke } from "../core/stroke";
import { documentIdOfTarget, workspaceIdOfDocument, workspaceIdOfTarget } from "../core/targetId";
import { newId } from "../core/ids";
import { canEditInRoom, useCollabStore } from "../collab/model/useCollabStore";
import { applyChanges, allowedSelectionIds, type ApplyState } from "./applyChanges";
import {
  deepEqual,
  isEditableStroke,
  isItemOnWritableLayer,
  layersOf,
  layerStateOf,
  workspaceKeyOf,
} from "./guards";
import { clearStack, coalesceLayerEdit, pickSide, popEntry, pushEntry, topOf } from "./history";
import { linkTouchesTarget } from "./links";
import { PersistencePipeline } from "./persistence";
import {
  INITIAL_LAYER_DATA,
  createLayerActions,
  type LayerActions,
  type LayerData,
} from "./layerActions";
import {
  INITIAL_SETTINGS_DATA,
  createSettingsActions,
  type SettingsActions,
  type SettingsData,
} from "./settingsActions";
import { createStrokeStyleActions, type StrokeStyleActions } from "./strokeStyleActions";
import { persistenceHost, storeDatabase } from "./persistenceHost";
import { filterLibraryUpdate } from "./libraryOwnership";
import { CONTENT_COLLECTIONS } from "./types";
import type {
  ChangeRecord,
  ContentChange,
  ContentCollection,
  ContentItem,
  ContentMap,
  HistoryEntry,
  HistoryStacks,
  Layer,
  SelectionChange,
  SpatialLink,
  StoreDocument,
} from "./types";

export interface WorkspaceSettingsSlice {
  readonly syncEnabled: boolean;
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId?: string;
  readonly defaultSyncMode: string;
  readonly [field: string]: unknown;
}

export interface VelData extends ApplyState, LayerData, SettingsData {
  readonly layerMode: "auto" | "manual";
  readonly activeBrushPreset: unknown;
  readonly workspaceSettings: WorkspaceSettingsSlice;
  readonly folders: readonly Readonly<Record<string, unknown>>[];
  readonly openTabIds: readonly string[];
  readonly recentIds: readonly string[];
  readonly libraryReady: boolean;
  readonly undoByTarget: HistoryStacks;
  readonly redoByTarget: HistoryStacks;
  readonly workspaceUndoById: HistoryStacks;
  readonly workspaceRedoById: HistoryStacks;
  readonly highlightedAuthorId: string | null;
  readonly protectOwnerLayer: boolean;
  readonly allowForkExport: boolean;
  readonly isSharedWorkspace: boolean;
  readonly workspaceOwnerUserId: string | null;
  readonly hydrated: boolean;
  readonly persistenceError: string | null;
}

type Id = string;

/** Items of one surface by kind, as selections and the clipboard carry them. */
export interface SelectionContent {
  readonly strokes?: readonly ContentItem[];
  readonly notes?: readonly ContentItem[];
  readonly clips?: readonly ContentItem[];
  readonly docRefs?: readonly ContentItem[];
  readonly pageFrames?: readonly ContentItem[];
  readonly images?: readonly ContentItem[];
}

export interface AnchorUpdate {
  readonly linkId: string;
  readonly side: "from" | "to";
  readonly anchor: SpatialLink["from"];
}

const SELECTION_KEYS: ReadonlyArray<[keyof SelectionContent, ContentCollection]> = [
  ["strokes", "strokesByTarget"],
  ["notes", "notesByTarget"],
  ["clips", "clipsByTarget"],
  ["docRefs", "docRefsByTarget"],
  ["pageFrames", "pageFramesByTarget"],
  ["images", "imagesByTarget"],
];

const NORMALISERS: Partial<Record<ContentCollection, (item: ContentItem) => ContentItem>> = {
  docRefsByTarget: (i) => normalizeDocRefCard(i as unknown as DocRefCard) as unknown as ContentItem,
  pageFramesByTarget: (i) =>
    normalizePageFrame(i as unknown as PageFrame) as unknown as ContentItem,
};
const normalise = (c: ContentCollection, item: ContentItem) => NORMALISERS[c]?.(item) ?? item;

/** A document's first drawing surface: its board, else its first visible page. */
function firstSurfaceOf(doc: StoreDocument): string {
  if (doc.kind === "board") return `board:${doc.id}`;
  const hidden = new Set(doc.hiddenPages ?? []);
  const count = typeof doc.pageCount === "number" ? doc.pageCount : 0;
  let page = 1;
  for (let p = 1; p <= count; p++) {
    if (!hidden.has(p)) {
      page = p;
      break;
    }
  }
  return `${doc.kind}-page:${doc.id}:${page}`;
}

function uniqueLayerName(layers: readonly Layer[], name: string): string {
  const taken = new Set(layers.map((l) => l.name));
  if (!taken.has(name)) return name;
  for (let n = 2; ; n++) if (!taken.has(`${name} (${n})`)) return `${name} (${n})`;
}

/** The layer a new copy of an item goes to when it is relayered. */
function creationLayerOf(collection: ContentCollection, item: ContentItem): string | undefined {
  if (collection === "strokesByTarget") return strokeLayerId(item as unknown as Stroke);
  if (collection === "notesByTarget") return "tool:text";
  return "tool:images";
}

export interface VelActions {
  addStroke(stroke: ContentItem, layerId?: string): boolean;
  eraseStrokeIds(targetId: string, ids: readonly Id[]): boolean;
  replaceStrokeWithSlices(targetId: string, strokeId: Id, slices: readonly ContentItem[]): boolean;
  eraseStrokes(
    targetId: string,
    replacements: Readonly<Record<Id, readonly ContentItem[]>>,
  ): boolean;
  saveLocalTranscription(
    strokes: readonly ContentItem[],
    transcription: { clusterId: string; updatedAt: number } & Record<string, unknown>,
  ): boolean;
  addNote(note: ContentItem, layerId?: string): boolean;
  updateNote(targetId: string, id: Id, patch: Readonly<Record<string, unknown>>): boolean;
  deleteNote(targetId: string, id: Id): boolean;
  addClipCard(clip: ContentItem): boolean;
  updateClipCard(
    targetId: string,
    id: Id,
    patch: Readonly<Record<string, unknown>>,
    options?: { silentImageUpgrade?: boolean },
  ): boolean;
  deleteClipCard(targetId: string, id: Id): boolean;
  addDocRefCard(card: ContentItem): boolean;
  updateDocRefCard(targetId: string, id: Id, patch: Readonly<Record<string, unknown>>): boolean;
  deleteDocRefCard(targetId: string, id: Id): boolean;
  addPageFrame(frame: ContentItem): boolean;
  addPageFramesBatch(targetId: string, frames: readonly ContentItem[]): boolean;
  updatePageFrame(targetId: string, id: Id, patch: Readonly<Record<string, unknown>>): boolean;
  deletePageFrame(targetId: string, id: Id): boolean;
  addImage(image: ContentItem): boolean;
  toggleShapeMaskReveal(targetId: string, strokeId: Id): boolean;
  createDocRefCard(
    targetId: string,
    docId: Id,
    position?: { x: number; y: number },
  ): ContentItem | null;
  addResourceCard(item: ContentItem, link: SpatialLink): boolean;
  transformSelection(
    targetId: string,
    content: SelectionContent,
    anchorUpdates?: readonly AnchorUpdate[],
  ): boolean;
  duplicateSelection(targetId: string, content: SelectionContent, relayer?: boolean): Id[];
  transferSelectionToDocument(
    targetId: string,
    ids: readonly Id[],
    docId: Id,
    mode: "copy" | "move",
  ): number;
  importPageFramesToCanvas(targetId: string, pdfDocId: Id, frames: readonly ContentItem[]): boolean;
  addImagesBatch(targetId: string, images: readonly ContentItem[]): boolean;
  updateImage(targetId: string, id: Id, patch: Readonly<Record<string, unknown>>): boolean;
  deleteSelection(targetId: string, ids: readonly Id[], linkIds?: readonly Id[]): boolean;
  setTargetSelection(
    targetId: string,
    ids: readonly Id[],
    options?: { previousIds?: readonly Id[]; recordHistory?: boolean },
  ): void;
  recordTargetEdit(targetId: string, changes: readonly ChangeRecord[]): boolean;
  recordWorkspaceEdit(workspaceId: string, changes: readonly ChangeRecord[]): boolean;
  recordWorkspaceStructureEdit(
    workspaceId: string,
    before: unknown,
    after: unknown,
    childTrash?: { docId: string; before: number | null; after: number | null },
  ): boolean;
  undo(targetId?: string, workspaceId?: string): boolean;
  redo(targetId?: string, workspaceId?: string): boolean;
  canEdit(): boolean;
}

export type VelState = VelData & VelActions & LayerActions & SettingsActions & StrokeStyleActions;

export const INITIAL_VEL_DATA: VelData = {
  layers: DEFAULT_LAYERS,
  layerMode: "auto",
  activeLayerId: undefined,
  activeTool: "gel",
  activeBrushPreset: null,
  activeWheelSlotIndex: 0,
  workspaceSettings: {
    syncEnabled: false,
    serverUrl: "",
    authToken: "",
    defaultSyncMode: "cloud",
  },
  documents: [],
  folders: [],
  openTabIds: [],
  activeTabId: null,
  recentIds: [],
  libraryReady: false,
  strokesByTarget: {},
  notesByTarget: {},
  clipsByTarget: {},
  docRefsByTarget: {},
  pageFramesByTarget: {},
  imagesByTarget: {},
  undoByTarget: {},
  redoByTarget: {},
  workspaceUndoById: {},
  workspaceRedoById: {},
  selectionByTarget: {},
  spatialLinks: [],
  hiddenAuthorIds: [],
  highlightedAuthorId: null,
  protectOwnerLayer: false,
  allowForkExport: true,
  isSharedWorkspace: false,
  workspaceOwnerUserId: null,
  hydrated: false,
  persistenceError: null,
  ...INITIAL_LAYER_DATA,
  ...INITIAL_SETTINGS_DATA,
};

/** One global counter orders the entries of all stacks. */
let historySeq = 0;

export const persistence: PersistencePipeline = new PersistencePipeline(
  persistenceHost(
    () => useVelStore.getState(),
    (patch) => useVelStore.setState(patch),
  ),
);

const canEditNow = () => canEditInRoom(useCollabStore.getState());

function isWorkspaceMember(state: VelData, targetId: string, workspaceId: string): boolean {
  return workspaceIdOfTarget(state.documents, targetId) === workspaceId;
}

export const useVelStore = create<VelState>()((rawSet, get, api) => {
  // Every update that sets the library passes the ownership filter, also from outside.
  const set = ((partial: unknown, replace?: boolean) =>
    rawSet(
      (state) =>
        filterLibraryUpdate(
          state,
          (typeof partial === "function" ? partial(state) : partial) as Partial<VelState>,
          storeDatabase().name,
        ),
      replace as false,
    )) as typeof rawSet;
  api.setState = set;
  const items = (c: ContentCollection, t: string) => get()[c][t] ?? [];

  function commit(entry: HistoryEntry, targetId: string | null, workspaceId: string | null) {
    const state = get();
    let undoByTarget = state.undoByTarget;
    let redoByTarget = state.redoByTarget;
    let workspaceUndoById = state.workspaceUndoById;
    let workspaceRedoById = state.workspaceRedoById;
    const surfaces = new Set<string>();
    for (const change of entry.changes) {
      if ("targetId" in change && change.targetId) surfaces.add(change.targetId);
    }
    if (targetId !== null) {
      surfaces.add(targetId);
      undoByTarget = pushEntry(undoByTarget, targetId, entry);
      for (const t of surfaces) {
        redoByTarget = clearStack(redoByTarget, t);
        workspaceRedoById = clearStack(workspaceRedoById, workspaceIdOfTarget(state.documents, t));
      }
    } else if (workspaceId !== null) {
      const top = topOf(workspaceUndoById, workspaceId);
      const merged = coalesceLayerEdit(top, entry);
      workspaceUndoById = pushEntry(
        merged ? popEntry(workspaceUndoById, workspaceId) : workspaceUndoById,
        workspaceId,
        merged ?? entry,
      );
      workspaceRedoById = clearStack(workspaceRedoById, workspaceId);
      for (const t of Object.keys(redoByTarget)) {
        if (isWorkspaceMember(state, t, workspaceId)) redoByTarget = clearStack(redoByTarget, t);
      }
    }
    set({ undoByTarget, redoByTarget, workspaceUndoById, workspaceRedoById });
  }

  function applyAndRecord(
    targetId: string,
    changes: readonly ChangeRecord[],
    workspaceId: string | null,
  ): boolean {
    if (!canEditNow()) return false;
    const kept = changes.filter(
      (c) => !("removed" in c) || c.removed.length > 0 || c.inserted.length > 0,
    );
    if (kept.length === 0) return false;
    const before = get();
    const result = applyChanges(before, targetId, kept, false, persistence);
    const { droppedLinks, touchedTargets, touchedDocuments, ...patch } = result;
    void touchedTargets;
    void touchedDocuments;
    set(patch);
    let list = kept;
    const explicit = new Set(
      kept.flatMap((c) =>
        c.collection === "spatialLinks" ? c.removed.map((p) => p.entity.id) : [],
      ),
    );
    const dropped = droppedLinks.filter((l) => !explicit.has(l.id));
    if (dropped.length > 0) {
      const linkChange: ChangeRecord = {
        collection: "spatialLinks",
        removed: dropped.map((entity) => ({
          entity,
          index: before.spatialLinks.findIndex((l) => l.id === entity.id),
        })),
        inserted: [],
      };
      const at = kept.findIndex((c) => c.collection === "layers");
      list = at < 0 ? [...kept, linkChange] : [...kept.slice(0, at), linkChange, ...kept.slice(at)];
    }
    historySeq += 1;
    commit({ seq: historySeq, changes: list }, workspaceId === null ? targetId : null, workspaceId);
    if (kept.some((c) => c.collection !== "selection")) persistence.scheduleFlush();
    return true;
  }

  const recordTargetEdit = (targetId: string, changes: readonly ChangeRecord[]) =>
    applyAndRecord(targetId, changes, null);

  function contentChange(
    collection: ContentCollection,
    targetId: string,
    removed: readonly ContentItem[],
    inserted: readonly ContentItem[],
    positions?: ReadonlyMap<string, number>,
  ): ContentChange {
    const list = items(collection, targetId);
    const indexOf = (id: string) => list.findIndex((i) => i.id === id);
    return {
      collection,
      targetId,
      removed: removed.map((entity) => ({ entity, index: indexOf(entity.id) })),
      inserted: inserted.map((entity, n) => {
        const at = positions?.get(entity.id) ?? indexOf(entity.id);
        return { entity, index: at >= 0 ? at : list.length + n };
      }),
    };
  }

  function appendItems(
    collection: ContentCollection,
    targetId: string,
    added: readonly ContentItem[],
  ) {
    const base = items(collection, targetId).length;
    return recordTargetEdit(targetId, [
      {
        collection,
        targetId,
        removed: [],
        inserted: added.map((entity, n) => ({ entity, index: base + n })),
      },
    ]);
  }

  function addItem(collection: ContentCollection, item: ContentItem, layerId: string) {
    const targetId = item.targetId;
    if (!targetId) return false;
    if (items(collection, targetId).some((i) => i.id === item.id)) return false;
    const placed = normalise(collection, { ...item, layerId: item.layerId ?? layerId });
    if (!isItemOnWritableLayer(get(), collection, targetId, placed)) return false;
    return appendItems(collection, targetId, [placed]);
  }

  function addBatch(
    collection: ContentCollection,
    targetId: string,
    batch: readonly ContentItem[],
  ) {
    const existing = new Set(items(collection, targetId).map((i) => i.id));
    const ids = new Set(batch.map((i) => i.id));
    if (batch.length === 0 || ids.size !== batch.length) return false;
    const placed = batch.map((i) =>
      normalise(collection, { ...i, layerId: i.layerId ?? "tool:images" }),
    );
    const ok = placed.every(
      (i) =>
        !existing.has(i.id) &&
        i.targetId === targetId &&
        isItemOnWritableLayer(get(), collection, targetId, i),
    );
    return ok && appendItems(collection, targetId, placed);
  }

  function updateItem(
    collection: ContentCollection,
    targetId: string,
    id: string,
    patch: Readonly<Record<string, unknown>>,
    stamp = true,
  ) {
    const old = items(collection, targetId).find((i) => i.id === id);
    if (!old || !isItemOnWritableLayer(get(), collection, targetId, old)) return false;
    const preset =
      collection === "docRefsByTarget" && typeof patch.preset === "string"
        ? docRefPresets[patch.preset as DocRefPreset]
        : undefined;
    const next = normalise(collection, {
      ...old,
      ...preset,
      ...patch,
      ...(stamp ? { updatedAt: Date.now() } : {}),
    } as ContentItem);
    if (!isItemOnWritableLayer(get(), collection, targetId, next)) return false;
    const { updatedAt: _a, ...restOld } = old;
    const { updatedAt: _b, ...restNext } = next;
    if (deepEqual(restOld, restNext)) return false;
    return recordTargetEdit(targetId, [contentChange(collection, targetId, [old], [next])]);
  }

  function deleteItems(collection: ContentCollection, targetId: string, ids: readonly string[]) {
    const wanted = new Set(ids);
    const state = get();
    const gone = items(collection, targetId).filter(
      (i) => wanted.has(i.id) && isItemOnWritableLayer(state, collection, targetId, i),
    );
    if (gone.length === 0) return false;
    return recordTargetEdit(targetId, [contentChange(collection, targetId, gone, [])]);
  }

  /** Replaces strokes by pieces at their position; pieces take the replaced stroke's layer. */
  function replaceStrokes(
    targetId: string,
    replacements: ReadonlyMap<string, readonly ContentItem[]>,
  ) {
    const state = get();
    const editable = isEditableStroke(state, targetId);
    const strokes = items("strokesByTarget", targetId);
    const removed: { entity: ContentItem; index: number }[] = [];
    const inserted: { entity: ContentItem; index: number }[] = [];
    let shift = 0;
    strokes.forEach((stroke, index) => {
      const pieces = replacements.get(stroke.id);
      if (!pieces || !editable(stroke)) return;
      removed.push({ entity: stroke, index });
      pieces.forEach((piece, k) =>
        inserted.push({ entity: { ...piece, layerId: stroke.layerId }, index: index + shift + k }),
      );
      shift += pieces.length - 1;
    });
    if (removed.length === 0) return false;
    return recordTargetEdit(targetId, [
      { collection: "strokesByTarget", targetId, removed, inserted },
    ]);
  }

  return {
    ...INITIAL_VEL_DATA,
    ...createLayerActions(get, set, persistence),
    ...createSettingsActions(get, set, persistence),
    ...createStrokeStyleActions(get),

    canEdit: canEditNow,

    addStroke(stroke, layerId) {
      if (!stroke.targetId) return false;
      return addItem(
        "strokesByTarget",
        { ...stroke, layerId: layerId ?? strokeLayerId(stroke as unknown as Stroke) },
        "base",
      );
    },

    eraseStrokeIds(targetId, ids) {
      const editable = isEditableStroke(get(), targetId);
      const wanted = new Set(ids);
      const gone = items("strokesByTarget", targetId).filter(
        (s) => wanted.has(s.id) && editable(s),
      );
      if (gone.length === 0) return false;
      return recordTargetEdit(targetId, [contentChange("strokesByTarget", targetId, gone, [])]);
    },

    replaceStrokeWithSlices(targetId, strokeId, slices) {
      const strokes = items("strokesByTarget", targetId);
      if (slices.some((s) => s.targetId !== targetId)) return false;
      if (slices.some((s) => s.id !== strokeId && strokes.some((o) => o.id === s.id))) return false;
      const only = slices[0];
      if (slices.length === 1 && only && only.id === strokeId) {
        const old = strokes.find((s) => s.id === strokeId);
        if (old && deepEqual({ ...only, layerId: old.layerId }, old)) return false;
      }
      return replaceStrokes(targetId, new Map([[strokeId, slices]]));
    },

    eraseStrokes(targetId, replacements) {
      return replaceStrokes(targetId, new Map(Object.entries(replacements)));
    },

    saveLocalTranscription(strokes, transcription) {
      const first = strokes[0];
      if (!first?.targetId || !canEditNow()) return false;
      const targetId = first.targetId;
      const current = items("strokesByTarget", targetId);
      const byId = new Map(current.map((s) => [s.id, s]));
      if (strokes.some((s) => s.targetId !== targetId || !byId.has(s.id))) return false;
      const changed = strokes.map((s) => ({
        ...byId.get(s.id)!,
        transcription,
        cluster_id: transcription.clusterId,
        updatedAt: transcription.updatedAt,
      }));
      const replaced = new Map(changed.map((s) => [s.id, s]));
      set({
        strokesByTarget: {
          ...get().strokesByTarget,
          [targetId]: current.map((s) => replaced.get(s.id) ?? s),
        },
      });
      persistence.recordContent(
        "strokesByTarget",
        targetId,
        strokes.map((s) => byId.get(s.id)!),
        changed,
      );
      persistence.scheduleFlush();
      return true;
    },

    addNote(note, layerId) {
      return addItem(
        "notesByTarget",
        { ...note, layerId: layerId ?? note.layerId },
        note.layerId === "ai-notes" ? "ai-notes" : "tool:text",
      );
    },
    updateNote: (targetId, id, patch) => updateItem("notesByTarget", targetId, id, patch),
    deleteNote: (targetId, id) => deleteItems("notesByTarget", targetId, [id]),

    addClipCard: (clip) => addItem("clipsByTarget", clip, "tool:images"),
    updateClipCard(targetId, id, patch, options) {
      if (!options?.silentImageUpgrade) return updateItem("clipsByTarget", targetId, id, patch);
      const url = patch.imageDataUrl;
      const old = items("clipsByTarget", targetId).find((c) => c.id === id);
      if (!old || typeof url !== "string" || url === old.imageDataUrl) return false;
      const upgraded = { ...old, imageDataUrl: url };
      const upgrade = (stacks: HistoryStacks): HistoryStacks =>
        Object.fromEntries(
          Object.entries(stacks).map(([key, stack]) => [
            key,
            stack.map((entry) => ({
              ...entry,
              changes: entry.changes.map((change) =>
                change.collection !== "clipsByTarget"
                  ? change
                  : {
                      ...change,
                      removed: change.removed.map((p) =>
                        p.entity.id === id
                          ? { ...p, entity: { ...p.entity, imageDataUrl: url } }
                          : p,
                      ),
                      inserted: change.inserted.map((p) =>
                        p.entity.id === id
                          ? { ...p, entity: { ...p.entity, imageDataUrl: url } }
                          : p,
                      ),
                    },
              ),
            })),
          ]),
        );
      const s = get();
      set({
        clipsByTarget: {
          ...s.clipsByTarget,
          [targetId]: items("clipsByTarget", targetId).map((c) => (c.id === id ? upgraded : c)),
        },
        undoByTarget: upgrade(s.undoByTarget),
        redoByTarget: upgrade(s.redoByTarget),
        workspaceUndoById: upgrade(s.workspaceUndoById),
        workspaceRedoById: upgrade(s.workspaceRedoById),
      });
      persistence.recordContent("clipsByTarget", targetId, [old], [upgraded]);
      persistence.scheduleFlush();
      return true;
    },
    deleteClipCard: (targetId, id) => deleteItems("clipsByTarget", targetId, [id]),

    addDocRefCard: (card) => addItem("docRefsByTarget", card, "tool:images"),
    updateDocRefCard: (targetId, id, patch) => updateItem("docRefsByTarget", targetId, id, patch),
    deleteDocRefCard: (targetId, id) => deleteItems("docRefsByTarget", targetId, [id]),

    addPageFrame: (frame) => addItem("pageFramesByTarget", frame, "tool:images"),
    addPageFramesBatch: (targetId, frames) => addBatch("pageFramesByTarget", targetId, frames),
    updatePageFrame: (targetId, id, patch) => updateItem("pageFramesByTarget", targetId, id, patch),
    deletePageFrame: (targetId, id) => deleteItems("pageFramesByTarget", targetId, [id]),

    addImage: (image) => addItem("imagesByTarget", image, "tool:images"),

    toggleShapeMaskReveal(targetId, strokeId) {
      const old = items("strokesByTarget", targetId).find((s) => s.id === strokeId);
      const shape = old?.shape as { maskReveal?: boolean; revealed?: boolean } | undefined;
      if (!old || !shape?.maskReveal || !isEditableStroke(get(), targetId)(old)) return false;
      const next = {
        ...old,
        shape: { ...shape, revealed: !shape.revealed },
        updatedAt: Date.now(),
      };
      return recordTargetEdit(targetId, [
        contentChange("strokesByTarget", targetId, [old], [next]),
      ]);
    },

    createDocRefCard(targetId, docId, position) {
      const doc = get().documents.find((d) => d.id === docId);
      if (!doc || doc.trashedAt || targetId.startsWith("doc:")) return null;
      const n = items("docRefsByTarget", targetId).length;
      const now = Date.now();
      const card: ContentItem = {
        id: newId(),
        targetId,
        docId,
        titleSnapshot: doc.title,
        x: position?.x ?? 36 + 24 * n,
        y: position?.y ?? 36 + 24 * n,
        ...docRefPresets.M,
        preset: "M",
        previewMode: "crop",
        createdAt: now,
        updatedAt: now,
      };
      return addItem("docRefsByTarget", card, "tool:images")
        ? items("docRefsByTarget", targetId).at(-1)!
        : null;
    },

    addResourceCard(item, link) {
      const targetId = item.targetId;
      if (!targetId || !canEditNow()) return false;
      const collection: ContentCollection = "content" in item ? "notesByTarget" : "imagesByTarget";
      const placed = {
        ...item,
        layerId: item.layerId ?? (collection === "notesByTarget" ? "tool:text" : "tool:images"),
      };
      if (!isItemOnWritableLayer(get(), collection, targetId, placed)) return false;
      return recordTargetEdit(targetId, [
        {
          collection,
          targetId,
          removed: [],
          inserted: [{ entity: placed, index: items(collection, targetId).length }],
        },
        {
          collection: "spatialLinks",
          removed: [],
          inserted: [{ entity: link, index: get().spatialLinks.length }],
        },
      ]);
    },

    transformSelection(targetId, content, anchorUpdates = []) {
      const state = get();
      const changes: ChangeRecord[] = [];
      for (const [key, collection] of SELECTION_KEYS) {
        const current = items(collection, targetId);
        const pairs: [ContentItem, ContentItem][] = [];
        for (const moved of content[key] ?? []) {
          const old = current.find((i) => i.id === moved.id);
          if (!old || !isItemOnWritableLayer(state, collection, targetId, old)) continue;
          const next = collection === "pageFramesByTarget" ? { ...moved, z: old.z } : moved;
          if (!deepEqual(old, next)) pairs.push([old, normalise(collection, next)]);
        }
        if (pairs.length > 0) {
          changes.push(
            contentChange(
              collection,
              targetId,
              pairs.map((p) => p[0]),
              pairs.map((p) => p[1]),
            ),
          );
        }
      }
      const linkPairs = anchorUpdates.flatMap((u) => {
        const index = state.spatialLinks.findIndex((l) => l.id === u.linkId);
        const old = state.spatialLinks[index];
        return old
          ? [{ old, next: { ...old, [u.side]: u.anchor, updatedAt: Date.now() }, index }]
          : [];
      });
      if (linkPairs.length > 0) {
        changes.push({
          collection: "spatialLinks",
          removed: linkPairs.map((p) => ({ entity: p.old, index: p.index })),
          inserted: linkPairs.map((p) => ({ entity: p.next, index: p.index })),
        });
      }
      return recordTargetEdit(targetId, changes);
    },

    transferSelectionToDocument(targetId, ids, docId, mode) {
      const state = get();
      const dest = state.documents.find((d) => d.id === docId);
      if (!dest || dest.trashedAt || documentIdOfTarget(targetId) === docId) return 0;
      const destTarget = firstSurfaceOf(dest);
      const wanted = new Set(ids);
      const now = Date.now();
      const changes: ContentChange[] = [];
      let inserted = 0;
      for (const [, collection] of SELECTION_KEYS) {
        const editable =
          collection === "strokesByTarget"
            ? isEditableStroke(state, targetId)
            : (i: ContentItem) => isItemOnWritableLayer(state, collection, targetId, i);
        const picked = items(collection, targetId).filter((i) => wanted.has(i.id) && editable(i));
        if (picked.length === 0) continue;
        const base = items(collection, destTarget).length;
        const copies = picked.map((item) =>
          normalise(collection, {
            ...item,
            id: newId(),
            targetId: destTarget,
            layerId: creationLayerOf(collection, item),
            createdAt: now,
            updatedAt: now,
          }),
        );
        if (mode === "move") changes.push(contentChange(collection, targetId, picked, []));
        changes.push({
          collection,
          targetId: destTarget,
          removed: [],
          inserted: copies.map((entity, n) => ({ entity, index: base + n })),
        });
        inserted += copies.length;
      }
      return recordTargetEdit(targetId, changes) ? inserted : 0;
    },

    importPageFramesToCanvas(targetId, pdfDocId, frames) {
      const state = get();
      const pdf = state.documents.find((d) => d.id === pdfDocId);
      if (!pdf || pdf.trashedAt || pdf.kind !== "pdf" || frames.length === 0) return false;
      const existing = new Set(items("pageFramesByTarget", targetId).map((f) => f.id));
      const ids = new Set(frames.map((f) => f.id));
      if (
        ids.size !== frames.length ||
        frames.some((f) => existing.has(f.id) || f.targetId !== targetId)
      )
        return false;
      const docId = documentIdOfTarget(targetId);
      const before = layerStateOf(state, docId);
      const layer: Layer = {
        id: `pdf:${newId()}`,
        name: uniqueLayerName(before.layers, pdf.title.replace(/\.pdf$/i, "").trim() || "PDF 图层"),
        visible: true,
        locked: false,
        opacity: 1,
        isPdfImportLayer: true,
      };
      const brushKind = (state.activeBrushPreset as { kind?: unknown } | null)?.kind;
      const writing =
        before.layerMode === "manual"
          ? before.activeLayerId
          : typeof brushKind === "string"
            ? brushLayerId(brushKind)
            : "tool:gel";
      const withStrokes = new Set(items("strokesByTarget", targetId).map((s) => String(s.layerId)));
      let at = pdfImportLayerIndex(before.layers, writing, withStrokes);
      if (at === before.layers.length) at = before.layers.some((l) => l.id === "base") ? 1 : 0;
      const after = {
        ...before,
        layers: [...before.layers.slice(0, at), layer, ...before.layers.slice(at)],
      };
      const placed = frames.map((f) =>
        normalise("pageFramesByTarget", { ...f, layerId: layer.id }),
      );
      const base = items("pageFramesByTarget", targetId).length;
      const tool = {
        activeTool: state.activeTool,
        activeBrushPreset: state.activeBrushPreset,
        activeWheelSlotIndex: state.activeWheelSlotIndex,
      };
      return recordTargetEdit(targetId, [
        { collection: "layers", docId, before, after },
        {
          collection: "pageFramesByTarget",
          targetId,
          removed: [],
          inserted: placed.map((entity, n) => ({ entity, index: base + n })),
        },
        {
          collection: "selection",
          targetId,
          beforeIds: state.selectionByTarget[targetId] ?? [],
          afterIds: placed.map((f) => f.id),
          beforeTool: tool,
          afterTool: { ...tool, activeTool: "select-lasso" },
        },
      ]);
    },

    duplicateSelection(targetId, content, relayer = false) {
      const state = get();
      const now = Date.now();
      const changes: ContentChange[] = [];
      const ids: string[] = [];
      for (const [key, collection] of SELECTION_KEYS) {
        const base = items(collection, targetId).length;
        const copies: ContentItem[] = [];
        for (const item of content[key] ?? []) {
          const layerId = relayer ? creationLayerOf(collection, item) : item.layerId;
          if (relayer && !layerId) continue;
          let copy: ContentItem = { ...item, id: newId(), targetId, createdAt: now, layerId };
          if (collection === "strokesByTarget") {
            const { transcription: _t, transcriptionFingerprint: _f, ...rest } = copy;
            copy = { ...rest, cluster_id: null, dirty: true, updatedAt: now };
          } else if (collection === "notesByTarget" || collection === "docRefsByTarget") {
            copy = { ...copy, updatedAt: now };
          }
          copy = normalise(collection, copy);
          if (!isItemOnWritableLayer(state, collection, targetId, copy)) continue;
          copies.push(copy);
        }
        if (copies.length === 0) continue;
        ids.push(...copies.map((c) => c.id));
        changes.push({
          collection,
          targetId,
          removed: [],
          inserted: copies.map((entity, n) => ({ entity, index: base + n })),
        });
      }
      return recordTargetEdit(targetId, changes) ? ids : [];
    },
    addImagesBatch: (targetId, images) => addBatch("imagesByTarget", targetId, images),
    updateImage: (targetId, id, patch) => updateItem("imagesByTarget", targetId, id, patch),

    deleteSelection(targetId, ids, linkIds = []) {
      const state = get();
      const wanted = new Set(ids);
      const changes: ChangeRecord[] = [];
      for (const collection of CONTENT_COLLECTIONS) {
        const editable =
          collection === "strokesByTarget"
            ? isEditableStroke(state, targetId)
            : (i: ContentItem) => isItemOnWritableLayer(state, collection, targetId, i);
        const gone = items(collection, targetId).filter((i) => wanted.has(i.id) && editable(i));
        if (gone.length > 0) changes.push(contentChange(collection, targetId, gone, []));
      }
      const links = new Set(linkIds);
      const goneLinks = state.spatialLinks
        .map((entity, index) => ({ entity, index }))
        .filter(
          ({ entity }) =>
            links.has(entity.id) && entity.kind !== "clip" && linkTouchesTarget(entity, targetId),
        );
      if (goneLinks.length > 0)
        changes.push({ collection: "spatialLinks", removed: goneLinks, inserted: [] });
      return recordTargetEdit(targetId, changes);
    },

    setTargetSelection(targetId, ids, options = {}) {
      const state = get();
      const next = [...new Set(ids)];
      const current = state.selectionByTarget[targetId] ?? [];
      const previous = options.previousIds ? [...new Set(options.previousIds)] : current;
      if (deepEqual(next, current)) return;
      const allowed = allowedSelectionIds(state, targetId, next);
      const selectionByTarget = { ...state.selectionByTarget };
      if (allowed.length > 0) selectionByTarget[targetId] = allowed;
      else delete selectionByTarget[targetId];
      set({ selectionByTarget });
      if (options.recordHistory === false || previous.length === 0 || !canEditNow()) return;
      if (deepEqual(previous, next)) return;
      const change: SelectionChange = {
        collection: "selection",
        targetId,
        beforeIds: previous,
        afterIds: next,
      };
      historySeq += 1;
      commit({ seq: historySeq, changes: [change] }, targetId, null);
    },

    recordTargetEdit,
    recordWorkspaceEdit: (workspaceId, changes) =>
      applyAndRecord(workspaceId, changes, workspaceId),

    recordWorkspaceStructureEdit(workspaceId, before, after, childTrash) {
      if (!canEditNow()) return false;
      if (deepEqual(before, after) && (!childTrash || childTrash.before === childTrash.after))
        return false;
      historySeq += 1;
      commit(
        {
          seq: historySeq,
          changes: [{ collection: "workspace", workspaceId, before, after, childTrash }],
        },
        null,
        workspaceId,
      );
      return true;
    },

    undo: (targetId, workspaceId) => step("undo", targetId, workspaceId),
    redo: (targetId, workspaceId) => step("redo", targetId, workspaceId),
  };

  function step(direction: "undo" | "redo", targetId?: string, workspaceId?: string): boolean {
    const from = direction === "undo" ? ("undoByTarget" as const) : ("redoByTarget" as const);
    const to = direction === "undo" ? ("redoByTarget" as const) : ("undoByTarget" as const);
    const wFrom =
      direction === "undo" ? ("workspaceUndoById" as const) : ("workspaceRedoById" as const);
    const wTo =
      direction === "undo" ? ("workspaceRedoById" as const) : ("workspaceUndoById" as const);
    for (;;) {
      const state = get();
      const key = workspaceKeyOf(state, targetId, workspaceId);
      const surfaceTop = topOf(state[from], targetId);
      const workspaceTop = topOf(state[wFrom], key);
      const side = pickSide(surfaceTop, workspaceTop, direction);
      if (side === null) return false;
      const entry = (side === "surface" ? surfaceTop : workspaceTop)!;
      const stackKey = side === "surface" ? targetId! : key;
      const popped = popEntry(state[side === "surface" ? from : wFrom], stackKey);
      set(side === "surface" ? { [from]: popped } : { [wFrom]: popped });
      const only = entry.changes.length === 1 ? entry.changes[0] : undefined;
      if (only?.collection === "selection") {
        const wanted = direction === "undo" ? only.beforeIds : only.afterIds;
        const target = allowedSelectionIds(get(), only.targetId, wanted);
        if (deepEqual(target, get().selectionByTarget[only.targetId] ?? [])) continue;
      }
      const applyTarget = side === "surface" ? targetId! : key;
      const { droppedLinks, touchedTargets, touchedDocuments, ...patch } = applyChanges(
        get(),
        applyTarget,
        entry.changes,
        direction === "undo",
        persistence,
      );
      void droppedLinks;
      void touchedTargets;
      void touchedDocuments;
      const after = get();
      const stacks = side === "surface" ? to : wTo;
      set({ ...patch, [stacks]: pushEntry(after[stacks], stackKey, entry) });
      persistence.scheduleFlush();
      return true;
    }
  }
});

// Selectors used by views.
export const canUndo = (s: VelData, targetId?: string, workspaceId?: string) =>
  Boolean(
    topOf(s.undoByTarget, targetId) ??
    topOf(s.workspaceUndoById, workspaceKeyOf(s, targetId, workspaceId)),
  );
export const canRedo = (s: VelData, targetId?: string, workspaceId?: string) =>
  Boolean(
    topOf(s.redoByTarget, targetId) ??
    topOf(s.workspaceRedoById, workspaceKeyOf(s, targetId, workspaceId)),
  );
export const layersOfActiveDocument = (s: VelData) => layersOf(s, s.activeTabId);

export function workspaceOfDocument(s: VelData, docId: string): string {
  return workspaceIdOfDocument(s.documents, docId);
}

export function documentOfTarget(s: VelData, targetId: string): StoreDocument | undefined {
  const id = documentIdOfTarget(targetId);
  return s.documents.find((d) => d.id === id);
}

export type { ContentItem, ContentMap, SpatialLink };
export { newId };

// The queue skips operations of local-only documents as the store knows them.
registerSyncSeams({ storeDocuments: () => useVelStore.getState().documents });

// The write side as the rest of the front end calls it.
export const flushPersistence = () => persistence.flushPersistence();
export const hasPendingPersistence = () => persistence.hasPendingPersistence();
export const pendingAccountEditCount = () => persistence.pendingAccountEditCount();
export const configurePopoutVelCheckpoint = (winId: string) =>
  persistence.configurePopoutVelCheckpoint(winId);
export const checkpointPopoutVel = () => persistence.checkpointPopoutVel();
export const discardPrivatePendingEdits = (keep: ReadonlySet<string>) =>
  persistence.discardPrivatePendingEdits(keep);

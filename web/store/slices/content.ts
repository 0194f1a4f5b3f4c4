// Adding, changing and removing the items of one surface: strokes, notes,
// clips, reference cards, page frames and images. Each edit is one undo step.
import { strokeLayerId } from "../../core/layers";
import { docRefPresets, type DocRefPreset } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { newId } from "../../core/ids";
import { deepEqual, isEditableStroke, isItemOnWritableLayer } from "../guards";
import type {
  ChangeRecord,
  ContentActions,
  ContentCollection,
  ContentItem,
  HistoryStacks,
} from "../types";
import type { SliceContext } from "./context";
import { canEditNow } from "./history";
import { contentEdits, normalise } from "./contentEdits";

export function createContentSlice({ get, set, persistence }: SliceContext): ContentActions {
  const { items, contentChange } = contentEdits(get);
  const recordTargetEdit = (targetId: string, changes: readonly ChangeRecord[]) =>
    get().recordTargetEdit(targetId, changes);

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
      persistence().recordContent(
        "strokesByTarget",
        targetId,
        strokes.map((s) => byId.get(s.id)!),
        changed,
      );
      persistence().scheduleFlush();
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
      persistence().recordContent("clipsByTarget", targetId, [old], [upgraded]);
      persistence().scheduleFlush();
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

    addImagesBatch: (targetId, images) => addBatch("imagesByTarget", targetId, images),
    updateImage: (targetId, id, patch) => updateItem("imagesByTarget", targetId, id, patch),
  };
}

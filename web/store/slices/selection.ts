// Edits of a whole selection on one surface: moving and restyling it,
// duplicating, deleting, sending it to another document, and bringing PDF
// page frames onto a canvas on a layer of their own. Each is one undo step.
import { brushLayerId, pdfImportLayerIndex } from "../../core/layers";
import { documentIdOfTarget } from "../../core/targetId";
import { newId } from "../../core/ids";
import { deepEqual, isEditableStroke, isItemOnWritableLayer, layerStateOf } from "../guards";
import { linkTouchesTarget } from "../links";
import { CONTENT_COLLECTIONS } from "../types";
import type {
  ChangeRecord,
  ContentChange,
  ContentItem,
  Layer,
  SelectionActions,
  StoreDocument,
} from "../types";
import type { SliceContext } from "./context";
import { SELECTION_KEYS, contentEdits, creationLayerOf, normalise } from "./contentEdits";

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

export function createSelectionSlice({ get }: SliceContext): SelectionActions {
  const { items, contentChange } = contentEdits(get);
  const recordTargetEdit = (targetId: string, changes: readonly ChangeRecord[]) =>
    get().recordTargetEdit(targetId, changes);

  return {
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
  };
}

// Restyling the selected strokes with part of a brush preset: one undo step.
import { resolveStrokeLayer } from "../../core/layers";
import { documentIdOfTarget } from "../../core/targetId";
import { applyBrushPatch, effectiveBrushPatch } from "../../ink/brushPatch";
import { strokeBounds } from "../../ink/strokeBounds";
import type { Stroke } from "../../core/stroke";
import { deepEqual, isEditableStroke, layersOf } from "../guards";
import type { ContentItem, Placed, StrokeStyleActions } from "../types";
import type { SliceContext } from "./context";

export function createStrokeStyleSlice({ get }: SliceContext): StrokeStyleActions {
  const actions: StrokeStyleActions = {
    updateSelectedStrokesBrush(targetId, ids, rawPatch) {
      const patch = effectiveBrushPatch(rawPatch);
      if (Object.keys(patch).length === 0) return false;
      const state = get();
      const editable = isEditableStroke(state, targetId);
      const layers = layersOf(state, documentIdOfTarget(targetId));
      const wanted = new Set(ids);
      const now = Date.now();
      const removed: Placed<ContentItem>[] = [];
      const inserted: Placed<ContentItem>[] = [];
      (state.strokesByTarget[targetId] ?? []).forEach((item, index) => {
        if (!wanted.has(item.id) || !editable(item)) return;
        const stroke = item as unknown as Stroke;
        const next = applyBrushPatch(stroke, patch, state.magneticSnapEnabled);
        if (next === stroke || deepEqual(next, stroke)) return;
        const changed = {
          ...next,
          dirty: true,
          updatedAt: now,
          layerId: resolveStrokeLayer(stroke, layers),
          bbox: strokeBounds(next),
        };
        removed.push({ entity: item, index });
        inserted.push({ entity: changed as unknown as ContentItem, index });
      });
      if (removed.length === 0) return false;
      const ok = state.recordTargetEdit(targetId, [
        { collection: "strokesByTarget", targetId, removed, inserted },
      ]);
      if (ok && typeof patch.color === "string") get().addRecentColor(patch.color);
      return ok;
    },

    recolorStrokes: (targetId, ids, color) =>
      actions.updateSelectedStrokesBrush(targetId, ids, { color }),
  };
  return actions;
}

// The setters the canvas and its toolbar call: the active tool, whether
// scaling keeps stroke widths, the favourite colours, and the draft of a
// spatial link being picked.
import { isBrushKind, type BrushPreset } from "../../core/brushPreset";
import { DEFAULT_BRUSH_PRESETS } from "../../pen-tools/model/presets";
import { DEFAULT_SELECTION_COLORS } from "../appSettings";
import type { CanvasToolActions, CanvasToolData } from "./canvasTypes";
import type { SliceContext } from "./context";

export const INITIAL_CANVAS_TOOL_DATA: CanvasToolData = {
  selectionLockStrokeWidth: true,
  selectionColors: DEFAULT_SELECTION_COLORS,
};

const asBrush = (value: unknown): BrushPreset | undefined =>
  typeof value === "object" && value !== null && isBrushKind((value as BrushPreset).kind)
    ? (value as BrushPreset)
    : undefined;

export function createCanvasToolSlice({ get }: SliceContext): CanvasToolActions {
  return {
    setActiveTool(requested) {
      const tool = requested === "lasso" ? "select-lasso" : requested;
      const state = get();
      if (state.activeTool === tool) return;
      const active = asBrush(state.activeBrushPreset);
      const brush =
        active?.kind === tool
          ? active
          : (DEFAULT_BRUSH_PRESETS.find((p) => p.kind === tool) ?? active);
      state.applySettingsPatch({
        activeTool: tool,
        activeWheelSlotIndex: -1,
        ...(brush ? { activeBrushPreset: brush } : {}),
      });
    },

    setSelectionLockStrokeWidth(on) {
      get().applySettingsPatch({ selectionLockStrokeWidth: on === true });
    },

    setSelectionColors(colors) {
      if (!Array.isArray(colors) || !colors.every((c) => typeof c === "string")) return;
      get().applySettingsPatch({ selectionColors: [...(colors as string[])] });
    },
  };
}

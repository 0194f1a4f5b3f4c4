// The setters the canvas and its toolbar call: the active tool, whether
// scaling keeps stroke widths, the favourite colours, and the draft of a
// spatial link being picked.
import { DEFAULT_SELECTION_COLORS } from "../appSettings";
import type { CanvasToolActions, CanvasToolData } from "./canvasTypes";
import type { SliceContext } from "./context";
import { commitTools, toolChange } from "./penToolState";

export const INITIAL_CANVAS_TOOL_DATA: CanvasToolData = {
  selectionLockStrokeWidth: true,
  selectionColors: DEFAULT_SELECTION_COLORS,
  linkingDraft: null,
};

export function createCanvasToolSlice(context: SliceContext): CanvasToolActions {
  const { get, set } = context;
  return {
    setActiveTool(requested) {
      const change = toolChange(get(), requested);
      if (change) commitTools(context, change);
    },

    setSelectionLockStrokeWidth(on) {
      get().applySettingsPatch({ selectionLockStrokeWidth: on === true });
    },

    setSelectionColors(colors) {
      if (!Array.isArray(colors) || !colors.every((c) => typeof c === "string")) return;
      get().applySettingsPatch({ selectionColors: [...(colors as string[])] });
    },

    startLinkingDraft(draft) {
      set({ linkingDraft: draft });
    },
  };
}

// The setters the canvas and its toolbar call: the active tool, whether
// scaling keeps stroke widths and the favourite colours.
import { makeOp } from "../../sync/model/ops";
import { enqueueSyncOps } from "../../sync/model/queue";
import { DEFAULT_SELECTION_COLORS } from "../appSettings";
import { storeDatabase } from "../services";
import { errorMessage } from "./workspaceShared";
import type { CanvasToolActions, CanvasToolData } from "./canvasTypes";
import type { SliceContext } from "./context";
import { commitTools, toolChange } from "./penToolState";

const SELECTION_COLORS_ID = "selectionColors";

export const INITIAL_CANVAS_TOOL_DATA: CanvasToolData = {
  selectionLockStrokeWidth: true,
  selectionColors: DEFAULT_SELECTION_COLORS,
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
      const list = [...(colors as string[])];
      get().applySettingsPatch({ selectionColors: list });
      // The favourites follow the account to its other devices.
      const value = { id: SELECTION_COLORS_ID, selectionColors: list };
      const op = makeOp("preferences", SELECTION_COLORS_ID, SELECTION_COLORS_ID, value);
      Promise.resolve()
        .then(() => enqueueSyncOps([op], storeDatabase().syncOpsV2))
        .catch((err: unknown) => set({ persistenceError: errorMessage(err) }));
    },
  };
}

// What both pen boxes read from the store: the display items, the active slot
// and tool, and the undo and redo of the history target.
import { useMemo } from "react";
import { useShallow } from "zustand/react/shallow";
import type { BrushPreset } from "../../core/brushPreset";
import { canRedo, canUndo, useVelStore } from "../../store/useVelStore";
import { wheelItems, type WheelItem } from "../model/wheelItems";
import type { ToolWheelSlot } from "../model/toolWheel";

export interface HistoryTarget {
  readonly targetId?: string;
  readonly workspaceId?: string;
}

export function usePenBoxSlots() {
  const s = useVelStore(
    useShallow((st) => ({
      wheelSlots: st.wheelSlots as readonly ToolWheelSlot[],
      brushSlots: st.brushSlots as readonly BrushPreset[],
      activeWheelSlotIndex: st.activeWheelSlotIndex,
      activeTool: st.activeTool,
      activeBrushPreset: st.activeBrushPreset as BrushPreset,
    })),
  );
  const items: WheelItem[] = useMemo(
    () => wheelItems(s.wheelSlots, s.brushSlots),
    [s.wheelSlots, s.brushSlots],
  );
  return { ...s, items };
}

export function useHistory(target: HistoryTarget | undefined) {
  const undoable = useVelStore((st) =>
    target ? canUndo(st, target.targetId, target.workspaceId) : false,
  );
  const redoable = useVelStore((st) =>
    target ? canRedo(st, target.targetId, target.workspaceId) : false,
  );
  return {
    undoable,
    redoable,
    undo: () => void (target && useVelStore.getState().undo(target.targetId, target.workspaceId)),
    redo: () => void (target && useVelStore.getState().redo(target.targetId, target.workspaceId)),
  };
}

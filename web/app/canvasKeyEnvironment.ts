// What the window's canvas keys need from outside the canvas: the store's
// undo history, zen and clip modes, the open workspace and its focused tab.
import type { CanvasKeyEnvironment } from "../canvas/model/canvasKeys";
import { livePageStore } from "../store/slices/workspaceViewState";
import { canRedo, canUndo, useVelStore } from "../store/useVelStore";
import { activeView } from "../workspace/model/tabTargets";
import type { WorkspaceDocument } from "../workspace/model/types";

export function appCanvasKeyEnvironment(): CanvasKeyEnvironment {
  const store = () => useVelStore.getState();
  const openWorkspace = () => {
    const s = store();
    return s.activeTabId === null
      ? undefined
      : s.documents.find((d) => d.id === s.activeTabId && d.trashedAt == null);
  };
  return {
    zen: {
      active: () => store().zenMode,
      toggle: () => store().toggleZenMode(),
      leave: () => store().setZenMode(false),
    },
    clipMode: { active: () => store().clipMode, leave: () => store().setClipMode(false) },
    hasActiveTab: () => openWorkspace() !== undefined,
    // The focused tab's surface: for a PDF reader, the page it is on.
    defaultTarget: () =>
      activeView(
        openWorkspace() as WorkspaceDocument | undefined,
        store().documents as unknown as readonly WorkspaceDocument[],
        livePageStore().read(),
      )?.targetId ?? undefined,
    canUndo: (target) => canUndo(store(), target),
    canRedo: (target) => canRedo(store(), target),
    undo: (target) => void store().undo(target),
    redo: (target) => void store().redo(target),
    mathAutoEval: () => store().workspaceSettings.mathAutoEval !== false,
  };
}

// The workspace slices of the store, built over one shared write path.
import { DEFAULT_WHEEL_SLOTS } from "../../pen-tools/model/toolWheel";
import { defaultBrushSlots } from "../../pen-tools/model/presets";
import type { LibraryActions } from "../types";
import type { SliceContext } from "./context";
import { createLibrarySlice } from "./library";
import { createWorkspaceDock } from "./workspaceDock";
import { createHydrationSlice } from "./workspaceHydration";
import { createWorkspaceOps } from "./workspaceOps";
import { createSessionSlice } from "./workspaceSession";
import type { WorkspaceActions, WorkspaceData } from "./workspaceTypes";
import { createDocumentWrites } from "./workspaceWrites";

export const INITIAL_WORKSPACE_DATA: WorkspaceData = {
  hydratedWorkspaceIds: [],
  hydratingWorkspaceIds: [],
  userHasNavigatedLocally: false,
  localLastInteractionAt: 0,
  pendingRemoteHandoff: null,
  activePdfName: null,
  activePdfDocId: null,
  pdfPageCount: 0,
  pdfCurrentPage: 1,
  pdfJumpRequest: null,
  scratchpadPinnedPageId: null,
  wheelSlots: DEFAULT_WHEEL_SLOTS,
  brushSlots: defaultBrushSlots(),
  lastActiveToolWheel: null,
  lastToolWheelBeforePreset: null,
};

export function createWorkspaceSlice(context: SliceContext): WorkspaceActions & LibraryActions {
  const { get } = context;
  const writes = createDocumentWrites(context, {
    publishSession: () => get().publishSession(),
    closeTrashed(ids) {
      const { openTabIds, recentIds } = get();
      const gone = new Set(ids);
      if (openTabIds.some((id) => gone.has(id))) for (const id of ids) get().closeOpenTab(id);
      if (recentIds.some((id) => gone.has(id)))
        get().setOpenTabs({ recentIds: get().recentIds.filter((id) => !gone.has(id)) });
    },
  });
  const library = createLibrarySlice(context, writes);
  return {
    ...writes.actions,
    ...library.actions,
    ...createHydrationSlice(context),
    ...createWorkspaceOps(context, writes, library.defaultToolWheelFor),
    ...createWorkspaceDock(context),
    ...createSessionSlice(context, writes),
  };
}

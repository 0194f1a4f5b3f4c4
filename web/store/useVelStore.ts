// The application store: every view reads it and changes data only through
// its actions; each edit is one undo step and is written by the persistence
// pipeline. The store is composed here from one slice per subsystem; its
// services, the pipeline among them, are set by the composition root at boot.
import { create } from "zustand";
import { DEFAULT_LAYERS } from "../core/layers";
import { documentIdOfTarget, workspaceIdOfDocument } from "../core/targetId";
import { newId } from "../core/ids";
import { layersOf, workspaceKeyOf } from "./guards";
import { topOf } from "./history";
import { filterLibraryUpdate } from "./libraryOwnership";
import { storeDatabase, storePersistence } from "./services";
import { watchStore } from "./storeWatchers";
import type { SliceContext } from "./slices/context";
import { createAccountNoticeSlice, INITIAL_ACCOUNT_NOTICE_DATA } from "./slices/accountNotices";
import { createCanvasToolSlice, INITIAL_CANVAS_TOOL_DATA } from "./slices/canvasTools";
import { createPdfViewSlice, INITIAL_PDF_VIEW_DATA } from "./slices/pdfView";
import { createPenToolSlice, INITIAL_PEN_TOOL_DATA } from "./slices/penTools";
import { createClipboardSlice } from "./slices/clipboard";
import { createContentSlice } from "./slices/content";
import { createEraseSessionSlice, INITIAL_ERASE_SESSION_DATA } from "./slices/eraseSession";
import { createHistorySlice, INITIAL_HISTORY_DATA } from "./slices/history";
import { createLayerSlice, INITIAL_LAYER_DATA } from "./slices/layers";
import { createLinkSlice, INITIAL_LINK_DATA } from "./slices/linkActions";
import { INITIAL_LIBRARY_DATA } from "./slices/library";
import { createLibraryWritesSlice } from "./slices/libraryWrites";
import { createSelectionSlice } from "./slices/selection";
import { createSettingsSlice, INITIAL_SETTINGS_DATA } from "./slices/settings";
import { createStrokeStyleSlice } from "./slices/strokeStyle";
import { createTimeMachineSlice, INITIAL_TIME_MACHINE_DATA } from "./slices/timeMachine";
import { createBundleSlice } from "./slices/bundles";
import { createWorkspaceSlice, INITIAL_WORKSPACE_DATA } from "./slices/workspace";
import type {
  ContentItem,
  ContentMap,
  SpatialLink,
  StoreDocument,
  VelData,
  VelState,
} from "./types";

export type {
  AnchorUpdate,
  SelectionContent,
  VelActions,
  VelData,
  VelState,
  WorkspaceSettingsSlice,
} from "./types";

export const INITIAL_VEL_DATA: VelData = {
  layers: DEFAULT_LAYERS,
  layerMode: "auto",
  activeLayerId: undefined,
  activeTool: "gel",
  activeBrushPreset: null,
  activeWheelSlotIndex: 0,
  documents: [],
  activeTabId: null,
  strokesByTarget: {},
  notesByTarget: {},
  clipsByTarget: {},
  docRefsByTarget: {},
  pageFramesByTarget: {},
  imagesByTarget: {},
  selectionByTarget: {},
  spatialLinks: [],
  hiddenAuthorIds: [],
  ...INITIAL_HISTORY_DATA,
  ...INITIAL_LAYER_DATA,
  ...INITIAL_SETTINGS_DATA,
  ...INITIAL_LIBRARY_DATA,
  ...INITIAL_WORKSPACE_DATA,
};

export const useVelStore = create<VelState>()((rawSet, get, api) => {
  // Every update that sets the library passes the ownership filter, also from outside.
  const set = ((partial: unknown, replace?: boolean) =>
    rawSet(
      (state) =>
        filterLibraryUpdate(
          state,
          (typeof partial === "function" ? partial(state) : partial) as Partial<VelState>,
          () => storeDatabase().name,
        ),
      replace as false,
    )) as typeof rawSet;
  api.setState = set;
  const context: SliceContext = { get, set, persistence: storePersistence };
  return {
    ...INITIAL_VEL_DATA,
    ...createHistorySlice(context),
    ...createContentSlice(context),
    ...createSelectionSlice(context),
    ...createLayerSlice(context),
    ...createSettingsSlice(context),
    ...createStrokeStyleSlice(context),
    ...createWorkspaceSlice(context),
    ...INITIAL_ERASE_SESSION_DATA,
    ...INITIAL_CANVAS_TOOL_DATA,
    ...INITIAL_PEN_TOOL_DATA,
    ...createEraseSessionSlice(context),
    ...createCanvasToolSlice(context),
    ...createPenToolSlice(context),
    ...createClipboardSlice(context),
    ...INITIAL_PDF_VIEW_DATA,
    ...createPdfViewSlice(context),
    ...createLibraryWritesSlice(context),
    ...INITIAL_LINK_DATA,
    ...createLinkSlice(context),
    ...INITIAL_ACCOUNT_NOTICE_DATA,
    ...createAccountNoticeSlice(context),
    ...INITIAL_TIME_MACHINE_DATA,
    ...createTimeMachineSlice(context),
    ...createBundleSlice(context),
  };
});

watchStore(useVelStore);

/** Every slice's initial data: what a store swapped over to another database starts from. */
export const INITIAL_STORE_DATA: Partial<VelState> = {
  ...INITIAL_VEL_DATA,
  ...INITIAL_ERASE_SESSION_DATA,
  ...INITIAL_CANVAS_TOOL_DATA,
  ...INITIAL_PEN_TOOL_DATA,
  ...INITIAL_PDF_VIEW_DATA,
  ...INITIAL_LINK_DATA,
  ...INITIAL_ACCOUNT_NOTICE_DATA,
  ...INITIAL_TIME_MACHINE_DATA,
};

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

// The write side as the rest of the front end calls it.
export const flushPersistence = () => storePersistence().flushPersistence();
export const hasPendingPersistence = () => storePersistence().hasPendingPersistence();
export const pendingAccountEditCount = () => storePersistence().pendingAccountEditCount();
export const configurePopoutVelCheckpoint = (winId: string) =>
  storePersistence().configurePopoutVelCheckpoint(winId);
export const checkpointPopoutVel = () => storePersistence().checkpointPopoutVel();
export const discardPrivatePendingEdits = (keep: ReadonlySet<string>) =>
  storePersistence().discardPrivatePendingEdits(keep);

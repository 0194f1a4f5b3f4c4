// Records the store keeps per surface, the change records every edit produces,
// and the state and actions of each slice of the store. Item shapes are read
// structurally: the store needs only the fields below and carries the rest of
// each record untouched. Slices import their types from here only, so none of
// them needs the composed store module.
import type { AccountNoticeActions, AccountNoticeData } from "./slices/accountNoticeTypes";
import type { Layer, LayerMode } from "../core/layers";
import type { Paper, PaperPatch, PaperTarget } from "../core/paper";
import type { BrushPatch } from "../ink/brushPatch";
import type { StylusSettings, ThemeSettings } from "./appSettings";
import type { FolderRecord } from "./libraryRecords";
import type { CanvasSlices } from "./slices/canvasTypes";
import type { PenToolSlices } from "./slices/penToolTypes";
import type { WorkspaceActions, WorkspaceData } from "./slices/workspaceTypes";
import type { PdfViewSlices } from "./slices/pdfViewTypes";
import type { TimeMachineActions, TimeMachineData } from "./slices/timeMachineTypes";
import type { BundleActions } from "./slices/bundleTypes";

export type { DocumentCreationOptions, DocumentImport } from "./slices/workspaceTypes";

export interface ContentItem {
  readonly id: string;
  readonly targetId?: string;
  readonly layerId?: string;
  readonly createdAt?: number;
  readonly updatedAt?: number;
  readonly authorUserId?: string;
  readonly via?: string;
  readonly [field: string]: unknown;
}

export const CONTENT_COLLECTIONS = [
  "strokesByTarget",
  "notesByTarget",
  "clipsByTarget",
  "docRefsByTarget",
  "pageFramesByTarget",
  "imagesByTarget",
] as const;
export type ContentCollection = (typeof CONTENT_COLLECTIONS)[number];

export type ContentMap = Readonly<Record<string, readonly ContentItem[]>>;

export type { Layer, LayerMode };

export interface LayerState {
  readonly layers: readonly Layer[];
  readonly layerMode?: LayerMode;
  readonly activeLayerId?: string;
}

export interface LinkAnchor {
  readonly kind: string;
  readonly targetId: string;
  readonly docId?: string;
  readonly bbox?: unknown;
  /** The elements the anchor is made of (clip, card or selection ids). */
  readonly elementIds?: readonly string[];
  /** The 1-based page position at creation, for page surfaces. */
  readonly pageNumber?: number;
  readonly resourceId?: string;
  readonly timestampSec?: number;
  readonly url?: string;
  readonly scrollY?: number;
  /** The badge's manual displacement, in world units. */
  readonly badgeOffset?: { readonly dx: number; readonly dy: number };
}

export interface SpatialLink {
  readonly id: string;
  readonly workspaceId: string;
  readonly kind: string;
  readonly from: LinkAnchor;
  readonly to: LinkAnchor;
  readonly label?: string;
  readonly createdAt: number;
  readonly updatedAt: number;
}

export interface Placed<T> {
  readonly entity: T;
  readonly index: number;
}

export interface ContentChange {
  readonly collection: ContentCollection;
  readonly targetId?: string;
  readonly removed: readonly Placed<ContentItem>[];
  readonly inserted: readonly Placed<ContentItem>[];
}

export interface LinksChange {
  readonly collection: "spatialLinks";
  readonly removed: readonly Placed<SpatialLink>[];
  readonly inserted: readonly Placed<SpatialLink>[];
}

export interface LayersChange {
  readonly collection: "layers";
  readonly docId: string | null;
  readonly before: LayerState;
  readonly after: LayerState;
  readonly coalesceKey?: string;
  readonly timestamp?: number;
}

export interface PdfPagesState {
  readonly virtualPages?: readonly unknown[];
  readonly hiddenPages?: readonly number[];
}

export interface PdfPagesChange {
  readonly collection: "pdfPages";
  readonly docId: string;
  readonly before: PdfPagesState;
  readonly after: PdfPagesState;
}

export interface WorkspaceChange {
  readonly collection: "workspace";
  readonly workspaceId: string;
  readonly before: unknown;
  readonly after: unknown;
  readonly childTrash?: {
    readonly docId: string;
    readonly before: number | null;
    readonly after: number | null;
  };
}

export interface ToolSnapshot {
  readonly activeTool: string;
  readonly activeBrushPreset: unknown;
  readonly activeWheelSlotIndex: number;
}

export interface SelectionChange {
  readonly collection: "selection";
  readonly targetId: string;
  readonly beforeIds: readonly string[];
  readonly afterIds: readonly string[];
  readonly beforeTool?: ToolSnapshot;
  readonly afterTool?: ToolSnapshot;
}

export type ChangeRecord =
  ContentChange | LinksChange | LayersChange | PdfPagesChange | WorkspaceChange | SelectionChange;

export interface HistoryEntry {
  readonly seq: number;
  readonly changes: readonly ChangeRecord[];
}

export type HistoryStacks = Readonly<Record<string, readonly HistoryEntry[]>>;

export function isContentChange(change: ChangeRecord): change is ContentChange {
  return (CONTENT_COLLECTIONS as readonly string[]).includes(change.collection);
}

/** The library record fields the store reads. */
export interface StoreDocument {
  readonly id: string;
  readonly title: string;
  readonly kind: string;
  readonly parentWorkspaceId?: string | null;
  readonly trashedAt?: number | null;
  readonly syncState?: string;
  readonly syncError?: string;
  readonly ownerAccountId?: string;
  readonly layers?: readonly Layer[];
  readonly layerMode?: LayerMode;
  readonly activeLayerId?: string;
  readonly virtualPages?: readonly unknown[];
  readonly hiddenPages?: readonly number[];
  readonly workspace?: unknown;
  readonly pinnedOffline?: boolean;
  readonly updatedAt?: number;
  readonly [field: string]: unknown;
}

// ---- the state of the store, by slice ---------------------------------------

/** The workspace settings fields the store reads; the rest of the record is carried along. */
export interface WorkspaceSettingsSlice {
  readonly syncEnabled: boolean;
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId?: string;
  readonly defaultSyncMode: string;
  readonly [field: string]: unknown;
}

/** Surface content, links and selections: what the change records apply to. */
export interface ContentData extends ToolSnapshot {
  readonly documents: readonly StoreDocument[];
  readonly layers: readonly Layer[];
  readonly layerMode: LayerMode;
  readonly activeLayerId?: string;
  readonly activeTabId: string | null;
  readonly hiddenAuthorIds: readonly string[];
  readonly strokesByTarget: ContentMap;
  readonly notesByTarget: ContentMap;
  readonly clipsByTarget: ContentMap;
  readonly docRefsByTarget: ContentMap;
  readonly pageFramesByTarget: ContentMap;
  readonly imagesByTarget: ContentMap;
  readonly spatialLinks: readonly SpatialLink[];
  readonly selectionByTarget: Readonly<Record<string, readonly string[]>>;
}

export interface HistoryData {
  readonly undoByTarget: HistoryStacks;
  readonly redoByTarget: HistoryStacks;
  readonly workspaceUndoById: HistoryStacks;
  readonly workspaceRedoById: HistoryStacks;
}

export interface LayerNotice {
  readonly targetId: string;
  readonly text: string;
}

export interface LayerData {
  readonly layerNotice: LayerNotice | null;
  readonly highlightedAuthorId: string | null;
  readonly protectOwnerLayer: boolean;
  readonly allowForkExport: boolean;
  readonly isSharedWorkspace: boolean;
  readonly workspaceOwnerUserId: string | null;
}

export interface SettingsData {
  readonly workspaceSettings: WorkspaceSettingsSlice;
  readonly themeSettings: ThemeSettings;
  readonly stylusSettings: StylusSettings;
  readonly boardPaper: Paper;
  readonly scratchpadPaper: Paper;
  readonly syncScratchpadPaper: boolean;
  readonly pdfMarginPx: number;
  readonly recentColors: readonly string[];
  readonly magneticSnapEnabled: boolean;
  readonly workspaceSidebarOpen: boolean;
  /** Pixels, 190..340. */
  readonly workspaceSidebarWidth: number;
  readonly zenMode: boolean;
  /** True once the settings record was loaded. */
  readonly hydrated: boolean;
  /** The last failure to read or write the database, shown by the shell. */
  readonly persistenceError: string | null;
}

export interface LibraryData {
  readonly folders: readonly Readonly<Record<string, unknown>>[];
  readonly openTabIds: readonly string[];
  readonly recentIds: readonly string[];
  readonly libraryReady: boolean;
}

export interface VelData
  extends ContentData, HistoryData, LayerData, SettingsData, LibraryData, WorkspaceData {}

// ---- the actions of the store, by slice ---------------------------------------

type Id = string;
type Patch = Readonly<Record<string, unknown>>;

/** Items of one surface by kind, as selections and the clipboard carry them. */
export interface SelectionContent {
  readonly strokes?: readonly ContentItem[];
  readonly notes?: readonly ContentItem[];
  readonly clips?: readonly ContentItem[];
  readonly docRefs?: readonly ContentItem[];
  readonly pageFrames?: readonly ContentItem[];
  readonly images?: readonly ContentItem[];
}

export interface AnchorUpdate {
  readonly linkId: string;
  readonly side: "from" | "to";
  readonly anchor: SpatialLink["from"];
}

export interface HistoryActions {
  setTargetSelection(
    targetId: string,
    ids: readonly Id[],
    options?: { previousIds?: readonly Id[]; recordHistory?: boolean },
  ): void;
  recordTargetEdit(targetId: string, changes: readonly ChangeRecord[]): boolean;
  recordWorkspaceEdit(workspaceId: string, changes: readonly ChangeRecord[]): boolean;
  recordWorkspaceStructureEdit(
    workspaceId: string,
    before: unknown,
    after: unknown,
    childTrash?: { docId: string; before: number | null; after: number | null },
  ): boolean;
  undo(targetId?: string, workspaceId?: string): boolean;
  redo(targetId?: string, workspaceId?: string): boolean;
  canEdit(): boolean;
}

export interface ContentActions {
  addStroke(stroke: ContentItem, layerId?: string): boolean;
  eraseStrokeIds(targetId: string, ids: readonly Id[]): boolean;
  replaceStrokeWithSlices(targetId: string, strokeId: Id, slices: readonly ContentItem[]): boolean;
  eraseStrokes(
    targetId: string,
    replacements: Readonly<Record<Id, readonly ContentItem[]>>,
  ): boolean;
  saveLocalTranscription(
    strokes: readonly ContentItem[],
    transcription: { clusterId: string; updatedAt: number } & Record<string, unknown>,
  ): boolean;
  addNote(note: ContentItem, layerId?: string): boolean;
  updateNote(targetId: string, id: Id, patch: Patch): boolean;
  deleteNote(targetId: string, id: Id): boolean;
  addClipCard(clip: ContentItem): boolean;
  updateClipCard(
    targetId: string,
    id: Id,
    patch: Patch,
    options?: { silentImageUpgrade?: boolean },
  ): boolean;
  deleteClipCard(targetId: string, id: Id): boolean;
  addDocRefCard(card: ContentItem): boolean;
  updateDocRefCard(targetId: string, id: Id, patch: Patch): boolean;
  deleteDocRefCard(targetId: string, id: Id): boolean;
  addPageFrame(frame: ContentItem): boolean;
  addPageFramesBatch(targetId: string, frames: readonly ContentItem[]): boolean;
  updatePageFrame(targetId: string, id: Id, patch: Patch): boolean;
  deletePageFrame(targetId: string, id: Id): boolean;
  addImage(image: ContentItem): boolean;
  addImagesBatch(targetId: string, images: readonly ContentItem[]): boolean;
  updateImage(targetId: string, id: Id, patch: Patch): boolean;
  toggleShapeMaskReveal(targetId: string, strokeId: Id): boolean;
  createDocRefCard(
    targetId: string,
    docId: Id,
    position?: { x: number; y: number },
  ): ContentItem | null;
  addResourceCard(item: ContentItem, link: SpatialLink): boolean;
}

export interface SelectionActions {
  transformSelection(
    targetId: string,
    content: SelectionContent,
    anchorUpdates?: readonly AnchorUpdate[],
  ): boolean;
  duplicateSelection(targetId: string, content: SelectionContent, relayer?: boolean): Id[];
  transferSelectionToDocument(
    targetId: string,
    ids: readonly Id[],
    docId: Id,
    mode: "copy" | "move",
  ): number;
  importPageFramesToCanvas(targetId: string, pdfDocId: Id, frames: readonly ContentItem[]): boolean;
  deleteSelection(targetId: string, ids: readonly Id[], linkIds?: readonly Id[]): boolean;
}

export interface LayerActions {
  toggleLayerVisibility(layerId: string, docId?: string | null): boolean;
  setLayerVisibility(layerId: string, visible: boolean, docId?: string | null): boolean;
  setLayerLocked(layerId: string, locked: boolean, docId?: string | null): boolean;
  setLayerOpacity(layerId: string, opacity: number, docId?: string | null): boolean;
  setLayerMode(mode: LayerMode, docId?: string | null): boolean;
  selectLayer(layerId: string, docId?: string | null): boolean;
  createLayer(docId?: string | null): string;
  createPrivateDraftLayer(docId?: string | null): string;
  renameLayer(layerId: string, name: string, docId?: string | null): boolean;
  reorderLayer(layerId: string, otherLayerId: string, docId?: string | null): boolean;
  deleteLayer(layerId: string, docId?: string | null): boolean;
  getCreationLayer(
    targetId: string,
    defaultLayerId: string,
    explicitLayerId?: string,
  ): string | null;
  toggleAuthorVisibility(authorId: string): void;
  resetAuthorFilter(): void;
  setHighlightedAuthorId(authorId: string | null): void;
  clearLayerNotice(): void;
}

export interface SettingsActions {
  /** Loads the settings record once; concurrent callers share one load. */
  hydrateFromDb(): Promise<void>;
  applySettingsPatch(patch: Partial<SettingsData> & Record<string, unknown>): void;
  /** Merges the given fields into the theme record. */
  setThemeSettings(patch: Partial<ThemeSettings>): void;
  /** Merges the given fields into the stylus record. */
  setStylusSettings(patch: Partial<StylusSettings>): void;
  addRecentColor(color: string): void;
  setMagneticSnapEnabled(on: boolean): void;
  toggleWorkspaceSidebar(): void;
  /** Rounded and clamped to 190..340; 244 when not a number. */
  setWorkspaceSidebarWidth(width: number): void;
  setZenMode(on: boolean): void;
  toggleZenMode(): void;
  setBoardPaper(patch: PaperPatch): void;
  setScratchpadPaper(patch: PaperPatch): void;
  setSyncScratchpadPaper(on: boolean): void;
  setPdfMarginPx(px: number): void;
  setDocumentPaper(docId: string, target: PaperTarget, patch: PaperPatch | null): boolean;
  makeDocumentPaperGlobal(docId: string, target: PaperTarget): boolean;
  /** Shows a failure in the shell's error bar. */
  reportPersistenceError(message: string): void;
  dismissPersistenceError(): void;
}

export interface StrokeStyleActions {
  updateSelectedStrokesBrush(targetId: string, ids: readonly string[], patch: BrushPatch): boolean;
  recolorStrokes(targetId: string, ids: readonly string[], color: string): boolean;
}

export interface LibraryActions {
  /**
   * Re-reads the surfaces and links another window wrote; resolves false when
   * it stopped early (the caller keeps the ids).
   */
  refreshWindowContent(
    targetIds: readonly string[],
    workspaceIds: readonly string[],
    keepGoing?: () => boolean,
  ): Promise<boolean>;
}

/** Where a copy went: the system clipboard, only the page's own copy, or nowhere. */
export type CopyOutcome = "system" | "local" | "failed";

export interface ClipboardActions {
  /** Copies the surface's selection (or the given ids of it). */
  copySelection(targetId: string, ids?: readonly string[]): Promise<CopyOutcome>;
  /** Forgets every copy the page keeps (the account's data is going). */
  forgetClipboard(): void;
}

/** The library's writes of folders and of documents deleted for ever. */
export interface LibraryWriteActions {
  /** Creates a folder, or renames / re-parents an existing one; returns it. */
  saveFolder(name: string, parentId: string | null, folderId?: string): Promise<FolderRecord>;
  /** Moves the folder's subfolders and documents to its parent, then deletes it. */
  deleteFolder(folderId: string): Promise<void>;
  /** Deletes trashed documents (and a workspace's children) with all that only they use. */
  deleteDocumentsForever(ids: readonly string[], skipQueue?: boolean): Promise<string[]>;
  /** Deletes for ever the top-level documents trashed 30 days ago or more; returns their ids. */
  purgeExpiredTrash(now?: number): Promise<string[]>;
}

export type VelActions = HistoryActions &
  ContentActions &
  SelectionActions &
  LayerActions &
  SettingsActions &
  StrokeStyleActions &
  LibraryActions &
  WorkspaceActions &
  LibraryWriteActions &
  ClipboardActions;

// ---- spatial links: the drafts and the navigation history -----------------------

export interface LinkingDraft {
  readonly workspaceId: string;
  readonly source: LinkAnchor;
  readonly suggestedLabel: string;
}

export interface ReboxingLink {
  readonly linkId: string;
  readonly side: "from" | "to";
  readonly targetId: string;
}

export interface NavHistoryEntry {
  readonly workspaceId: string;
  readonly paneId: string;
  readonly resourceId?: string;
  readonly docId: string;
  readonly targetId: string;
  readonly destinationWorkspaceId?: string;
  readonly pageNumber?: number;
  readonly camera?: { readonly x: number; readonly y: number; readonly zoom: number };
  readonly label: string;
  readonly timestamp: number;
}

export interface LinkData {
  readonly linkingDraft: LinkingDraft | null;
  readonly reboxingLink: ReboxingLink | null;
  readonly navHistory: readonly NavHistoryEntry[];
}

export interface LinkActions {
  addSpatialLink(link: SpatialLink, options?: { recordHistory?: boolean }): boolean;
  deleteSpatialLink(id: string): boolean;
  renameSpatialLink(id: string, label: string): boolean;
  /** Without an offset the badge goes back to its place. */
  updateSpatialAnchorOffset(
    linkId: string,
    side: "from" | "to",
    offset?: { dx: number; dy: number },
  ): boolean;
  startLinkingDraft(draft: LinkingDraft): void;
  cancelLinkingDraft(): void;
  completeLinkingDraft(to: LinkAnchor, label?: string): SpatialLink | null;
  startSpatialLinkRebox(rebox: ReboxingLink): void;
  cancelSpatialLinkRebox(): void;
  commitSpatialLinkRebox(targetId: string, bbox: LinkAnchor["bbox"]): boolean;
  pushNavHistory(entry: NavHistoryEntry): void;
  popNavHistory(): NavHistoryEntry | undefined;
  clearNavHistory(): void;
}

export type VelState = VelData &
  VelActions &
  CanvasSlices &
  PenToolSlices &
  PdfViewSlices &
  LinkData &
  LinkActions &
  AccountNoticeData &
  AccountNoticeActions &
  TimeMachineData &
  TimeMachineActions &
  BundleActions;

// The state and actions of the workspace slices: library loading and open
// tabs, the document write queue and reading state, workspace hydration,
// workspace operations and dock actions, the hand-over record and the PDF
// reader state. Only plain records here, so that the store's type module can
// compose them without importing the slices.
import type { Artboard, PaperPatch } from "../../core/paper";
import type { BrushPreset } from "../../core/brushPreset";
import type { Stroke } from "../../core/stroke";
import type { ToolWheel, ToolWheelSlot } from "../../pen-tools/model/toolWheel";
import type { SessionState } from "../../workspace/model/session";
import type {
  DockDirection,
  DockNode,
  DockPreset,
  DockTab,
  DockZone,
  ExternalMount,
  ExternalOrigin,
  ResolvedWorkspace,
  ResourceGroup,
  WorkspaceConfig,
  WorkspaceResource,
} from "../../workspace/model/types";

/** A library record as these slices read and write it. */
export interface LibraryDocument {
  readonly id: string;
  readonly title: string;
  readonly kind: string;
  readonly [field: string]: unknown;
}

/** A file made ready for import. */
export interface DocumentImport {
  readonly kind: "pdf" | "docx";
  readonly title: string;
  readonly blob: Blob;
  readonly sourceType?: "pptx";
  readonly originalSourceSha256?: string;
  /** Reuse this document id (the sample document has a fixed one). */
  readonly existingId?: string;
}

export interface DocumentCreationOptions {
  readonly mode?: "quick-pdf" | "workspace";
  readonly folderId?: string | null;
}

/** A file added to a workspace. */
export interface ResourceFile {
  readonly kind: "pdf" | "docx" | "image" | "video";
  readonly title: string;
  readonly blob: Blob;
  readonly sourceType?: string;
  readonly originalSourceSha256?: string;
  readonly groupId?: string;
  readonly externalOrigin?: ExternalOrigin;
}

export interface ResourceAddOptions {
  /** The file's SHA-256 when the caller knows it already. */
  readonly sourceSha256?: string;
  /** The SHA-256 of the file as first received (before a conversion). */
  readonly originalSourceSha256?: string;
}

/** The source fields of a legacy PDF or DOCX root, kept so that removing its own file can be undone. */
export interface RootSource {
  readonly kind: string;
  readonly sourceSha256: string | null;
  readonly pageCount: number;
  readonly virtualPages?: readonly unknown[];
  readonly hiddenPages?: readonly number[];
}

/** One undo or redo step of a workspace's structure. */
export interface WorkspaceStructure {
  readonly mode?: "workspace" | "quick-pdf";
  readonly resources: readonly WorkspaceResource[];
  readonly groups: readonly ResourceGroup[];
  readonly removedLegacyTargets?: readonly string[];
  readonly dock?: {
    readonly dockRoot: DockNode;
    readonly activeGroupId: string;
    readonly focusedDocId: string | null;
  };
  readonly rootSource?: RootSource;
  readonly detachedSourceSha256?: string;
}

export interface ChildTrash {
  readonly docId: string;
  readonly trashedAt: number | null;
}

export type WorkspaceChangeFn = (config: ResolvedWorkspace) => WorkspaceConfig;
export type WorkspaceChange = WorkspaceChangeFn | Partial<WorkspaceConfig>;
export type DockChange = (config: ResolvedWorkspace) => ResolvedWorkspace;

export interface UpdateWorkspaceOptions {
  readonly recordHistory?: boolean;
  /** A change of this device's layout only: stored without a sync bump. */
  readonly sessionLayout?: boolean;
}

export interface CanvasResourceChange {
  /** A patch of the shown paper, or null to follow the workspace again. */
  readonly paperOverride?: PaperPatch | null;
  readonly artboard?: Artboard | null;
}

export interface GroupParent {
  readonly parentId?: string | null;
  readonly reuseExisting?: boolean;
}

export interface RevealOptions {
  readonly resourceId?: string;
  /** While following someone: shown here, never written. */
  readonly transient?: boolean;
  readonly isCurrent?: () => boolean;
}

/** Answers true when another window takes the request to open this tab. */
export type OpenInterceptor = (workspaceId: string, tab: DockTab) => boolean;

export interface PdfJumpRequest {
  readonly page: number;
  readonly nonce: number;
  readonly bbox?: unknown;
  readonly docId?: string;
  readonly paneId?: string;
}

export interface WorkspaceData {
  /** Hydrated workspaces, least recently requested first. */
  readonly hydratedWorkspaceIds: readonly string[];
  readonly hydratingWorkspaceIds: readonly string[];
  readonly userHasNavigatedLocally: boolean;
  readonly localLastInteractionAt: number;
  readonly pendingRemoteHandoff: SessionState | null;
  readonly activePdfName: string | null;
  readonly activePdfDocId: string | null;
  readonly pdfPageCount: number;
  readonly pdfCurrentPage: number;
  readonly pdfJumpRequest: PdfJumpRequest | null;
  readonly scratchpadPinnedPageId: number | null;
  readonly wheelSlots: readonly ToolWheelSlot[];
  readonly brushSlots: readonly BrushPreset[];
  readonly activeToolSetId?: string;
  readonly lastActiveToolWheel: ToolWheel | null;
  readonly lastToolWheelBeforePreset: ToolWheel | null;
}

export interface OpenTabsPatch {
  readonly openTabIds?: readonly string[];
  readonly activeTabId?: string | null;
  readonly recentIds?: readonly string[];
}

/** Rows of one collection pulled from the server for a workspace. */
export interface RemoteWorkspaceBatch {
  /** The sync collection: "strokes", "notes", …, "spatialLinks". */
  readonly collection: string;
  readonly puts: readonly Readonly<Record<string, unknown>>[];
  readonly deleteIds: readonly string[];
  readonly documentIds: readonly string[];
}

export interface WorkspaceActions {
  // ---- the write queue and document updates
  /** Runs a database job after every job queued before it, on the database current now. */
  enqueueWorkspaceWrite<T>(job: () => Promise<T>): Promise<T>;
  hasPendingWorkspaceWrites(): boolean;
  /** Writes pending reading state, then waits for the queue to drain. */
  waitForWorkspaceWrites(): Promise<void>;
  /** Writes a record (and queues its sync put) in one transaction. */
  writeDocumentRecord(doc: LibraryDocument, queueSync?: boolean): Promise<void>;
  /** Changes a document in the store at once and on disk through the queue. */
  updateDocument(
    id: string,
    patch: Readonly<Record<string, unknown>>,
    bump?: boolean,
  ): Promise<void>;
  setReadingState(docId: string, patch: Readonly<Record<string, unknown>>): void;
  patchReadingState(
    docId: string,
    patch: Readonly<Record<string, unknown>>,
    publishSession?: boolean,
  ): void;
  flushReadingState(): Promise<void>;
  updateCanvasResource(
    workspaceId: string,
    resourceId: string,
    change: CanvasResourceChange,
  ): Promise<void>;

  // ---- library loading, tool wheel and tabs
  /** Loads documents, folders and the open tabs once; concurrent callers share one run. */
  initLibrary(): Promise<void>;
  /** Forgets the signed-in account's library and workspaces in memory; the library loads again. */
  clearAccountWorkspaceMemory(): Promise<void>;
  /** Re-reads documents and folders; false when it stopped because it is no longer current. */
  reloadLibrary(force?: boolean, isCurrent?: () => boolean): Promise<boolean>;
  loadDocumentsWithLegacyMigration(workspaceId?: string): Promise<LibraryDocument[] | null>;
  applyWorkspaceToolWheel(docId: string, persistDefault?: boolean): void;
  loadWorkspaceToolWheel(wheel: unknown): void;
  openTab(id: string): void;
  goToLibrary(): void;
  closeOpenTab(id: string): void;
  moveOpenTab(id: string, otherId: string): void;
  setOpenTabs(patch: OpenTabsPatch, publishSession?: boolean): void;
  pruneRecentDocuments(id?: string): void;
  activateWorkspace(id: string): void;

  // ---- hydration
  hydrateWorkspace(
    workspaceId: string,
    options?: { force?: boolean; protectWorkspaceIds?: readonly string[] },
  ): Promise<void>;
  evictWorkspaceFromMemory(
    workspaceId: string,
    options?: { deleted?: boolean; documents?: readonly LibraryDocument[] },
    onlyWhenExtra?: boolean,
  ): Promise<boolean>;
  setActiveWorkspaceId(workspaceId: string | null): void;
  /** Keeps a workspace in memory until the returned release is called. */
  pinWorkspace(workspaceId: string): () => void;
  /** Drops every workspace's content, history and links from memory (another account comes). */
  forgetHydratedWorkspaces(): void;

  // ---- remote and room merges
  /** Starts a sequence of pulled batches that are shown before they are written. */
  beginRemoteWorkspaceBatches(workspaceId: string): void;
  /** Shows one pulled batch in memory before the sync engine writes it. */
  applyRemoteWorkspaceBatch(workspaceId: string, batch: RemoteWorkspaceBatch): void;
  finishRemoteWorkspaceBatches(workspaceId: string): void;
  /** Whether the store holds an edit of the entity (sync collection name) not yet on disk. */
  hasUnflushedWorkspaceEdit(workspaceId: string, collection: string, entityId: string): boolean;
  /**
   * Merges a live room's strokes (id → stroke, or nothing when removed) into the
   * active workspace's surface; false when the caller must re-read the surface instead.
   */
  applyRoomStrokes(
    workspaceId: string,
    targetId: string,
    strokes: ReadonlyMap<string, Stroke | null | undefined>,
  ): boolean;

  // ---- workspace operations
  createWorkspace(title?: string, folderId?: string | null): Promise<LibraryDocument>;
  updateWorkspace(
    workspaceId: string,
    change: WorkspaceChange,
    options?: UpdateWorkspaceOptions,
  ): Promise<void>;
  restoreWorkspaceStructure(
    workspaceId: string,
    structure: WorkspaceStructure,
    childTrash?: ChildTrash,
  ): Promise<void>;
  addWorkspaceResource(
    workspaceId: string,
    input: ResourceFile | WorkspaceResource,
    options?: ResourceAddOptions,
  ): Promise<WorkspaceResource | undefined>;
  setResourceLocalOnly(workspaceId: string, resourceId: string, flag: boolean): Promise<void>;
  keepWorkspaceBlobLocal(ref: {
    workspaceId?: string;
    documentId?: string;
    resourceId?: string;
    sha256?: string;
  }): Promise<void>;
  createWorkspaceCanvas(workspaceId: string, label: string): Promise<WorkspaceResource>;
  renameWorkspaceResource(workspaceId: string, resourceId: string, name: string): Promise<void>;
  createWorkspaceGroup(
    workspaceId: string,
    name: string,
    parent?: string | null | GroupParent,
  ): Promise<ResourceGroup | undefined>;
  mountExternalFolder(
    workspaceId: string,
    mount: ExternalMount,
    name: string,
    parentId?: string | null,
  ): Promise<ResourceGroup | undefined>;
  unmountExternalFolder(workspaceId: string, groupId: string): Promise<void>;
  renameWorkspaceGroup(workspaceId: string, groupId: string, name: string): Promise<void>;
  toggleWorkspaceGroupCollapsed(workspaceId: string, groupId: string): Promise<void>;
  deleteWorkspaceGroup(workspaceId: string, groupId: string): Promise<void>;
  moveWorkspaceGroup(workspaceId: string, groupId: string, parentId: string | null): Promise<void>;
  moveWorkspaceResource(
    workspaceId: string,
    resourceId: string,
    groupId: string | null,
    beforeResourceId?: string,
  ): Promise<void>;
  removeWorkspaceResource(workspaceId: string, resourceId: string): Promise<void>;
  /** Stores the file as the first child of a new workspace (or reuses `existingId`) and opens it. */
  importDocumentAsWorkspace(
    source: DocumentImport,
    options?: DocumentCreationOptions,
  ): Promise<LibraryDocument>;
  leaveQuickPdfMode(workspaceId: string): Promise<void>;

  // ---- dock actions
  updateWorkspaceDock(workspaceId: string, change: DockChange): Promise<void>;
  setWorkspaceDockPreset(workspaceId: string, preset: DockPreset): Promise<void>;
  setActiveDockGroup(workspaceId: string, groupId: string): Promise<void>;
  activateWorkspaceTab(workspaceId: string, groupId: string, tabId: string): Promise<void>;
  closeWorkspaceTab(workspaceId: string, groupId: string, tabId: string): Promise<void>;
  openResourceInPane(workspaceId: string, groupId: string, resourceId: string): Promise<void>;
  openResource(workspaceId: string, resourceId: string): Promise<void>;
  openResourceBeside(workspaceId: string, resourceId: string): Promise<void>;
  moveWorkspaceTab(
    workspaceId: string,
    targetGroupId: string,
    zone: DockZone,
    tabId: string,
    sourceGroupId?: string,
    index?: number,
  ): Promise<void>;
  dropResourceIntoGroup(
    workspaceId: string,
    groupId: string,
    zone: DockZone,
    resourceId: string,
    index?: number,
  ): Promise<void>;
  splitWorkspaceGroup(
    workspaceId: string,
    groupId: string,
    direction: DockDirection,
  ): Promise<void>;
  resizeWorkspaceSplit(
    workspaceId: string,
    splitId: string,
    index: number,
    sizes: readonly number[],
  ): Promise<void>;
  updateCompanionTab(
    workspaceId: string,
    groupId: string,
    tabId: string,
    change: Partial<DockTab> | ((tab: DockTab) => DockTab),
  ): Promise<void>;
  setCompanionPin(
    workspaceId: string,
    groupId: string,
    tabId: string,
    pageId: number | null,
  ): Promise<void>;
  restoreTabToDock(
    workspaceId: string,
    tab: DockTab,
    preferredGroupId?: string,
    fallbackGroupId?: string,
  ): Promise<void>;
  revealTarget(
    workspaceId: string,
    targetId: string,
    groupId?: string,
    options?: RevealOptions,
  ): Promise<string | undefined>;
  setOpenInterceptor(check: OpenInterceptor | null): void;

  // ---- the hand-over record
  publishSession(): void;
  markLocalNavigation(): void;
  setPendingRemoteHandoff(record: SessionState | null): void;
  dismissPendingRemoteHandoff(): void;
  /** Stores a record received from the server; true when it became the newest remote record. */
  receiveRemoteSession(record: unknown): Promise<boolean>;
  /** A pulled delete of the record. */
  receiveRemoteSessionDelete(timestamp: number): Promise<void>;
  checkRemoteSession(): Promise<void>;
  applySessionState(record: SessionState): Promise<void>;

  // ---- the PDF reader
  setActivePdf(name: string, docId: string, pageCount?: number): void;
  setPdfCurrentPage(page: number): void;
  requestPdfJump(page: number, bbox?: unknown, docId?: string, paneId?: string): void;
}

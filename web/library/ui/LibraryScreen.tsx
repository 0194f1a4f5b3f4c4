// The library (书架): what it shows and what is selected, the commands of
// cards and folders, drags between cards and folder rows, and the dialogs;
// beside its sidebar, the top bar, the heading and the cards it composes.
import { useMemo, useState, type DragEvent, type MouseEvent, type ReactNode } from "react";
import { X } from "lucide-react";
import type { FloatingAnchor } from "../../kit/glass/FloatingLayer";
import { pointRect } from "../../kit/glass/floatingPlacement";
import { useVelStore } from "../../store/useVelStore";
import {
  documentsInFolderTree,
  filterLibrary,
  folderTreeOrder,
  libraryTags,
  recentDocuments,
  summarizeLibrary,
  visibleSubfolders,
  type LibraryCategory,
  type LibraryEntry,
  type LibraryFilter,
  type LibraryFolder,
  type SortKey,
  type ViewMode,
} from "../model/libraryModel";
import {
  documentCommands,
  folderCommands,
  moveOrCopyDocuments,
  type EditDialog as Dialog,
  type EditPort,
  type LibraryPort,
  type StorageMode,
} from "../model/libraryCommands";
import { DOCUMENTS_MIME, readDocumentIds } from "../model/dragPayloads";
import { CommandMenu } from "./LibraryCard";
import { EditDialog } from "./EditDialog";
import { SharedView, type SharedConnection, type SharedWorkspace } from "./SharedView";
import { LibraryBatchBar } from "./LibraryBatchBar";
import { LibraryContents } from "./LibraryContents";
import { LibraryHeading } from "./LibraryHeading";
import { LibrarySidebar } from "./LibrarySidebar";
import { LibraryTopBar } from "./LibraryTopBar";
import { useLibraryClock } from "./useLibraryClock";
import "./library.css";
import "./libraryCards.css";

export interface LibraryScreenProps {
  readonly filter: LibraryFilter;
  readonly onFilter: (filter: LibraryFilter) => void;
  /** "导入资料": the file picker of the main screen. */
  readonly onImport: () => void;
  /** Files chosen through the folder chooser, with their relative paths. */
  readonly onImportFolder: (files: readonly File[]) => void;
  /** The library's stage took folders dropped from the system. */
  readonly onDropFolders: (data: DataTransfer) => void;
  readonly onAddResources: (workspaceId: string) => void;
  readonly onDropOnCard: (workspaceId: string, data: DataTransfer) => void;
  readonly onResetPdfMode?: () => void;
  readonly onJoin?: () => void;
  readonly onOpenShared: (workspace: SharedWorkspace) => void;
  readonly onAbout?: () => void;
  readonly onSettings?: () => void;
  /** "全局搜索": the command palette. */
  readonly onCommand?: () => void;
  /** A card's "插入文档引用卡" and "查看引用". */
  readonly onInsertReference?: (docId: string) => void;
  readonly onShowReferences?: (docId: string) => void;
  /** "导出", "导出文件夹" and "批量导出": the export dialog for these documents. */
  readonly onExport?: (ids: readonly string[], folderName?: string) => void;
  readonly notify: (message: string) => void;
  /** The cards' storage modes and the trash's purge through the sync subsystem. */
  readonly storage?: LibraryStorage;
  /** A card's "重试同步": a sync run. */
  readonly onRetrySync?: () => void;
  /** The account and transfer controls at the top bar's end. */
  readonly utility?: ReactNode;
}

export interface LibraryStorage {
  readonly configured: () => boolean;
  readonly run: (mode: StorageMode, workspaceId: string) => Promise<void>;
  readonly purge: (ids: readonly string[], all: boolean) => Promise<unknown>;
}

export const DOWNLOADING_SOURCE = "正在从云端下载原始 PDF…";

const HEADINGS: Record<string, string> = {
  recent: "最近打开",
  starred: "收藏",
  trash: "回收站",
  shared: "与我共享",
  all: "全部文档",
};

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

interface FolderMenu {
  readonly folder: LibraryFolder;
  /** The row it opens from, or the point of a right click. */
  readonly anchor: FloatingAnchor;
  readonly trigger: HTMLElement;
}

export function LibraryScreen(props: LibraryScreenProps) {
  const { filter, onFilter, notify, storage } = props;
  const documents = useVelStore((s) => s.documents) as unknown as readonly LibraryEntry[];
  const folders = useVelStore((s) => s.folders) as unknown as readonly LibraryFolder[];
  const recentIds = useVelStore((s) => s.recentIds);
  const settings = useVelStore((s) => s.workspaceSettings);
  const now = useLibraryClock();
  const [query, setQuery] = useState("");
  const [busyCards, setBusyCards] = useState<ReadonlySet<string>>(new Set());
  const [view, setView] = useState<ViewMode>("grid");
  const [category, setCategory] = useState<LibraryCategory>("all");
  const [sort, setSort] = useState<SortKey>("recent");
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<readonly string[]>([]);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [folderMenu, setFolderMenu] = useState<FolderMenu | null>(null);
  const [dragIds, setDragIds] = useState<readonly string[] | null>(null);
  const [dropRow, setDropRow] = useState<string | null>(null);
  const [sidebarOpen, setSidebarOpen] = useState(false);
  const [error, setError] = useState("");
  const [sharedCount, setSharedCount] = useState(0);

  const store = useVelStore.getState;
  const summaries = useMemo(() => summarizeLibrary(documents), [documents]);
  const top = useMemo(() => documents.filter((d) => !d.parentWorkspaceId), [documents]);
  const live = useMemo(() => top.filter((d) => d.trashedAt == null), [top]);
  const trashed = top.length - live.length;
  const trashedIds = useMemo(() => top.filter((d) => d.trashedAt != null).map((d) => d.id), [top]);
  const tree = useMemo(() => folderTreeOrder(folders), [folders]);
  const tags = useMemo(() => libraryTags(documents), [documents]);
  const syncEnabled = settings.syncEnabled && settings.serverUrl.trim() !== "";
  const connection: SharedConnection | null = syncEnabled
    ? {
        serverUrl: settings.serverUrl.trim(),
        authToken: settings.authToken,
        ...(settings.accountId ? { accountId: settings.accountId } : {}),
      }
    : null;

  const endSelection = () => {
    setSelecting(false);
    setSelected([]);
  };
  const changeFilter = (next: LibraryFilter) => {
    endSelection();
    setSidebarOpen(false);
    onFilter(next);
  };

  const shown = useMemo(
    () =>
      filterLibrary({
        documents: top,
        filter,
        sort,
        category,
        query,
        recentIds,
        summaries,
      }),
    [top, filter, sort, category, query, recentIds, summaries],
  );
  const openFolder =
    filter.kind === "folder" ? (folders.find((f) => f.id === filter.value) ?? null) : null;
  const subfolders =
    filter.kind === "folder" ? visibleSubfolders(folders, filter.value, query) : [];
  const shownSelected = selected.filter((id) => shown.some((d) => d.id === id));
  const currentFolderId = filter.kind === "folder" ? filter.value : null;
  const heading =
    filter.kind === "folder"
      ? (openFolder?.name ?? "文件夹")
      : filter.kind === "tag"
        ? `#${filter.value}`
        : HEADINGS[filter.kind]!;
  const count = filter.kind === "shared" ? sharedCount : shown.length + subfolders.length;

  // A copy of a workspace whose PDF is kept only on the server fetches it first.
  const sourceDownloadNotice = (downloading: boolean) => {
    if (downloading) notify(DOWNLOADING_SOURCE);
  };
  const port: LibraryPort = {
    open: (id) => store().openTab(id),
    update: (id, patch) => store().updateDocument(id, patch),
    openEdit: setDialog,
    reportError: setError,
    addResources: props.onAddResources,
    duplicate: async (doc, overrides) =>
      (await store().duplicateWorkspace(
        doc.id,
        overrides,
        sourceDownloadNotice,
      )) as unknown as LibraryEntry,
    ...(props.onInsertReference ? { insertReference: props.onInsertReference } : {}),
    ...(props.onShowReferences ? { showReferences: props.onShowReferences } : {}),
    ...(props.onExport ? { exportDocuments: props.onExport } : {}),
    ...(storage
      ? {
          storage: {
            configured: storage.configured(),
            busy: (id: string) => busyCards.has(id),
            run: async (mode: StorageMode, id: string) => {
              setBusyCards((set) => new Set(set).add(id));
              try {
                await storage.run(mode, id);
              } finally {
                setBusyCards((set) => {
                  const next = new Set(set);
                  next.delete(id);
                  return next;
                });
              }
            },
          },
        }
      : {}),
  };
  const editPort: EditPort = {
    update: (id, patch) => store().updateDocument(id, patch),
    saveFolder: (name, parentId, folderId) => store().saveFolder(name, parentId, folderId),
    deleteFolder: (id) => store().deleteFolder(id),
    deleteForever: async (ids, all) => {
      await (storage ? storage.purge(ids, all) : store().deleteDocumentsForever(ids));
      setSelected((list) => list.filter((id) => !ids.includes(id)));
    },
    leaveDeletedFolder: (folder) => {
      if (filter.kind === "folder" && filter.value === folder.id) {
        changeFilter(
          folder.parentId ? { kind: "folder", value: folder.parentId } : { kind: "all" },
        );
      }
    },
  };
  const movePort = {
    documents: () => store().documents as unknown as readonly LibraryEntry[],
    update: (id: string, patch: Readonly<Record<string, unknown>>) =>
      store().updateDocument(id, patch),
    notify,
    reportError: setError,
    deselect: (ids: readonly string[]) =>
      setSelected((list) => list.filter((id) => !ids.includes(id))),
    duplicate: (doc: LibraryEntry, overrides: { title: string; folderId: string | null }) =>
      store().duplicateWorkspace(doc.id, overrides, sourceDownloadNotice),
  };
  const move = (ids: readonly string[], folderId: string | null) => {
    setError("");
    const label = folderId ? (folders.find((f) => f.id === folderId)?.name ?? "") : "根目录";
    void moveOrCopyDocuments(ids, folderId, label, false, movePort);
  };
  const showFolder = (id: string) => changeFilter({ kind: "folder", value: id });

  const createWorkspace = () => {
    setError("");
    store()
      .createWorkspace(undefined, currentFolderId)
      .catch((err: unknown) => setError(errorText(err)));
  };

  const openFolderMenu = (
    folder: LibraryFolder,
    trigger: HTMLElement,
    at?: { x: number; y: number },
  ) => {
    setFolderMenu({ folder, trigger, anchor: at ? pointRect(at.x, at.y) : trigger });
  };
  const folderTriggers = (folder: LibraryFolder) => ({
    "data-folder-context-trigger": folder.id,
    onContextMenu: (event: MouseEvent<HTMLElement>) => {
      event.preventDefault();
      openFolderMenu(folder, event.currentTarget, { x: event.clientX, y: event.clientY });
    },
    onKeyDown: (event: React.KeyboardEvent<HTMLElement>) => {
      if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
        event.preventDefault();
        openFolderMenu(folder, event.currentTarget);
      }
    },
  });

  // Library drags: rows accept only while a drag of cards is in progress.
  const dropTarget = (rowKey: string, folderId: string | null, label: string) => ({
    onDragOver: (event: DragEvent) => {
      if (!dragIds || !event.dataTransfer.types.includes(DOCUMENTS_MIME)) return;
      event.preventDefault();
      // Ctrl (⌘ on a Mac) copies the cards instead of moving them.
      event.dataTransfer.dropEffect = event.ctrlKey || event.metaKey ? "copy" : "move";
      setDropRow(rowKey);
    },
    onDragLeave: () => setDropRow((row) => (row === rowKey ? null : row)),
    onDrop: (event: DragEvent) => {
      if (!dragIds) return;
      event.preventDefault();
      setDropRow(null);
      const ids = readDocumentIds(event.dataTransfer.getData(DOCUMENTS_MIME));
      setDragIds(null);
      if (ids.length === 0) return;
      setError("");
      void moveOrCopyDocuments(ids, folderId, label, event.ctrlKey || event.metaKey, movePort);
    },
  });

  const onStageDrop = (event: DragEvent) => {
    const items = [...event.dataTransfer.items];
    const hasFolder = items.some((item) => item.webkitGetAsEntry?.()?.isDirectory === true);
    if (!hasFolder) return;
    event.preventDefault();
    event.stopPropagation();
    props.onDropFolders(event.dataTransfer);
  };

  const recentUnpinned =
    filter.kind === "recent" && recentDocuments(live, recentIds).some((d) => d.pinned !== true);

  return (
    <div className="lib-screen">
      {sidebarOpen ? (
        <div className="lib-sidebar-scrim" onClick={() => setSidebarOpen(false)} />
      ) : null}
      <LibrarySidebar
        filter={filter}
        onFilter={changeFilter}
        live={live}
        trashed={trashed}
        tree={tree}
        tags={tags}
        dragIds={dragIds}
        dropRow={dropRow}
        dropTarget={dropTarget}
        folderTriggers={folderTriggers}
        onDialog={setDialog}
        currentFolderId={currentFolderId}
        open={sidebarOpen}
        onClose={() => setSidebarOpen(false)}
        {...(props.onAbout ? { onAbout: props.onAbout } : {})}
        {...(props.onSettings ? { onSettings: props.onSettings } : {})}
      />

      <main
        className="lib-main"
        onDragOver={(e) => e.dataTransfer.types.includes("Files") && e.preventDefault()}
        onDrop={onStageDrop}
      >
        <LibraryTopBar
          query={query}
          onQuery={setQuery}
          onOpenSidebar={() => setSidebarOpen(true)}
          {...(props.onCommand ? { onCommand: props.onCommand } : {})}
          {...(props.onJoin ? { onJoin: props.onJoin } : {})}
          {...(props.onResetPdfMode ? { onResetPdfMode: props.onResetPdfMode } : {})}
          onImport={props.onImport}
          {...(filter.kind !== "trash" ? { onImportFolder: props.onImportFolder } : {})}
          onCreateWorkspace={createWorkspace}
          selecting={selecting}
          onToggleSelecting={() => (selecting ? endSelection() : setSelecting(true))}
          utility={props.utility}
        />

        <div className="lib-content">
          <LibraryHeading
            filter={filter}
            heading={heading}
            count={count}
            category={category}
            onCategory={(value) => {
              endSelection();
              setCategory(value);
            }}
            sort={sort}
            onSort={setSort}
            view={view}
            onView={setView}
            openFolder={openFolder}
            folders={folders}
            live={live}
            shownCount={shown.length}
            trashedIds={trashedIds}
            recentUnpinned={recentUnpinned}
            onDialog={setDialog}
            onPruneRecent={() => store().pruneRecentDocuments()}
            {...(props.onExport ? { onExportFolder: props.onExport } : {})}
          />

          {error ? (
            <div className="lib-error-line" role="alert">
              <span>{error}</span>
              <button type="button" aria-label="关闭" onClick={() => setError("")}>
                <X size={14} aria-hidden="true" />
              </button>
            </div>
          ) : null}

          {filter.kind === "shared" ? (
            <SharedView
              connection={connection}
              query={query}
              onCount={setSharedCount}
              onOpen={props.onOpenShared}
              {...(props.onJoin ? { onJoin: props.onJoin } : {})}
              reportError={setError}
            />
          ) : (
            <LibraryContents
              filter={filter}
              heading={heading}
              query={query}
              view={view}
              shown={shown}
              subfolders={subfolders}
              folders={folders}
              live={live}
              documents={documents}
              summaries={summaries}
              now={now}
              syncEnabled={syncEnabled}
              selecting={selecting}
              selected={selected}
              folderTriggers={folderTriggers}
              {...(props.onRetrySync ? { onRetrySync: props.onRetrySync } : {})}
              commandsOf={(doc) =>
                documentCommands(doc, { now: Date.now, topLevel: !doc.parentWorkspaceId }, port)
              }
              onShowFolder={showFolder}
              onOpen={(id) => store().openTab(id)}
              onToggleSelect={(id) =>
                setSelected((list) =>
                  list.includes(id) ? list.filter((other) => other !== id) : [...list, id],
                )
              }
              onToggleStar={(doc) =>
                void store()
                  .updateDocument(doc.id, { starred: doc.starred !== true })
                  .catch((err: unknown) => setError(errorText(err)))
              }
              onAdd={props.onAddResources}
              onDragIds={setDragIds}
              onDropFiles={props.onDropOnCard}
              onCreateWorkspace={createWorkspace}
              onImport={props.onImport}
            />
          )}
        </div>

        {selecting && shownSelected.length > 0 ? (
          <LibraryBatchBar
            count={shownSelected.length}
            inTrash={filter.kind === "trash"}
            tree={tree}
            onRestore={() => {
              for (const id of shownSelected)
                void store()
                  .updateDocument(id, { trashedAt: null })
                  .catch((err: unknown) => setError(errorText(err)));
              endSelection();
            }}
            onDeleteForever={() => {
              setDialog({ kind: "delete", ids: shownSelected });
              endSelection();
            }}
            onTrash={() => {
              const at = Date.now();
              for (const id of shownSelected)
                void store()
                  .updateDocument(id, { trashedAt: at })
                  .catch((err: unknown) => setError(errorText(err)));
              endSelection();
            }}
            onMove={(folderId) => {
              move(shownSelected, folderId);
              endSelection();
            }}
            {...(props.onExport
              ? {
                  onExport: () => {
                    props.onExport!(shownSelected);
                    endSelection();
                  },
                }
              : {})}
            onClose={endSelection}
          />
        ) : null}
      </main>

      {folderMenu ? (
        <CommandMenu
          items={folderCommands(
            folderMenu.folder,
            documentsInFolderTree(folderMenu.folder, folders, live),
            { showFolder },
            port,
          )}
          className="lib-folder-context-menu"
          label={`${folderMenu.folder.name} 文件夹操作`}
          anchor={folderMenu.anchor}
          band="library-menu"
          onClose={() => {
            folderMenu.trigger.focus();
            setFolderMenu(null);
          }}
        />
      ) : null}
      {dialog ? (
        <EditDialog
          dialog={dialog}
          folders={folders}
          port={editPort}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </div>
  );
}

// The library (书架): beside its sidebar, a floating top bar with the filter
// field and the main actions; the heading with its controls, the folder and
// trash bars, subfolder cards and the document cards; the selection mode.
import { useMemo, useRef, useState, type DragEvent, type MouseEvent, type ReactNode } from "react";
import {
  FileUp,
  Folder,
  LayoutGrid,
  Library,
  Link2,
  List,
  Plus,
  RotateCcw,
  Search,
  Trash2,
  X,
} from "lucide-react";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { GlassSegmented } from "../../kit/glass/GlassSegmented";
import { GlassButton } from "../../kit/ui/GlassButton";
import { useVelStore } from "../../store/useVelStore";
import {
  CATEGORY_LABELS,
  documentsInFolderTree,
  filterLibrary,
  folderColor,
  folderTreeOrder,
  libraryTags,
  recentDocuments,
  SORT_LABELS,
  sortLibrary,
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
} from "../model/libraryCommands";
import { DOCUMENTS_MIME, readDocumentIds } from "../model/dragPayloads";
import { CommandMenu, LibraryCard } from "./LibraryCard";
import { EditDialog } from "./EditDialog";
import { FolderPreview } from "./DocumentCover";
import { SharedView, type SharedConnection, type SharedWorkspace } from "./SharedView";
import { LibraryBatchBar } from "./LibraryBatchBar";
import { LibrarySidebar } from "./LibrarySidebar";
import { useLibraryClock } from "./useLibraryClock";
import "./library.css";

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
  /** A card's "插入文档引用卡" and "查看引用". */
  readonly onInsertReference?: (docId: string) => void;
  readonly onShowReferences?: (docId: string) => void;
  readonly notify: (message: string) => void;
  /** The account and transfer controls at the top bar's end. */
  readonly utility?: ReactNode;
}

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
  readonly left: number;
  readonly top: number;
  readonly trigger: HTMLElement;
}

export function LibraryScreen(props: LibraryScreenProps) {
  const { filter, onFilter, notify } = props;
  const documents = useVelStore((s) => s.documents) as unknown as readonly LibraryEntry[];
  const folders = useVelStore((s) => s.folders) as unknown as readonly LibraryFolder[];
  const recentIds = useVelStore((s) => s.recentIds);
  const settings = useVelStore((s) => s.workspaceSettings);
  const now = useLibraryClock();
  const [query, setQuery] = useState("");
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
  const folderInput = useRef<HTMLInputElement>(null);

  const store = useVelStore.getState;
  const summaries = useMemo(() => summarizeLibrary(documents), [documents]);
  const top = useMemo(() => documents.filter((d) => !d.parentWorkspaceId), [documents]);
  const live = useMemo(() => top.filter((d) => d.trashedAt == null), [top]);
  const trashed = top.length - live.length;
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

  const port: LibraryPort = {
    open: (id) => store().openTab(id),
    update: (id, patch) => store().updateDocument(id, patch),
    openEdit: setDialog,
    reportError: setError,
    addResources: props.onAddResources,
    ...(props.onInsertReference ? { insertReference: props.onInsertReference } : {}),
    ...(props.onShowReferences ? { showReferences: props.onShowReferences } : {}),
  };
  const editPort: EditPort = {
    update: (id, patch) => store().updateDocument(id, patch),
    saveFolder: (name, parentId, folderId) => store().saveFolder(name, parentId, folderId),
    deleteFolder: (id) => store().deleteFolder(id),
    deleteForever: async (ids) => {
      await store().deleteDocumentsForever(ids);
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
    const box = trigger.getBoundingClientRect();
    const x = at ? at.x : box.left + 12;
    const y = at ? at.y : box.bottom;
    setFolderMenu({
      folder,
      trigger,
      left: Math.min(Math.max(8, x), window.innerWidth - 208 - 8),
      top: Math.min(Math.max(8, y), window.innerHeight - 190 - 8),
    });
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
      event.dataTransfer.dropEffect = "move";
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
      void moveOrCopyDocuments(ids, folderId, label, false, movePort);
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
      />

      <main
        className="lib-main"
        onDragOver={(e) => e.dataTransfer.types.includes("Files") && e.preventDefault()}
        onDrop={onStageDrop}
      >
        <div className="lib-floating-topbar">
          <GlassSurface tier="control" bucket="lg-refract-pill-lg" className="lib-search-pill">
            <button
              type="button"
              className="lib-icon-button lib-narrow-only"
              aria-label="打开侧栏"
              aria-controls="library-sidebar"
              onClick={() => setSidebarOpen(true)}
            >
              <Library size={15} aria-hidden="true" />
            </button>
            <Search size={15} aria-hidden="true" />
            <input
              type="search"
              aria-label="筛选书架"
              placeholder="筛选书架…"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
            />
          </GlassSurface>
          <div className="lib-primary-actions">
            {props.onJoin ? (
              <GlassButton size="sm" title="加入协作 / 打开链接" onClick={props.onJoin}>
                <Link2 size={14} aria-hidden="true" />
                加入协作
              </GlassButton>
            ) : null}
            {props.onResetPdfMode ? (
              <GlassButton
                size="sm"
                iconOnly
                aria-label="重置 PDF 打开方式"
                title="重置 PDF 打开方式"
                onClick={props.onResetPdfMode}
              >
                <RotateCcw size={14} aria-hidden="true" />
              </GlassButton>
            ) : null}
            <GlassButton
              size="sm"
              title="导入 PDF、PPTX、DOCX 或 .velto 备份"
              onClick={props.onImport}
            >
              <FileUp size={14} aria-hidden="true" />
              导入资料
            </GlassButton>
            {filter.kind !== "trash" ? (
              <GlassButton size="sm" onClick={() => folderInput.current?.click()}>
                <Folder size={14} aria-hidden="true" />
                导入文件夹
              </GlassButton>
            ) : null}
            <input
              ref={folderInput}
              type="file"
              hidden
              multiple
              aria-hidden="true"
              tabIndex={-1}
              {...({ webkitdirectory: "" } as Record<string, string>)}
              onChange={(event) => {
                const files = [...(event.target.files ?? [])];
                event.target.value = "";
                if (files.length) props.onImportFolder(files);
              }}
            />
            <GlassButton size="sm" variant="prominent" onClick={createWorkspace}>
              <Plus size={14} aria-hidden="true" />
              新建工作区
            </GlassButton>
            <GlassButton
              size="sm"
              active={selecting}
              onClick={() => (selecting ? endSelection() : setSelecting(true))}
            >
              {selecting ? "完成" : "选择"}
            </GlassButton>
          </div>
          {props.utility ? <div className="lib-utility-capsule">{props.utility}</div> : null}
        </div>

        <div className="lib-content">
          <div className="lib-filter-bar">
            <h1 className="lib-heading font-display">
              {heading}
              <span className="lib-heading-count">{`${count} 项`}</span>
            </h1>
            <div className="lib-filter-controls">
              {filter.kind !== "trash" && filter.kind !== "shared" ? (
                <GlassSegmented
                  ariaLabel="专题类型"
                  compact
                  value={category}
                  onChange={(value) => {
                    endSelection();
                    setCategory(value);
                  }}
                  options={(Object.keys(CATEGORY_LABELS) as LibraryCategory[]).map((value) => ({
                    value,
                    label: CATEGORY_LABELS[value],
                  }))}
                />
              ) : null}
              <select
                aria-label="排序"
                className="lib-sort vel-glass-input"
                value={sort}
                disabled={filter.kind === "recent"}
                onChange={(event) => setSort(event.target.value as SortKey)}
              >
                {(Object.keys(SORT_LABELS) as SortKey[]).map((key) => (
                  <option key={key} value={key}>
                    {SORT_LABELS[key]}
                  </option>
                ))}
              </select>
              <GlassSegmented
                ariaLabel="视图"
                compact
                value={view}
                onChange={setView}
                options={[
                  {
                    value: "grid",
                    label: <LayoutGrid size={14} aria-hidden="true" />,
                    ariaLabel: "网格视图",
                    title: "网格",
                  },
                  {
                    value: "list",
                    label: <List size={14} aria-hidden="true" />,
                    ariaLabel: "列表视图",
                    title: "列表",
                  },
                ]}
              />
            </div>
          </div>

          {openFolder || (filter.kind === "trash" && shown.length > 0) || recentUnpinned ? (
            <div className="lib-context-actions">
              {openFolder ? (
                <>
                  <span
                    className="lib-folder-dot"
                    style={{ background: folderColor(openFolder.id) }}
                  />
                  <span>{`${documentsInFolderTree(openFolder, folders, live).length} 份文档（含子文件夹）`}</span>
                  <GlassButton
                    size="sm"
                    onClick={() => setDialog({ kind: "folder", parentId: openFolder.id })}
                  >
                    子文件夹
                  </GlassButton>
                  <GlassButton
                    size="sm"
                    onClick={() =>
                      setDialog({
                        kind: "folder",
                        folder: openFolder,
                        parentId: openFolder.parentId,
                      })
                    }
                  >
                    重命名
                  </GlassButton>
                  <GlassButton
                    size="sm"
                    variant="danger"
                    onClick={() => setDialog({ kind: "delete-folder", folder: openFolder })}
                  >
                    删除文件夹
                  </GlassButton>
                </>
              ) : filter.kind === "trash" ? (
                <>
                  <span>回收站中的文档可随时还原</span>
                  <GlassButton
                    size="sm"
                    variant="danger"
                    onClick={() =>
                      setDialog({
                        kind: "delete",
                        ids: top.filter((d) => d.trashedAt != null).map((d) => d.id),
                        all: true,
                      })
                    }
                  >
                    清空回收站
                  </GlassButton>
                </>
              ) : (
                <GlassButton size="sm" onClick={() => store().pruneRecentDocuments()}>
                  清除未固定历史
                </GlassButton>
              )}
            </div>
          ) : null}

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
          ) : shown.length === 0 && subfolders.length === 0 ? (
            <div className="lib-empty">
              {filter.kind === "trash" ? (
                <Trash2 size={32} aria-hidden="true" />
              ) : (
                <Folder size={32} aria-hidden="true" />
              )}
              <h2>
                {filter.kind !== "trash" && !query && live.length === 0
                  ? "创建你的第一个专题工作区"
                  : query
                    ? `没有匹配「${query}」的文档`
                    : `「${heading}」暂无文档`}
              </h2>
              <p>
                {filter.kind !== "trash" && !query && live.length === 0
                  ? "在同一工作区自由组合多份资料与无限推导画布"
                  : filter.kind === "trash"
                    ? "移到回收站的文档会出现在这里。"
                    : "新建工作区，或导入资料与 .velto 备份。拖放文件到窗口也可以导入。"}
              </p>
              {filter.kind !== "trash" && !query ? (
                <div className="lib-empty-actions">
                  <GlassButton variant="prominent" onClick={createWorkspace}>
                    新建工作区
                  </GlassButton>
                  <GlassButton onClick={props.onImport}>导入</GlassButton>
                </div>
              ) : null}
            </div>
          ) : (
            <>
              {subfolders.length ? (
                <section aria-label="子文件夹">
                  <h2 className="lib-section-title">子文件夹</h2>
                  <div className="lib-folder-grid">
                    {subfolders.map((sub) => {
                      const direct = sortLibrary(
                        live.filter((d) => d.folderId === sub.id),
                        "recent",
                      );
                      const children = folders.filter((f) => f.parentId === sub.id);
                      return (
                        <button
                          key={sub.id}
                          type="button"
                          className="lib-folder-card vel-material-l1"
                          style={{ ["--folder-color" as string]: folderColor(sub.id) }}
                          aria-label={`打开文件夹 ${sub.name}`}
                          title={sub.name}
                          onClick={() => showFolder(sub.id)}
                          {...folderTriggers(sub)}
                        >
                          <FolderPreview
                            covers={direct.slice(0, 4).map((d) => summaries.get(d.id)?.cover ?? d)}
                            subfolders={children}
                          />
                          <span className="lib-folder-card-name">
                            <Folder size={14} aria-hidden="true" />
                            {sub.name}
                          </span>
                          <span className="lib-muted">
                            {children.length ? `${children.length} 个子文件夹 · ` : ""}
                            {`${direct.length} 份文档`}
                          </span>
                        </button>
                      );
                    })}
                  </div>
                </section>
              ) : null}
              <div className={view === "grid" ? "lib-grid" : "lib-list"}>
                {shown.map((doc) => {
                  const summary = summaries.get(doc.id)!;
                  const isSelected = selected.includes(doc.id);
                  return (
                    <LibraryCard
                      key={doc.id}
                      doc={doc}
                      summary={summary}
                      view={view}
                      selecting={selecting}
                      selected={isSelected}
                      selectedIds={selected}
                      syncEnabled={syncEnabled}
                      blobMissing={false}
                      now={now}
                      documents={documents}
                      commands={() =>
                        documentCommands(
                          doc,
                          { now: Date.now, topLevel: !doc.parentWorkspaceId },
                          port,
                        )
                      }
                      onOpen={() => store().openTab(doc.id)}
                      onToggleSelect={() =>
                        setSelected((list) =>
                          list.includes(doc.id)
                            ? list.filter((id) => id !== doc.id)
                            : [...list, doc.id],
                        )
                      }
                      onToggleStar={() =>
                        void store()
                          .updateDocument(doc.id, { starred: doc.starred !== true })
                          .catch((err: unknown) => setError(errorText(err)))
                      }
                      onAdd={() => props.onAddResources(doc.id)}
                      onDragIds={setDragIds}
                      onDropFiles={(data) => props.onDropOnCard(doc.id, data)}
                    />
                  );
                })}
              </div>
            </>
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
          position={folderMenu}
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

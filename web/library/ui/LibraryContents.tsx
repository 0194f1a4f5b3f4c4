// What the library lists: the subfolder cards and the document cards, or
// what to do when there is nothing to list.
import { Folder, Trash2 } from "lucide-react";
import { GlassButton } from "../../kit/ui/GlassButton";
import {
  folderColor,
  sortLibrary,
  type DocumentSummary,
  type LibraryEntry,
  type LibraryFilter,
  type LibraryFolder,
  type ViewMode,
} from "../model/libraryModel";
import type { LibraryCommand } from "../model/libraryCommands";
import { FolderPreview } from "./DocumentCover";
import { LibraryCard } from "./LibraryCard";
import type { FolderTriggerProps } from "./LibrarySidebar";

export interface LibraryContentsProps {
  readonly filter: LibraryFilter;
  readonly heading: string;
  readonly query: string;
  readonly view: ViewMode;
  readonly shown: readonly LibraryEntry[];
  readonly subfolders: readonly LibraryFolder[];
  readonly folders: readonly LibraryFolder[];
  readonly live: readonly LibraryEntry[];
  readonly documents: readonly LibraryEntry[];
  readonly summaries: ReadonlyMap<string, DocumentSummary>;
  readonly now: number;
  readonly syncEnabled: boolean;
  readonly selecting: boolean;
  readonly selected: readonly string[];
  readonly folderTriggers: (folder: LibraryFolder) => FolderTriggerProps;
  readonly commandsOf: (doc: LibraryEntry) => LibraryCommand[];
  readonly onShowFolder: (folderId: string) => void;
  readonly onOpen: (docId: string) => void;
  readonly onToggleSelect: (docId: string) => void;
  readonly onToggleStar: (doc: LibraryEntry) => void;
  readonly onAdd: (workspaceId: string) => void;
  readonly onDragIds: (ids: readonly string[] | null) => void;
  readonly onDropFiles: (workspaceId: string, data: DataTransfer) => void;
  readonly onRetrySync?: () => void;
  readonly onCreateWorkspace: () => void;
  readonly onImport: () => void;
}

function EmptyLibrary(props: LibraryContentsProps) {
  const { filter, query } = props;
  const first = filter.kind !== "trash" && !query && props.live.length === 0;
  return (
    <div className="lib-empty">
      {filter.kind === "trash" ? (
        <Trash2 size={32} aria-hidden="true" />
      ) : (
        <Folder size={32} aria-hidden="true" />
      )}
      <h2>
        {first
          ? "创建你的第一个专题工作区"
          : query
            ? `没有匹配「${query}」的文档`
            : `「${props.heading}」暂无文档`}
      </h2>
      <p>
        {first
          ? "在同一工作区自由组合多份资料与无限推导画布"
          : filter.kind === "trash"
            ? "移到回收站的文档会出现在这里。"
            : "新建工作区，或导入资料与 .velto 备份。拖放文件到窗口也可以导入。"}
      </p>
      {filter.kind !== "trash" && !query ? (
        <div className="lib-empty-actions">
          <GlassButton variant="prominent" onClick={props.onCreateWorkspace}>
            新建工作区
          </GlassButton>
          <GlassButton onClick={props.onImport}>导入</GlassButton>
        </div>
      ) : null}
    </div>
  );
}

export function LibraryContents(props: LibraryContentsProps) {
  const { shown, subfolders, folders, live, summaries, view } = props;
  if (shown.length === 0 && subfolders.length === 0) return <EmptyLibrary {...props} />;
  return (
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
                  onClick={() => props.onShowFolder(sub.id)}
                  {...props.folderTriggers(sub)}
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
        {shown.map((doc) => (
          <LibraryCard
            key={doc.id}
            doc={doc}
            summary={summaries.get(doc.id)!}
            view={view}
            selecting={props.selecting}
            selected={props.selected.includes(doc.id)}
            selectedIds={props.selected}
            syncEnabled={props.syncEnabled}
            blobMissing={false}
            now={props.now}
            documents={props.documents}
            commands={() => props.commandsOf(doc)}
            onOpen={() => props.onOpen(doc.id)}
            onToggleSelect={() => props.onToggleSelect(doc.id)}
            onToggleStar={() => props.onToggleStar(doc)}
            onAdd={() => props.onAdd(doc.id)}
            onDragIds={props.onDragIds}
            onDropFiles={(data) => props.onDropFiles(doc.id, data)}
            {...(props.onRetrySync ? { onRetrySync: props.onRetrySync } : {})}
          />
        ))}
      </div>
    </>
  );
}

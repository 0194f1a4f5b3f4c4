// The library's sidebar: the smart views, the folder tree with its drop
// targets and context menus, the tags, the trash and the footer.
import type { ButtonHTMLAttributes, DragEvent, ReactNode } from "react";
import {
  Clock,
  FolderInput,
  FolderPlus,
  Info,
  Library,
  Moon,
  Pencil,
  Settings,
  Star,
  Sun,
  Trash2,
  Users,
  X,
} from "lucide-react";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { GlassButton } from "../../kit/ui/GlassButton";
import { AppLogo } from "../../kit/ui/AppLogo";
import { useVelStore } from "../../store/useVelStore";
import {
  folderColor,
  type LibraryEntry,
  type LibraryFilter,
  type LibraryFolder,
} from "../model/libraryModel";
import type { EditDialog as Dialog } from "../model/libraryCommands";

export interface DropHandlers {
  readonly onDragOver: (event: DragEvent) => void;
  readonly onDragLeave: () => void;
  readonly onDrop: (event: DragEvent) => void;
}

export type FolderTriggerProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  readonly "data-folder-context-trigger": string;
};

export interface LibrarySidebarProps {
  readonly filter: LibraryFilter;
  readonly onFilter: (filter: LibraryFilter) => void;
  readonly live: readonly LibraryEntry[];
  readonly trashed: number;
  readonly tree: readonly { readonly folder: LibraryFolder; readonly depth: number }[];
  readonly tags: readonly string[];
  /** The cards being dragged, while a drag is on. */
  readonly dragIds: readonly string[] | null;
  readonly dropRow: string | null;
  readonly dropTarget: (rowKey: string, folderId: string | null, label: string) => DropHandlers;
  readonly folderTriggers: (folder: LibraryFolder) => FolderTriggerProps;
  readonly onDialog: (dialog: Dialog) => void;
  readonly currentFolderId: string | null;
  /** Shown over the content on narrow screens. */
  readonly open: boolean;
  readonly onClose: () => void;
  readonly onAbout?: () => void;
  readonly onSettings?: () => void;
}

export const sameFilter = (a: LibraryFilter, b: LibraryFilter) =>
  a.kind === b.kind && ("value" in a ? a.value : null) === ("value" in b ? b.value : null);

export function LibrarySidebar({
  filter,
  onFilter,
  live,
  trashed,
  tree,
  tags,
  dragIds,
  dropRow,
  dropTarget,
  folderTriggers,
  onDialog,
  currentFolderId,
  open,
  onClose,
  onAbout,
  onSettings,
}: LibrarySidebarProps) {
  const themeMode = useVelStore((s) => s.themeSettings.mode);
  const isFilter = (f: LibraryFilter) => sameFilter(filter, f);
  const row = ({
    active,
    icon,
    label,
    count: rowCount,
    onClick,
    drop,
  }: {
    active: boolean;
    icon: ReactNode;
    label: string;
    count?: number;
    onClick: () => void;
    drop?: DropHandlers & { key: string };
  }) => (
    <button
      type="button"
      className={`lib-item${active ? " is-active" : ""}${drop && dropRow === drop.key ? " is-drop-target" : ""}`}
      aria-current={active ? "page" : undefined}
      onClick={onClick}
      {...(drop
        ? { onDragOver: drop.onDragOver, onDragLeave: drop.onDragLeave, onDrop: drop.onDrop }
        : {})}
    >
      {icon}
      <span className="lib-item-label">{label}</span>
      {drop && dragIds ? (
        <FolderInput size={13} aria-hidden="true" />
      ) : rowCount ? (
        <span className="lib-item-count">{rowCount}</span>
      ) : null}
    </button>
  );

  return (
    <GlassSurface
      as="aside"
      tier="surface"
      bucket="lg-refract-sidebar"
      id="library-sidebar"
      aria-label="书架筛选"
      className={`lib-sidebar${open ? " is-open" : ""}`}
    >
      <div className="lib-brand">
        <AppLogo size={24} />
        <span className="lib-brand-name">Velto</span>
        <button
          type="button"
          className="lib-icon-button lib-narrow-only"
          aria-label="收起侧栏"
          onClick={onClose}
        >
          <X size={15} aria-hidden="true" />
        </button>
      </div>
      <nav aria-label="智能视图" className="lib-section">
        <h2 className="lib-section-title">智能视图</h2>
        {row({
          active: isFilter({ kind: "all" }),
          icon: <Library size={15} aria-hidden="true" />,
          label: "全部文档",
          count: live.length,
          onClick: () => onFilter({ kind: "all" }),
          drop: { key: "root", ...dropTarget("root", null, "根目录") },
        })}
        {row({
          active: isFilter({ kind: "recent" }),
          icon: <Clock size={15} aria-hidden="true" />,
          label: "最近打开",
          onClick: () => onFilter({ kind: "recent" }),
        })}
        {row({
          active: isFilter({ kind: "starred" }),
          icon: <Star size={15} aria-hidden="true" />,
          label: "收藏",
          count: live.filter((d) => d.starred).length,
          onClick: () => onFilter({ kind: "starred" }),
        })}
        {row({
          active: isFilter({ kind: "shared" }),
          icon: <Users size={15} aria-hidden="true" />,
          label: "与我共享",
          onClick: () => onFilter({ kind: "shared" }),
        })}
      </nav>
      <section className="lib-section" aria-label="文件夹">
        <div className="lib-section-head">
          <h2 className="lib-section-title">文件夹</h2>
          {dragIds ? (
            <span className="lib-drag-hint">拖放以移动 · Ctrl/⌘ 复制</span>
          ) : (
            <button
              type="button"
              className="lib-icon-button"
              aria-label="新建文件夹"
              title="新建文件夹"
              onClick={() => onDialog({ kind: "folder", parentId: currentFolderId })}
            >
              <FolderPlus size={15} aria-hidden="true" />
            </button>
          )}
        </div>
        {tree.length === 0 ? <p className="lib-muted">暂无文件夹</p> : null}
        {tree.map(({ folder, depth }) => {
          const key = `folder:${folder.id}`;
          const drop = dropTarget(key, folder.id, folder.name);
          const active = isFilter({ kind: "folder", value: folder.id });
          const direct = live.filter((d) => d.folderId === folder.id).length;
          return (
            <div
              key={folder.id}
              className={`lib-folder-row${active ? " is-active" : ""}${dropRow === key ? " is-drop-target" : ""}`}
              style={{ paddingLeft: 10 + Math.min(depth, 6) * 12 }}
              {...drop}
            >
              <button
                type="button"
                className="lib-item"
                aria-current={active ? "page" : undefined}
                onClick={() => onFilter({ kind: "folder", value: folder.id })}
                {...folderTriggers(folder)}
              >
                <span className="lib-folder-dot" style={{ background: folderColor(folder.id) }} />
                <span className="lib-item-label">{folder.name}</span>
                {dragIds ? (
                  <FolderInput size={13} aria-hidden="true" />
                ) : direct ? (
                  <span className="lib-item-count">{direct}</span>
                ) : null}
              </button>
              <span className="lib-folder-row-actions">
                <button
                  type="button"
                  className="lib-icon-button"
                  aria-label={`重命名 ${folder.name}`}
                  onClick={() => onDialog({ kind: "folder", folder, parentId: folder.parentId })}
                >
                  <Pencil size={13} aria-hidden="true" />
                </button>
                <button
                  type="button"
                  className="lib-icon-button"
                  aria-label={`删除 ${folder.name}`}
                  onClick={() => onDialog({ kind: "delete-folder", folder })}
                >
                  <Trash2 size={13} aria-hidden="true" />
                </button>
              </span>
            </div>
          );
        })}
      </section>
      {tags.length ? (
        <section className="lib-section" aria-label="标签">
          <h2 className="lib-section-title">标签</h2>
          <div className="lib-tag-chips">
            {tags.map((tag) => {
              const active = isFilter({ kind: "tag", value: tag });
              return (
                <button
                  key={tag}
                  type="button"
                  className={`lib-tag-chip${active ? " is-active" : ""}`}
                  aria-current={active ? "page" : undefined}
                  onClick={() => onFilter({ kind: "tag", value: tag })}
                >
                  {`#${tag}`}
                </button>
              );
            })}
          </div>
        </section>
      ) : null}
      {row({
        active: isFilter({ kind: "trash" }),
        icon: <Trash2 size={15} aria-hidden="true" />,
        label: "回收站",
        count: trashed,
        onClick: () => onFilter({ kind: "trash" }),
      })}
      <div className="lib-sidebar-footer">
        <GlassButton
          size="sm"
          variant="ghost"
          onClick={() =>
            useVelStore
              .getState()
              .setThemeSettings({ mode: themeMode === "dark" ? "light" : "dark" })
          }
        >
          {themeMode === "dark" ? (
            <Sun size={14} aria-hidden="true" />
          ) : (
            <Moon size={14} aria-hidden="true" />
          )}
          {themeMode === "dark" ? "浅色外观" : "深色外观"}
        </GlassButton>
        {onSettings ? (
          <GlassButton size="sm" variant="ghost" onClick={onSettings}>
            <Settings size={14} aria-hidden="true" />
            设置
          </GlassButton>
        ) : null}
        {onAbout ? (
          <GlassButton size="sm" variant="ghost" title="关于与开源致谢" onClick={onAbout}>
            <Info size={14} aria-hidden="true" />
            关于
          </GlassButton>
        ) : null}
      </div>
    </GlassSurface>
  );
}

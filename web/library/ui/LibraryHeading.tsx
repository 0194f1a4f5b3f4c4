// The library's heading: the title with its count, the category, sort and
// view controls, and the actions of what is shown (the open folder, the
// trash, the recent list).
import { LayoutGrid, List } from "lucide-react";
import { GlassSegmented } from "../../kit/glass/GlassSegmented";
import { GlassButton } from "../../kit/ui/GlassButton";
import {
  CATEGORY_LABELS,
  documentsInFolderTree,
  folderColor,
  SORT_LABELS,
  type LibraryCategory,
  type LibraryEntry,
  type LibraryFilter,
  type LibraryFolder,
  type SortKey,
  type ViewMode,
} from "../model/libraryModel";
import type { EditDialog as Dialog } from "../model/libraryCommands";

export interface LibraryHeadingProps {
  readonly filter: LibraryFilter;
  readonly heading: string;
  readonly count: number;
  readonly category: LibraryCategory;
  readonly onCategory: (category: LibraryCategory) => void;
  readonly sort: SortKey;
  readonly onSort: (sort: SortKey) => void;
  readonly view: ViewMode;
  readonly onView: (view: ViewMode) => void;
  readonly openFolder: LibraryFolder | null;
  readonly folders: readonly LibraryFolder[];
  readonly live: readonly LibraryEntry[];
  /** How many documents the list shows. */
  readonly shownCount: number;
  /** Ids of the trashed documents, for "清空回收站". */
  readonly trashedIds: readonly string[];
  /** The recent list holds unpinned entries to clear. */
  readonly recentUnpinned: boolean;
  readonly onDialog: (dialog: Dialog) => void;
  readonly onPruneRecent: () => void;
  /** "导出文件夹": the open folder's documents, its subfolders included. */
  readonly onExportFolder?: (ids: readonly string[], folderName: string) => void;
}

export function LibraryHeading(props: LibraryHeadingProps) {
  const { filter, openFolder } = props;
  const trashActions = filter.kind === "trash" && props.shownCount > 0;
  return (
    <>
      <div className="lib-filter-bar">
        <h1 className="lib-heading font-display">
          {props.heading}
          <span className="lib-heading-count">{`${props.count} 项`}</span>
        </h1>
        <div className="lib-filter-controls">
          {filter.kind !== "trash" && filter.kind !== "shared" ? (
            <GlassSegmented
              ariaLabel="专题类型"
              compact
              value={props.category}
              onChange={props.onCategory}
              options={(Object.keys(CATEGORY_LABELS) as LibraryCategory[]).map((value) => ({
                value,
                label: CATEGORY_LABELS[value],
              }))}
            />
          ) : null}
          <select
            aria-label="排序"
            className="lib-sort vel-glass-input"
            value={props.sort}
            disabled={filter.kind === "recent"}
            onChange={(event) => props.onSort(event.target.value as SortKey)}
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
            value={props.view}
            onChange={props.onView}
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

      {openFolder || trashActions || props.recentUnpinned ? (
        <div className="lib-context-actions">
          {openFolder ? (
            <>
              <span className="lib-folder-dot" style={{ background: folderColor(openFolder.id) }} />
              <span>{`${documentsInFolderTree(openFolder, props.folders, props.live).length} 份文档（含子文件夹）`}</span>
              <GlassButton
                size="sm"
                onClick={() => props.onDialog({ kind: "folder", parentId: openFolder.id })}
              >
                子文件夹
              </GlassButton>
              <GlassButton
                size="sm"
                onClick={() =>
                  props.onDialog({
                    kind: "folder",
                    folder: openFolder,
                    parentId: openFolder.parentId,
                  })
                }
              >
                重命名
              </GlassButton>
              {props.onExportFolder ? (
                <GlassButton
                  size="sm"
                  disabled={
                    documentsInFolderTree(openFolder, props.folders, props.live).length === 0
                  }
                  onClick={() =>
                    props.onExportFolder!(
                      documentsInFolderTree(openFolder, props.folders, props.live).map((d) => d.id),
                      openFolder.name,
                    )
                  }
                >
                  导出文件夹
                </GlassButton>
              ) : null}
              <GlassButton
                size="sm"
                variant="danger"
                onClick={() => props.onDialog({ kind: "delete-folder", folder: openFolder })}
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
                onClick={() => props.onDialog({ kind: "delete", ids: props.trashedIds, all: true })}
              >
                清空回收站
              </GlassButton>
            </>
          ) : (
            <GlassButton size="sm" onClick={props.onPruneRecent}>
              清除未固定历史
            </GlassButton>
          )}
        </div>
      ) : null}
    </>
  );
}

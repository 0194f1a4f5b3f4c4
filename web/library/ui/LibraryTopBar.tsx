// The library's floating top bar: the filter field (with the sidebar button
// of narrow windows), global search, the main actions and the account's capsule.
import { useRef, type ReactNode } from "react";
import { FileUp, Folder, Library, Link2, Plus, RotateCcw, Search } from "lucide-react";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { GlassButton } from "../../kit/ui/GlassButton";

export interface LibraryTopBarProps {
  readonly query: string;
  readonly onQuery: (query: string) => void;
  readonly onOpenSidebar: () => void;
  /** Opens the command palette. */
  readonly onCommand?: () => void;
  readonly onJoin?: () => void;
  readonly onResetPdfMode?: () => void;
  readonly onImport: () => void;
  /** Absent in the trash, where nothing is imported. */
  readonly onImportFolder?: (files: readonly File[]) => void;
  readonly onCreateWorkspace: () => void;
  readonly selecting: boolean;
  readonly onToggleSelecting: () => void;
  /** The account and transfer controls at the bar's end. */
  readonly utility?: ReactNode | undefined;
}

export function LibraryTopBar(props: LibraryTopBarProps) {
  const folderInput = useRef<HTMLInputElement>(null);
  const { onImportFolder } = props;
  return (
    <div className="lib-floating-topbar">
      <GlassSurface tier="control" bucket="lg-refract-pill-lg" className="lib-search-pill">
        <button
          type="button"
          className="lib-icon-button lib-narrow-only"
          aria-label="打开侧栏"
          aria-controls="library-sidebar"
          onClick={props.onOpenSidebar}
        >
          <Library size={15} aria-hidden="true" />
        </button>
        <Search size={15} aria-hidden="true" />
        <input
          type="search"
          aria-label="筛选书架"
          placeholder="筛选书架…"
          value={props.query}
          onChange={(event) => props.onQuery(event.target.value)}
        />
        {props.onCommand ? (
          <button
            type="button"
            className="lib-global-search"
            title="全文搜索 PDF 正文、笔记与手写 (Ctrl+K)"
            onClick={props.onCommand}
          >
            全局搜索
            <kbd>Ctrl K</kbd>
          </button>
        ) : null}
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
        <GlassButton size="sm" title="导入 PDF、PPTX、DOCX 或 .velto 备份" onClick={props.onImport}>
          <FileUp size={14} aria-hidden="true" />
          导入资料
        </GlassButton>
        {onImportFolder ? (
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
            if (files.length) onImportFolder?.(files);
          }}
        />
        <GlassButton size="sm" variant="prominent" onClick={props.onCreateWorkspace}>
          <Plus size={14} aria-hidden="true" />
          新建工作区
        </GlassButton>
        <GlassButton size="sm" active={props.selecting} onClick={props.onToggleSelecting}>
          {props.selecting ? "完成" : "选择"}
        </GlassButton>
      </div>
      {props.utility ? <div className="lib-utility-capsule">{props.utility}</div> : null}
    </div>
  );
}

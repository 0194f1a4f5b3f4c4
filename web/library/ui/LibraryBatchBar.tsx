// The batch bar of the selection mode: restore or delete for ever in the
// trash, elsewhere move (with its folder menu) or trash the selection.
import { useState } from "react";
import { X } from "lucide-react";
import { FloatingPanel } from "../../kit/glass/FloatingLayer";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { GlassButton } from "../../kit/ui/GlassButton";
import { folderColor, type LibraryFolder } from "../model/libraryModel";

export interface LibraryBatchBarProps {
  readonly count: number;
  readonly inTrash: boolean;
  readonly tree: readonly { readonly folder: LibraryFolder; readonly depth: number }[];
  readonly onRestore: () => void;
  readonly onDeleteForever: () => void;
  readonly onTrash: () => void;
  /** Moves the selection into a folder, or to the root for null. */
  readonly onMove: (folderId: string | null) => void;
  /** "批量导出": the selection in one export. */
  readonly onExport?: () => void;
  readonly onClose: () => void;
}

export function LibraryBatchBar({
  count,
  inTrash,
  tree,
  onRestore,
  onDeleteForever,
  onTrash,
  onMove,
  onExport,
  onClose,
}: LibraryBatchBarProps) {
  const [moveFrom, setMoveFrom] = useState<HTMLElement | null>(null);
  return (
    <GlassSurface
      as="section"
      tier="control"
      bucket="lg-refract-pill-lg"
      aria-label="批量操作"
      className="lib-batch-bar"
    >
      <span>{`已选 ${count} 项`}</span>
      {inTrash ? (
        <>
          <GlassButton size="sm" onClick={onRestore}>
            还原
          </GlassButton>
          <GlassButton size="sm" variant="danger" onClick={onDeleteForever}>
            永久删除
          </GlassButton>
        </>
      ) : (
        <>
          <GlassButton
            size="sm"
            active={moveFrom !== null}
            aria-expanded={moveFrom !== null}
            onClick={(event) => setMoveFrom(moveFrom ? null : event.currentTarget)}
          >
            移动
          </GlassButton>
          {onExport ? (
            <GlassButton size="sm" onClick={onExport}>
              批量导出
            </GlassButton>
          ) : null}
          <GlassButton size="sm" variant="danger" onClick={onTrash}>
            删除
          </GlassButton>
        </>
      )}
      <button type="button" className="lib-icon-button" aria-label="关闭" onClick={onClose}>
        <X size={14} aria-hidden="true" />
      </button>
      {moveFrom ? (
        <FloatingPanel
          anchor={moveFrom}
          band="library-menu"
          placement={{ side: "above", align: "start", gap: 8 }}
          fitHeight
          role="group"
          aria-label="移动到文件夹"
          className="lib-move-menu"
        >
          <button type="button" className="lib-menu-item is-muted" onClick={() => onMove(null)}>
            书架根目录
          </button>
          {tree.map(({ folder, depth }) => (
            <button
              key={folder.id}
              type="button"
              className="lib-menu-item"
              style={{ paddingLeft: 10 + depth * 12, color: folderColor(folder.id) }}
              onClick={() => onMove(folder.id)}
            >
              {folder.name}
            </button>
          ))}
        </FloatingPanel>
      ) : null}
    </GlassSurface>
  );
}

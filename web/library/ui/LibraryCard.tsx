// One document card of the library, in the grid or the list, with its menu,
// its drag payloads and its drop feedback.
import { useEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import {
  ArrowUpToLine,
  Check,
  Copy,
  Download,
  Eye,
  FilePlus2,
  FolderInput,
  FolderOpen,
  FolderPlus,
  Link2,
  MoreHorizontal,
  PencilLine,
  Pin,
  PinOff,
  Plus,
  RotateCcw,
  Star,
  Tags,
  Trash2,
  Upload,
  HardDrive,
  CloudOff,
  type LucideIcon,
  RotateCw,
} from "lucide-react";
import {
  FloatingPanel,
  type FloatingAnchor,
  type FloatingBand,
} from "../../kit/glass/FloatingLayer";
import { pointRect } from "../../kit/glass/floatingPlacement";
import { GlassSurface, RefractBackdrop } from "../../kit/glass/GlassSurface";
import { cardDragPayload, DOC_REF_MIME, acceptedDocRef } from "../model/dragPayloads";
import {
  cardTime,
  CLOUD_STATE_LABELS,
  effectiveCloudState,
  formatRelativeTime,
  type DocumentSummary,
  type LibraryEntry,
} from "../model/libraryModel";
import type { CommandIcon, LibraryCommand } from "../model/libraryCommands";
import { trashCountdown } from "../model/trash";
import { DocumentCover } from "./DocumentCover";
import { swallowRestOfDoubleClick } from "./swallowRestOfDoubleClick";

export const COMMAND_ICONS: Record<CommandIcon, LucideIcon> = {
  open: FolderOpen,
  add: FilePlus2,
  reference: Link2,
  backlinks: Eye,
  rename: PencilLine,
  copy: Copy,
  export: Download,
  move: FolderInput,
  tags: Tags,
  pin: Pin,
  unpin: PinOff,
  local: HardDrive,
  upload: Upload,
  free: CloudOff,
  download: ArrowUpToLine,
  trash: Trash2,
  restore: RotateCcw,
  delete: Trash2,
  "folder-open": FolderOpen,
  "folder-new": FolderPlus,
};

export interface CommandMenuProps {
  readonly items: readonly LibraryCommand[];
  readonly className: string;
  readonly label: string;
  /** The button it opens from, or the point of a right click. */
  readonly anchor: FloatingAnchor;
  readonly align?: "start" | "end";
  readonly band: FloatingBand;
  readonly onClose: () => void;
}

/** A menu of commands: the first item takes focus; arrows, Home and End move; Escape closes. */
export function CommandMenu({
  items,
  className,
  label,
  anchor,
  align = "start",
  band,
  onClose,
}: CommandMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const menu = ref.current;
    menu?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    const onPointer = (event: PointerEvent) => {
      if (menu && !menu.contains(event.target as Node)) onClose();
    };
    document.addEventListener("pointerdown", onPointer, true);
    return () => document.removeEventListener("pointerdown", onPointer, true);
  }, [onClose]);
  const onKeyDown = (event: React.KeyboardEvent) => {
    const buttons = [
      ...(ref.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? []),
    ];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const go = (i: number) => buttons[(i + buttons.length) % buttons.length]?.focus();
    if (event.key === "Escape") onClose();
    else if (event.key === "ArrowDown") go(at + 1);
    else if (event.key === "ArrowUp") go(at - 1);
    else if (event.key === "Home") go(0);
    else if (event.key === "End") go(buttons.length - 1);
    else return;
    event.preventDefault();
    event.stopPropagation();
  };
  return (
    <FloatingPanel
      ref={ref}
      anchor={anchor}
      band={band}
      placement={{ side: "below", align, gap: 4 }}
      fitHeight
      role="menu"
      aria-label={label}
      className={`lg-modal ${className}`}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      <RefractBackdrop bucket="lg-refract-card" />
      {items.map((item) => {
        const Icon = COMMAND_ICONS[item.icon];
        return (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            className={item.danger ? "lib-menu-item is-danger" : "lib-menu-item"}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.run();
            }}
          >
            <Icon size={15} aria-hidden="true" />
            {item.label}
          </button>
        );
      })}
    </FloatingPanel>
  );
}

export interface LibraryCardProps {
  readonly doc: LibraryEntry;
  readonly summary: DocumentSummary;
  readonly view: "grid" | "list";
  readonly selecting: boolean;
  readonly selected: boolean;
  readonly selectedIds: readonly string[];
  readonly syncEnabled: boolean;
  readonly blobMissing: boolean;
  readonly now: number;
  readonly documents: readonly LibraryEntry[];
  readonly commands: () => LibraryCommand[];
  readonly onOpen: () => void;
  readonly onToggleSelect: () => void;
  readonly onToggleStar: () => void;
  readonly onAdd?: () => void;
  readonly onDragIds: (ids: readonly string[] | null) => void;
  /** Files or folders dragged in from the system (absent when adding is unavailable). */
  readonly onDropFiles?: (data: DataTransfer) => void;
  /** A document reference dropped on the card (absent when references are unavailable). */
  readonly onDropDocRef?: (docId: string) => void;
  /** Starts a sync run (absent where this build has none). */
  readonly onRetrySync?: () => void;
}

const carriesFiles = (event: DragEvent) => event.dataTransfer.types.includes("Files");
const carriesDocRef = (event: DragEvent) => event.dataTransfer.types.includes(DOC_REF_MIME);

export function LibraryCard(props: LibraryCardProps) {
  const { doc, summary, view, selecting, selected } = props;
  const [menu, setMenu] = useState<{ anchor: FloatingAnchor; context: boolean } | null>(null);
  const [fileDrop, setFileDrop] = useState(false);
  const [refDrop, setRefDrop] = useState(false);
  const trashed = doc.trashedAt != null;
  const isPdf = summary.category === "pdf";
  const reader = summary.reader;
  const pageCount = Number(reader?.pageCount ?? 0);
  const page = Number((reader?.readingState as { page?: number } | undefined)?.page ?? 1);
  const kindText = isPdf ? "PDF" : `工作区 · ${summary.paneCount} 栏`;
  const position =
    summary.category === "boards"
      ? summary.artboard && summary.artboard.preset !== "infinite"
        ? summary.artboard.preset.toUpperCase()
        : "无限画布"
      : reader && pageCount >= 1
        ? `P.${Math.min(page, pageCount)} / ${pageCount}`
        : "";
  const badge = !trashed && !isPdf ? summary.badge : "";
  const sourceLabels = !trashed && !isPdf ? summary.sources.map((s) => s.label) : [];
  const tags = doc.tags ?? [];
  const time = formatRelativeTime(cardTime(doc), props.now);
  const cloud = effectiveCloudState(doc, props.syncEnabled, props.blobMissing);
  const countdown = trashed ? trashCountdown(Number(doc.trashedAt), props.now) : null;
  const addable = props.onAdd !== undefined && !trashed && !selecting;

  const onDragStart = (event: DragEvent<HTMLElement>) => {
    const payload = cardDragPayload({ id: doc.id, trashed, selected }, props.selectedIds, {
      alt: event.altKey,
      selecting,
    });
    if (!payload) {
      event.preventDefault();
      return;
    }
    event.dataTransfer.setData(payload.mime, payload.data);
    if (payload.kind === "doc-ref") {
      event.dataTransfer.effectAllowed = "copy";
      return;
    }
    event.dataTransfer.effectAllowed = "copyMove";
    props.onDragIds(payload.ids);
    if (payload.ids.length > 1) {
      const label = document.createElement("div");
      label.className = "vel-library-drag-count";
      label.textContent = `${payload.ids.length} 个文档`;
      event.currentTarget.appendChild(label);
      event.dataTransfer.setDragImage(label, 12, 14);
      requestAnimationFrame(() => label.remove());
    }
  };

  const onDragOver = (event: DragEvent) => {
    if (trashed || selecting) return;
    if (props.onDropDocRef && carriesDocRef(event)) {
      event.preventDefault();
      setRefDrop(true);
    } else if (props.onDropFiles && carriesFiles(event)) {
      event.preventDefault();
      event.stopPropagation();
      setFileDrop(true);
    }
  };
  const onDrop = (event: DragEvent) => {
    setFileDrop(false);
    setRefDrop(false);
    if (trashed || selecting) return;
    if (props.onDropDocRef && carriesDocRef(event)) {
      event.preventDefault();
      const id = acceptedDocRef(event.dataTransfer.getData(DOC_REF_MIME), doc.id, props.documents);
      if (id) props.onDropDocRef(id);
    } else if (props.onDropFiles && carriesFiles(event)) {
      event.preventDefault();
      event.stopPropagation();
      props.onDropFiles(event.dataTransfer);
    }
  };

  const openMenuAt = (event: MouseEvent) => {
    if (selecting) return;
    event.preventDefault();
    setMenu({ anchor: pointRect(event.clientX, event.clientY), context: true });
  };
  const activate = (event: MouseEvent) => {
    if (selecting) {
      props.onToggleSelect();
      return;
    }
    // A mouse click (not a key) may be the first half of a double click.
    if (event.detail === 1) swallowRestOfDoubleClick(event.clientX, event.clientY);
    props.onOpen();
  };

  return (
    <GlassSurface
      as="article"
      tier="surface"
      bucket="lg-refract-card"
      className={`vel-library-workspace-card vel-material-l1 lib-card${view === "list" ? " is-list" : ""}${selected ? " is-selected" : ""}`}
      draggable={!selecting}
      data-document-id={doc.id}
      data-file-drop-active={fileDrop ? "true" : undefined}
      data-doc-ref-drop-active={refDrop ? "true" : undefined}
      onDragStart={onDragStart}
      onDragEnd={() => props.onDragIds(null)}
      onDragOver={onDragOver}
      onDragLeave={() => {
        setFileDrop(false);
        setRefDrop(false);
      }}
      onDrop={onDrop}
      onContextMenu={openMenuAt}
    >
      <button
        type="button"
        className={`lib-card-cover${trashed && view === "grid" ? " is-dimmed" : ""}`}
        aria-label={selecting ? `选择 ${doc.title}` : `打开 ${doc.title}`}
        aria-pressed={selecting ? selected : undefined}
        onClick={activate}
      >
        <DocumentCover document={summary.cover} />
        {selecting ? (
          <span className={`lib-card-check${selected ? " is-checked" : ""}`} aria-hidden="true">
            {selected ? <Check size={13} /> : null}
          </span>
        ) : null}
      </button>
      <div className="lib-card-body">
        <h3 className="lib-card-title">
          <button type="button" className="lib-card-title-button" onClick={activate} tabIndex={-1}>
            {doc.title}
          </button>
          {doc.pinned ? (
            <span className="lib-pin-mark" aria-label="已固定" role="img">
              <Pin size={12} aria-hidden="true" />
            </span>
          ) : null}
        </h3>
        {view === "grid" ? (
          <>
            <p className="lib-card-meta">
              <span>{kindText}</span>
              <span>{time}</span>
              {position ? <span className="lib-card-position">{position}</span> : null}
            </p>
            {badge ? <span className="lib-card-badge">{badge}</span> : null}
            {sourceLabels.length ? (
              <p className="lib-card-sources">
                {sourceLabels.slice(0, 3).join(" · ")}
                {sourceLabels.length > 3 ? ` +${sourceLabels.length - 3}` : ""}
              </p>
            ) : null}
            {reader && pageCount > 1 ? (
              <div className="lib-card-progress" aria-hidden="true">
                <span style={{ width: `${Math.round(Math.min(1, page / pageCount) * 100)}%` }} />
              </div>
            ) : null}
            {tags.length ? (
              <p className="lib-card-tags">
                {tags.slice(0, 4).map((tag) => (
                  <span key={tag} className="lib-tag-pill">{`#${tag}`}</span>
                ))}
              </p>
            ) : null}
          </>
        ) : (
          <>
            <p className="lib-card-meta">
              <span>{kindText}</span>
              <span>{badge || position}</span>
              <span>{time}</span>
              {tags.slice(0, 3).map((tag) => (
                <span key={tag} className="lib-tag-pill">{`#${tag}`}</span>
              ))}
            </p>
            {sourceLabels.length ? (
              <p className="lib-card-sources">{sourceLabels.join(" · ")}</p>
            ) : null}
            {position ? <span className="lib-card-position is-row-end">{position}</span> : null}
          </>
        )}
      </div>
      {countdown ? (
        <span
          className={`lib-cloud-state-badge is-trash-countdown${countdown.urgent ? " is-urgent" : ""}`}
        >
          {countdown.label}
        </span>
      ) : (
        <span className="lib-cloud-state-badge" data-sync-state={cloud}>
          {CLOUD_STATE_LABELS[cloud]}
        </span>
      )}
      {props.syncEnabled && !trashed && cloud === "syncing" ? (
        <span className="lib-card-syncing" title="正在同步" aria-hidden="true" />
      ) : null}
      {props.syncEnabled && !trashed && cloud === "error" && props.onRetrySync ? (
        <button
          type="button"
          className="lib-card-icon lib-card-retry"
          aria-label={`重试同步 ${doc.title}`}
          title={`${typeof doc.syncError === "string" && doc.syncError ? doc.syncError : "同步失败"} · 点击重试`}
          onClick={props.onRetrySync}
        >
          <RotateCw size={14} aria-hidden="true" />
        </button>
      ) : null}
      <div className="lib-card-actions">
        {!trashed ? (
          <button
            type="button"
            className={`lib-card-icon lib-star${doc.starred ? " is-starred" : ""}`}
            aria-label={doc.starred ? `取消收藏 ${doc.title}` : `收藏 ${doc.title}`}
            aria-pressed={doc.starred === true}
            onClick={props.onToggleStar}
          >
            <Star size={15} fill={doc.starred ? "currentColor" : "none"} aria-hidden="true" />
          </button>
        ) : null}
        {addable ? (
          <button
            type="button"
            className="lib-card-icon"
            aria-label={`为 ${doc.title} 添加资料`}
            title="添加资料 · 导入 PDF、PPTX 或 DOCX 到此工作区"
            data-library-attach={doc.id}
            onClick={props.onAdd}
          >
            <Plus size={15} aria-hidden="true" />
          </button>
        ) : null}
        {!selecting ? (
          <button
            type="button"
            className="lib-card-icon"
            aria-label={`文档操作 ${doc.title}`}
            aria-haspopup="menu"
            aria-expanded={menu !== null}
            onClick={(event) =>
              setMenu(menu ? null : { anchor: event.currentTarget, context: false })
            }
          >
            <MoreHorizontal size={16} aria-hidden="true" />
          </button>
        ) : null}
      </div>
      {refDrop ? <span className="lib-drop-badge">松手插入文档引用卡</span> : null}
      {fileDrop ? <span className="lib-drop-badge">松手追加资料到此专题</span> : null}
      {menu && !selecting ? (
        <CommandMenu
          items={props.commands()}
          className={menu.context ? "lib-document-context-menu" : "lib-card-menu"}
          label={`文档操作 ${doc.title}`}
          anchor={menu.anchor}
          align={menu.context ? "start" : "end"}
          band="context-menu"
          onClose={() => setMenu(null)}
        />
      ) : null}
    </GlassSurface>
  );
}

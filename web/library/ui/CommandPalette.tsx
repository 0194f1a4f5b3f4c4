// 搜索与命令: one field over the search index, the app's commands, the open
// workspace's block documents, recent and all documents, folders and tags; a
// preview of the highlighted text hit; and a mode that picks a document to
// insert as a reference card.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { liveQuery } from "dexie";
import {
  ArrowLeft,
  FileText,
  Folder,
  Hash,
  History,
  LayoutGrid,
  NotebookPen,
  PenLine,
  PencilRuler,
  Pin,
  Search,
  SquareTerminal,
  X,
} from "lucide-react";
import { documentIdOfTarget } from "../../core/targetId";
import { attachLiquidLens, type LiquidLens } from "../../kit/glass/liquidLens";
import { GlassSegmented } from "../../kit/glass/GlassSegmented";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { storeDatabase } from "../../store/services";
import { useVelStore } from "../../store/useVelStore";
import { workspaceTargetFilter } from "../../workspace/model/membership";
import { resolveWorkspace } from "../../workspace/model/resolve";
import { canvasTargetOf } from "../../workspace/model/resources";
import type { ResolvedWorkspace, WorkspaceDocument } from "../../workspace/model/types";
import {
  GROUP_LABELS,
  MIN_TEXT_QUERY,
  SOURCE_FILTERS,
  liveDocuments,
  markQuery,
  paletteItems,
  type PaletteCommand,
  type PaletteItem,
  type SourceFilter,
} from "../model/commandPalette";
import type { LibraryEntry, LibraryFilter, LibraryFolder } from "../model/libraryModel";
import { indexPdfText } from "../model/pdfTextIndex";
import type { FtsEntry } from "../model/searchEntries";
import { searchFullText } from "../model/searchIndex";
import "./commandPalette.css";

export interface CommandPaletteProps {
  readonly onClose: () => void;
  readonly actions: readonly PaletteCommand[];
  readonly onFilter: (filter: LibraryFilter) => void;
  readonly onJump: (entry: FtsEntry) => void;
  /** The PDF of the focused reader: its text is indexed when a search runs. */
  readonly activePdf?: LibraryEntry | null;
  readonly onInsertDocRef?: (docId: string) => void;
}

const store = () => useVelStore.getState();
const models = (docs: readonly LibraryEntry[]) => docs as unknown as readonly WorkspaceDocument[];

/** Opens a document: a child document through its workspace's resource that shows it. */
function openDocument(doc: LibraryEntry, documents: readonly LibraryEntry[]): void {
  const parentId = doc.parentWorkspaceId;
  if (!parentId) {
    store().openTab(doc.id);
    return;
  }
  const parent = documents.find((d) => d.id === parentId && d.trashedAt == null);
  if (!parent) return;
  store().openTab(parent.id);
  const config = resolveWorkspace(parent as unknown as WorkspaceDocument, models(documents));
  const resource =
    doc.kind === "board"
      ? config.resources.find((r) => canvasTargetOf(r) === `board:${doc.id}`)
      : config.resources.find((r) => r.kind === doc.kind && (r.docId ?? r.id) === doc.id);
  if (resource) {
    void store()
      .openResource(parent.id, resource.id)
      .catch((err: unknown) => console.error("无法打开文档", err));
  }
}

function GroupIcon({ item }: { item: PaletteItem }) {
  const size = 15;
  if (item.group !== "操作" && item.doc?.kind === "board")
    return <PencilRuler size={size} aria-hidden="true" />;
  switch (item.group) {
    case "操作":
      return <SquareTerminal size={size} aria-hidden="true" />;
    case "最近打开":
      return <History size={size} aria-hidden="true" />;
    case "文档":
      return <LayoutGrid size={size} aria-hidden="true" />;
    case "文件夹":
      return <Folder size={size} aria-hidden="true" />;
    case "标签":
      return <Hash size={size} aria-hidden="true" />;
    case "pdf-text":
      return <FileText size={size} aria-hidden="true" />;
    case "markdown":
      return <NotebookPen size={size} aria-hidden="true" />;
    case "handwriting":
      return <PenLine size={size} aria-hidden="true" />;
  }
}

/** The excerpt with the query marked: only text nodes, never markup from the hit. */
function Marked({ text, query }: { text: string; query: string }) {
  return (
    <>
      {markQuery(text, query).map((piece, i) =>
        piece.marked ? <mark key={i}>{piece.text}</mark> : <span key={i}>{piece.text}</span>,
      )}
    </>
  );
}

export function CommandPalette(props: CommandPaletteProps) {
  const { onClose, onJump, onFilter, onInsertDocRef, activePdf } = props;
  const documents = useVelStore((s) => s.documents) as unknown as readonly LibraryEntry[];
  const folders = useVelStore((s) => s.folders) as unknown as readonly LibraryFolder[];
  const recentIds = useVelStore((s) => s.recentIds);
  const activeTabId = useVelStore((s) => s.activeTabId);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [sourceFilter, setSourceFilter] = useState<SourceFilter>("all");
  const [referenceMode, setReferenceMode] = useState(false);
  const [result, setResult] = useState<{ query: string; entries: readonly FtsEntry[] } | null>(
    null,
  );
  const opener = useRef<Element | null>(
    typeof document !== "undefined" ? document.activeElement : null,
  );
  const dialogRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const lensRef = useRef<LiquidLens | undefined>(undefined);

  const live = useMemo(() => liveDocuments(documents), [documents]);
  const byId = useMemo(() => new Map(documents.map((d) => [d.id, d])), [documents]);
  // Resolved configurations of the live workspaces, once per list of documents.
  const configs = useMemo(() => {
    const out = new Map<string, ResolvedWorkspace>();
    for (const doc of live) {
      if (doc.parentWorkspaceId) continue;
      out.set(doc.id, resolveWorkspace(doc as unknown as WorkspaceDocument, models(documents)));
    }
    return out;
  }, [live, documents]);
  const configOf = (workspaceId: string) => configs.get(workspaceId) ?? null;
  const workspaceOf = (docId: string) => {
    const doc = byId.get(docId);
    return doc?.parentWorkspaceId ?? docId;
  };

  const readerPdf = useMemo(() => {
    const candidate =
      activePdf ?? (activeTabId ? (live.find((d) => d.id === activeTabId) ?? null) : null);
    return candidate && candidate.kind === "pdf" && live.includes(candidate) ? candidate : null;
  }, [activePdf, activeTabId, live]);

  // The full-text part: from two characters, watched live while the index changes.
  const textQuery = referenceMode || query.trim().length < MIN_TEXT_QUERY ? "" : query;
  useEffect(() => {
    if (textQuery === "") return;
    if (readerPdf?.sourceSha256) {
      indexPdfText(readerPdf.id, readerPdf.sourceSha256, readerPdf.updatedAt ?? Date.now(), {
        db: storeDatabase(),
      }).catch(() => {});
    }
    const docIds = new Set(live.map((d) => d.id));
    const filters = new Map<string, ((item: { targetId: string }) => boolean) | null>();
    const visible = (entry: FtsEntry) => {
      const wsId = workspaceOf(entry.docId);
      if (!filters.has(wsId)) {
        const ws = byId.get(wsId);
        const stored = ws?.workspace;
        const config = stored !== null && typeof stored === "object" ? configOf(wsId) : null;
        filters.set(wsId, config ? workspaceTargetFilter(config) : null);
      }
      const accepts = filters.get(wsId);
      return !accepts || accepts({ targetId: entry.targetId });
    };
    const db = storeDatabase();
    const subscription = liveQuery(() =>
      searchFullText(textQuery, { db, docIds, visible }),
    ).subscribe({
      next: (entries) => setResult({ query: textQuery, entries }),
      error: () => setResult({ query: textQuery, entries: [] }),
    });
    return () => subscription.unsubscribe();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [textQuery, live, readerPdf]);

  const activeConfig = activeTabId ? configOf(activeTabId) : null;
  const items = useMemo(
    () =>
      paletteItems(
        {
          query,
          sourceFilter,
          referenceMode,
          result,
          live,
          folders,
          recentIds,
          commands: props.actions,
          blockDocs:
            activeConfig?.resources
              .filter((r) => r.kind === "blockdoc")
              .map((r) => ({ id: r.id, label: r.label })) ?? [],
          canInsertDocRef: onInsertDocRef !== undefined,
          canvasLabel: (targetId) =>
            configOf(workspaceOf(documentIdOfTarget(targetId)))?.resources.find(
              (r) => canvasTargetOf(r) === targetId,
            )?.label,
        },
        {
          jump: onJump,
          open: (doc) => openDocument(doc, store().documents as unknown as LibraryEntry[]),
          insertDocRef: (docId) => onInsertDocRef?.(docId),
          startReferenceMode: () => {
            setReferenceMode(true);
            setQuery("");
            setHighlight(0);
          },
          filter: onFilter,
          openBlockDoc: (resourceId) => {
            if (!activeTabId) return;
            void store()
              .openResource(activeTabId, resourceId)
              .catch((err: unknown) => console.error("无法打开文档", err));
          },
        },
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [
      query,
      sourceFilter,
      referenceMode,
      result,
      live,
      folders,
      recentIds,
      props.actions,
      activeConfig,
    ],
  );
  const shown = items.length === 0 ? -1 : Math.min(highlight, items.length - 1);
  const previewed =
    (shown >= 0 && items[shown]?.entry ? items[shown] : items.find((i) => i.entry)) ?? null;

  useEffect(() => {
    fieldRef.current?.focus();
    const onEscape = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onEscape, true);
    const back = opener.current;
    return () => {
      window.removeEventListener("keydown", onEscape, true);
      // Focus fell back to the page: it goes where it was before the palette opened.
      queueMicrotask(() => {
        const now = document.activeElement;
        if ((!now || now === document.body) && back instanceof HTMLElement && back.isConnected)
          back.focus({ preventScroll: true });
      });
    };
  }, [onClose]);

  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    lensRef.current = attachLiquidLens(list, {
      axis: "y",
      activeSelector: '[role="option"][aria-selected="true"]',
      itemSelector: '[role="option"]',
    });
    return () => lensRef.current?.destroy();
  }, []);
  useEffect(() => {
    lensRef.current?.sync(true);
    const option = shown >= 0 ? document.getElementById(`vel-command-result-${shown}`) : null;
    option?.scrollIntoView?.({ block: "nearest" });
  }, [shown, items]);

  const runItem = (item: PaletteItem | undefined) => {
    if (!item) return;
    if (!item.keepOpen) onClose();
    item.run();
  };

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (items.length === 0) return;
    if (event.key === "Enter") {
      event.preventDefault();
      runItem(items[Math.max(0, shown)]);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setHighlight((Math.max(0, shown) + step + items.length) % items.length);
    }
  };

  // Tab stays inside the dialog.
  const onDialogKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab") return;
    const focusable = [
      ...(dialogRef.current?.querySelectorAll<HTMLElement>("input, button:not(:disabled)") ?? []),
    ].filter((el) => el.getClientRects().length > 0 && el.tabIndex >= 0);
    if (focusable.length === 0) return;
    const first = focusable[0]!;
    const last = focusable[focusable.length - 1]!;
    if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    } else if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    }
  };

  const leaveReferenceMode = () => {
    setReferenceMode(false);
    setQuery("");
    setHighlight(0);
    fieldRef.current?.focus();
  };
  const recentUnpinned = recentIds.some((id) => byId.get(id)?.pinned !== true);
  const trimmed = query.trim();

  return (
    <div
      className="vel-spotlight-scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <GlassSurface
        ref={dialogRef as React.Ref<HTMLElement>}
        tier="modal"
        bucket="lg-refract-card"
        className="vel-command-dialog vel-spotlight-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={referenceMode ? "选择引用文档" : "搜索与命令"}
        onKeyDown={onDialogKey}
      >
        <div className="vel-spotlight-search">
          {referenceMode ? (
            <button
              type="button"
              className="vel-spotlight-icon-button"
              aria-label="返回命令"
              title="返回命令"
              onClick={leaveReferenceMode}
            >
              <ArrowLeft size={16} aria-hidden="true" />
            </button>
          ) : (
            <Search size={16} aria-hidden="true" />
          )}
          <input
            ref={fieldRef}
            type="text"
            role="combobox"
            aria-expanded="true"
            aria-controls="vel-command-results"
            aria-activedescendant={shown >= 0 ? `vel-command-result-${shown}` : undefined}
            aria-label={referenceMode ? "搜索要引用的文档" : "搜索文档和内容"}
            placeholder={
              referenceMode ? "搜索要引用的文档…" : "搜索文档、PDF 正文、Markdown 笔记或手写…"
            }
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setHighlight(0);
            }}
            onKeyDown={onFieldKey}
          />
          <kbd className="vel-spotlight-key">ESC</kbd>
          <button
            type="button"
            className="vel-spotlight-icon-button"
            aria-label="关闭"
            title="关闭"
            onClick={onClose}
          >
            <X size={15} aria-hidden="true" />
          </button>
        </div>
        {referenceMode ? null : (
          <div className="vel-spotlight-filters">
            <span className="vel-spotlight-filter-label">内容来源</span>
            <GlassSegmented
              compact
              ariaLabel="内容来源"
              options={SOURCE_FILTERS}
              value={sourceFilter}
              onChange={(value) => {
                setSourceFilter(value);
                setHighlight(0);
              }}
            />
            <span className="vel-spotlight-count">{`${items.length} 项`}</span>
          </div>
        )}
        <div className="vel-spotlight-body">
          <div className="vel-spotlight-results">
            <div
              ref={listRef}
              id="vel-command-results"
              role="listbox"
              aria-label="结果"
              className="vel-spotlight-list"
            >
              <span className="lg-sel-lens vel-spotlight-lens" aria-hidden="true" />
              {items.map((item, index) => (
                <div
                  key={item.id}
                  id={`vel-command-result-${index}`}
                  role="option"
                  aria-selected={index === shown}
                  className={`vel-spotlight-option${index === shown ? " is-active" : ""}`}
                  data-group={item.group}
                  onMouseEnter={() => setHighlight(index)}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => runItem(item)}
                >
                  <span className="vel-spotlight-option-icon">
                    <GroupIcon item={item} />
                  </span>
                  <span className="vel-spotlight-option-text">
                    <span className="vel-spotlight-option-head">
                      <span className="vel-spotlight-option-label">{item.label}</span>
                      <span className="vel-spotlight-option-meta">
                        {item.location || GROUP_LABELS[item.group]}
                      </span>
                    </span>
                    {item.excerpt ? (
                      <span
                        className={`vel-spotlight-option-excerpt${
                          item.group === "handwriting" ? " is-handwriting" : ""
                        }`}
                      >
                        {item.excerpt}
                      </span>
                    ) : null}
                  </span>
                  {item.group === "最近打开" && item.doc ? (
                    <span className="vel-spotlight-recent-actions">
                      <button
                        type="button"
                        tabIndex={-1}
                        aria-label={item.doc.pinned ? "取消固定" : "固定"}
                        aria-pressed={item.doc.pinned === true}
                        onClick={(event) => {
                          event.stopPropagation();
                          void store()
                            .updateDocument(item.doc!.id, { pinned: item.doc!.pinned !== true })
                            .catch((err: unknown) => console.error(err));
                        }}
                      >
                        <Pin size={13} aria-hidden="true" />
                      </button>
                      <button
                        type="button"
                        tabIndex={-1}
                        aria-label="移出最近打开"
                        onClick={(event) => {
                          event.stopPropagation();
                          store().pruneRecentDocuments(item.doc!.id);
                        }}
                      >
                        <X size={13} aria-hidden="true" />
                      </button>
                    </span>
                  ) : null}
                </div>
              ))}
            </div>
            {items.length === 0 ? (
              <div className="vel-spotlight-empty">
                <p>{trimmed ? `没有匹配「${trimmed}」的结果` : "输入关键词开始搜索"}</p>
                {referenceMode ? null : (
                  <p>支持 PDF 正文、Markdown / LaTeX 笔记与离线手写识别结果。</p>
                )}
              </div>
            ) : null}
            {!referenceMode && trimmed === "" && recentUnpinned ? (
              <button
                type="button"
                className="vel-spotlight-clear-recent"
                onClick={() => {
                  store().pruneRecentDocuments();
                  setHighlight(0);
                }}
              >
                清除未固定的最近记录
              </button>
            ) : null}
          </div>
          {referenceMode ? null : (
            <aside className="vel-spotlight-preview" aria-label="预览">
              {previewed?.entry ? (
                <>
                  <p className="vel-spotlight-preview-meta">
                    {GROUP_LABELS[previewed.group]}
                    {previewed.location ? ` · ${previewed.location}` : ""}
                  </p>
                  <h3 className="vel-spotlight-preview-title">{previewed.label}</h3>
                  <p
                    className={`vel-spotlight-preview-text${
                      previewed.group === "handwriting" ? " is-handwriting" : ""
                    }`}
                  >
                    <Marked text={previewed.excerpt ?? ""} query={query} />
                  </p>
                  {previewed.entry.latex ? (
                    <pre className="vel-spotlight-preview-latex">
                      <code>{previewed.entry.latex}</code>
                    </pre>
                  ) : null}
                  <button
                    type="button"
                    className="vel-spotlight-jump"
                    onClick={() => runItem(previewed)}
                  >
                    {`跳转到${previewed.location || "目标"}`}
                  </button>
                </>
              ) : (
                <p className="vel-spotlight-hint">
                  按 <kbd>↑</kbd> <kbd>↓</kbd> 选择，<kbd>Enter</kbd> 打开。
                </p>
              )}
            </aside>
          )}
        </div>
      </GlassSurface>
    </div>
  );
}

// The page organizer ("页面管理"): the page list as a virtualised grid of
// thumbnails with selection, note-page insertion, deletion, export and jumps,
// and, inside a workspace, the import of PDF pages onto a canvas. Thumbnails
// load a few at a time in the order the user sees them, from the stored rows,
// the thumbnail packs, or a render.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useVelStore } from "../../store/useVelStore";
import { CONTENT_COLLECTIONS } from "../../store/types";
import { currentDatabase } from "../../db/database";
import type { PageListEntry } from "../model/pageList";
import type { PageSize } from "../model/pdfPageSizes";
import {
  HIGH_QUALITY_FROM,
  THUMB_DEFAULT,
  THUMB_MAX,
  THUMB_MIN,
  clampThumbSize,
  gridAspect,
  gridLayout,
  rowsInView,
  thumbnailConcurrency,
  trimResults,
  wantedOrder,
} from "../model/organizerLayout";
import { renderPdfThumbnail } from "../model/pdfThumbnail";
import { createThumbnailPackReader, type ThumbnailPacks } from "../model/thumbnailPackReader";
import { wheelDeltaToPixels } from "../../pen-tools/model/wheelRouting";
import {
  EMPTY_IMPORT_SELECTION,
  importedPages,
  toggleImportPage,
  type ImportSelection,
} from "../model/pageImportSelection";
import { ImportTools, type PageFrameImporter } from "./OrganizerImport";
import { useLatest } from "./useLatest";

export interface PdfOrganizerProps {
  readonly pdf: PDFDocumentProxy;
  readonly docId: string;
  readonly sha256: string;
  readonly entries: readonly PageListEntry[];
  readonly pageCount: number;
  readonly current: number;
  readonly measured: ReadonlyMap<number, PageSize>;
  readonly firstPageSize: PageSize;
  readonly concurrency?: number | undefined;
  readonly thumbnailPacks?: unknown;
  readonly readOnly: boolean;
  readonly onInsert: (pattern: string, after: number) => boolean;
  readonly onDelete: (ids: readonly number[]) => boolean;
  readonly onUndo: () => boolean;
  readonly onRedo: () => boolean;
  readonly onJump: (position: number) => void;
  readonly onClose: () => void;
  readonly onExport?: (pages: readonly number[]) => void;
  /** Offered inside a workspace: PDF pages onto one of its canvases. */
  readonly importer?: PageFrameImporter;
}

const PAPERS = [
  { value: "blank", label: "空白" },
  { value: "dot-ruled", label: "国誉点线横" },
  { value: "grid", label: "方格" },
] as const;

interface Result {
  readonly url: string | null;
  readonly high: boolean;
  readonly failed?: boolean;
}

function accountClient() {
  const s = useVelStore.getState().workspaceSettings;
  return s.syncEnabled && s.serverUrl
    ? {
        serverUrl: s.serverUrl,
        authToken: s.authToken,
        ...(s.accountId ? { accountId: s.accountId } : {}),
      }
    : null;
}

export function PdfOrganizer(props: PdfOrganizerProps) {
  const { entries, pdf, sha256, docId } = props;
  const panel = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(THUMB_DEFAULT);
  const [width, setWidth] = useState(0);
  const [scroll, setScroll] = useState({ top: 0, height: 0 });
  const [annotatedOnly, setAnnotatedOnly] = useState(false);
  const [paper, setPaper] = useState<string>("dot-ruled");
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const lastToggled = useRef<number | null>(null);
  const { importer } = props;
  const [importing, setImportingNow] = useState(() => importer?.draft?.importing ?? false);
  const [importSelection, setImportSelectionNow] = useState<ImportSelection>(() => {
    const draft = importer?.draft;
    return draft ? { text: draft.text, ticked: new Set(draft.ticked) } : EMPTY_IMPORT_SELECTION;
  });
  const keep = (mode: boolean, choice: ImportSelection) =>
    importer?.keepDraft({ importing: mode, text: choice.text, ticked: [...choice.ticked] });
  const setImporting = (mode: boolean) => {
    setImportingNow(mode);
    keep(mode, importSelection);
  };
  const setImportSelection = (choice: ImportSelection) => {
    setImportSelectionNow(choice);
    keep(importing, choice);
  };
  // Closed, the organizer opens next time on its pages, with nothing chosen.
  const close = () => {
    keep(false, EMPTY_IMPORT_SELECTION);
    props.onClose();
  };
  const closeRef = useLatest(close);

  // Pages whose surface holds anything.
  const annotatedKey = useVelStore(
    useCallback(
      (s) => {
        const prefix = `pdf-page:${docId}:`;
        const ids = new Set<string>();
        for (const c of CONTENT_COLLECTIONS) {
          for (const [k, v] of Object.entries(s[c]))
            if (k.startsWith(prefix) && v.length) ids.add(k.slice(prefix.length));
        }
        return [...ids].sort().join(",");
      },
      [docId],
    ),
  );
  const annotated = useMemo(
    () => new Set(annotatedKey.split(",").filter(Boolean).map(Number)),
    [annotatedKey],
  );

  const items = useMemo(() => {
    let all = entries.map((entry, i) => ({ entry, position: i + 1 }));
    // Importing shows the PDF's own pages only.
    if (importing) all = all.filter((it) => it.entry.paper === undefined);
    return annotatedOnly ? all.filter((it) => annotated.has(it.entry.id)) : all;
  }, [entries, annotatedOnly, annotated, importing]);
  const pdfPages = useMemo(
    () => new Set(entries.filter((e) => e.paper === undefined).map((e) => e.id)),
    [entries],
  );
  const toImport = importedPages(importSelection, props.pageCount, pdfPages);
  const importSet = new Set(toImport);

  useLayoutEffect(() => {
    const el = grid.current;
    if (!el) return;
    const measure = () => {
      setWidth(el.clientWidth);
      setScroll({ top: el.scrollTop, height: el.clientHeight });
    };
    measure();
    const observer =
      typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  const aspect = gridAspect(props.measured.get(1) ?? props.firstPageSize);
  const layout = gridLayout(width || 800, size, aspect);
  const rowCount = Math.ceil(items.length / layout.columns);
  const rows = rowsInView(scroll.top, scroll.height || 600, layout.rowHeight, rowCount);

  // The current page's row comes into view on opening; the first visible item stays in view on relayout.
  const opened = useRef(false);
  const firstVisible = useRef(0);
  useLayoutEffect(() => {
    const el = grid.current;
    if (!el || width === 0) return;
    let index: number;
    if (!opened.current) {
      opened.current = true;
      index = annotatedOnly ? 0 : Math.max(0, props.current - 1);
    } else {
      index = firstVisible.current;
    }
    el.scrollTop = Math.floor(index / layout.columns) * layout.rowHeight;
    setScroll({ top: el.scrollTop, height: el.clientHeight });
    // Only a change of the grid's geometry moves it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layout.columns, layout.rowHeight, width]);
  useEffect(() => {
    firstVisible.current = Math.floor(scroll.top / Math.max(1, layout.rowHeight)) * layout.columns;
  }, [scroll.top, layout.rowHeight, layout.columns]);

  // ---- thumbnails ----
  const concurrency = thumbnailConcurrency(props.concurrency);
  const high = size >= HIGH_QUALITY_FROM;
  const readPack = useMemo(
    () =>
      createThumbnailPackReader(
        sha256,
        props.thumbnailPacks as ThumbnailPacks | undefined,
        props.pageCount,
        { db: currentDatabase, accountClient },
      ),
    [sha256, props.thumbnailPacks, props.pageCount],
  );
  const [results, setResults] = useState<ReadonlyMap<number, Result>>(() => new Map());
  const resultsRef = useLatest(results);
  const running = useRef(new Map<number, { controller: AbortController; high: boolean }>());
  const wanted = useMemo(() => {
    const rowH = Math.max(1, layout.rowHeight);
    const last = Math.max(0, rowCount - 1);
    const from = Math.min(last, Math.floor(scroll.top / rowH));
    const to = Math.min(last, Math.floor((scroll.top + (scroll.height || 600)) / rowH));
    const list = items.map((it) => it.entry);
    return wantedOrder(list, layout.columns, from, to)
      .filter((e) => e.paper === undefined)
      .map((e) => e.id);
  }, [items, scroll.top, scroll.height, layout.rowHeight, layout.columns, rowCount]);
  const wantedRef = useLatest(wanted);
  const pump = useCallback(() => {
    const wantedSet = new Set(wanted);
    for (const [page, job] of running.current) {
      if (!wantedSet.has(page)) {
        job.controller.abort();
        running.current.delete(page);
      }
    }
    for (const page of wanted) {
      if (running.current.size >= concurrency) break;
      if (running.current.has(page)) continue;
      const have = resultsRef.current.get(page);
      if (have && !have.failed && (have.high || !high)) continue;
      if (have?.failed && !high) continue;
      const controller = new AbortController();
      running.current.set(page, { controller, high });
      renderPdfThumbnail(pdf, sha256, page, controller.signal, {
        maxWidth: high ? 640 : 200,
        maxHeight: high ? 640 : 340,
        ...(readPack ? { readPack } : {}),
      })
        .then(
          (url): Result => ({ url, high }),
          (): Result | null =>
            controller.signal.aborted ? null : { url: null, high, failed: true },
        )
        .then((result) => {
          if (running.current.get(page)?.controller !== controller) return;
          running.current.delete(page);
          if (controller.signal.aborted || !result) return;
          setResults((old) => {
            const next = new Map(old);
            const previous = next.get(page);
            next.delete(page);
            // A failure keeps the picture it had.
            next.set(page, result.failed ? { ...result, url: previous?.url ?? null } : result);
            trimResults(next, new Set(wantedRef.current));
            return next;
          });
        });
    }
  }, [wanted, concurrency, resultsRef, high, pdf, sha256, readPack, wantedRef]);
  useEffect(() => pump());
  useEffect(
    () => () => {
      for (const job of running.current.values()) job.controller.abort();
      running.current.clear();
    },
    [],
  );

  // ---- keys and wheel ----
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        closeRef.current();
        return;
      }
      if (!(e.ctrlKey || e.metaKey)) return;
      const key = e.key.toLowerCase();
      if (key === "z" && !e.shiftKey) {
        if (props.onUndo()) e.preventDefault();
      } else if (key === "y" || (key === "z" && e.shiftKey)) {
        if (props.onRedo()) e.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props, closeRef]);
  useEffect(() => {
    const el = grid.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      setSize((s) => clampThumbSize(s - 0.4 * wheelDeltaToPixels(e.deltaY, e.deltaMode)));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  useEffect(() => {
    panel.current?.querySelector<HTMLElement>(".pdf-organizer-back")?.focus();
  }, []);

  // ---- selection and commands ----
  const positionsSelected = items
    .filter((it) => selected.has(it.entry.id))
    .map((it) => it.position);
  const toggle = (id: number, shift: boolean) => {
    const next = new Set(selected);
    const on = !next.has(id);
    const from = lastToggled.current;
    if (shift && from !== null) {
      const ids = items.map((it) => it.entry.id);
      const a = ids.indexOf(from);
      const b = ids.indexOf(id);
      if (a >= 0 && b >= 0) {
        for (let i = Math.min(a, b); i <= Math.max(a, b); i++) next.add(ids[i]!);
      }
    } else if (on) next.add(id);
    else next.delete(id);
    lastToggled.current = id;
    setSelected(next);
  };
  const editable = !props.readOnly;
  const deleteSelected = () => {
    if (props.onDelete([...selected])) setSelected(new Set());
  };
  const count = selected.size;
  const lastSelected = positionsSelected.length ? Math.max(...positionsSelected) : props.current;
  const allWouldGo = count > 0 && count >= entries.length;

  const mountedItems = items.slice(rows.from * layout.columns, (rows.to + 1) * layout.columns);
  const title = importing ? "导入到画布" : "页面管理";

  return (
    <div ref={panel} className="pdf-organizer" role="dialog" aria-modal="false" aria-label={title}>
      <div className="pdf-organizer-header">
        <button type="button" className="pdf-organizer-back" onClick={close}>
          返回阅读
        </button>
        <h2 className="pdf-organizer-title">{title}</h2>
        <span className="pdf-organizer-count">{`共 ${importing ? pdfPages.size : entries.length} 页`}</span>
        {count > 0 && !importing ? (
          <span className="pdf-organizer-selection">
            {`已选 ${count} 页`}
            <button type="button" onClick={() => setSelected(new Set())}>
              取消选择
            </button>
          </span>
        ) : null}
        <button
          type="button"
          aria-label="缩小缩略图"
          onClick={() => setSize((s) => clampThumbSize(s - 40))}
        >
          −
        </button>
        <input
          type="range"
          aria-label="缩略图缩放"
          min={THUMB_MIN}
          max={THUMB_MAX}
          step={10}
          value={size}
          onChange={(e) => setSize(clampThumbSize(Number(e.target.value)))}
        />
        <button
          type="button"
          aria-label="放大缩略图"
          onClick={() => setSize((s) => clampThumbSize(s + 40))}
        >
          +
        </button>
        <button type="button" onClick={() => props.onUndo()} disabled={!editable}>
          撤销
        </button>
        <button type="button" onClick={() => props.onRedo()} disabled={!editable}>
          重做
        </button>
        <button type="button" aria-label={`关闭${title}`} onClick={close}>
          ×
        </button>
      </div>
      <div className="pdf-organizer-tools">
        <label className="pdf-organizer-filter">
          <input
            type="checkbox"
            checked={annotatedOnly}
            onChange={(e) => setAnnotatedOnly(e.target.checked)}
          />
          仅看有批注
        </label>
        {importer && editable ? (
          <button type="button" onClick={() => setImporting(!importing)}>
            {importing ? "返回页面管理" : "把 PDF 页插入画布"}
          </button>
        ) : null}
        {importer && importing ? (
          <ImportTools
            importer={importer}
            text={importSelection.text}
            onText={(text) => setImportSelection({ ...importSelection, text })}
            selected={toImport}
            onSelectAll={() => setImportSelection({ text: "", ticked: new Set(pdfPages) })}
            onClear={() => setImportSelection(EMPTY_IMPORT_SELECTION)}
            onImported={close}
          />
        ) : editable ? (
          <>
            <label>
              <span className="pdf-visually-hidden">新页面纸张</span>
              <select
                aria-label="新页面纸张"
                value={paper}
                onChange={(e) => setPaper(e.target.value)}
              >
                {PAPERS.map((p) => (
                  <option key={p.value} value={p.value}>
                    {p.label}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" onClick={() => props.onInsert(paper, lastSelected)}>
              {`在第 ${lastSelected} 页后插入`}
            </button>
            {props.onExport ? (
              <button type="button" onClick={() => props.onExport?.(positionsSelected)}>
                {`导出选中页${count > 0 ? `（${count}）` : ""}`}
              </button>
            ) : null}
            <button type="button" disabled={count === 0 || allWouldGo} onClick={deleteSelected}>
              {`删除选中${count > 0 ? `（${count}）` : ""}`}
            </button>
          </>
        ) : null}
      </div>
      <div
        ref={grid}
        className="pdf-organizer-grid pdf-thumbnail-scroll"
        onScroll={(e) =>
          setScroll({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })
        }
      >
        {items.length === 0 ? <p className="pdf-organizer-empty">没有批注页</p> : null}
        <div style={{ height: rowCount * layout.rowHeight, position: "relative" }}>
          {mountedItems.map((it, k) => {
            const index = rows.from * layout.columns + k;
            const row = Math.floor(index / layout.columns);
            const col = index % layout.columns;
            const { entry, position } = it;
            const isNote = entry.paper !== undefined;
            const result = results.get(entry.id);
            return (
              <div
                key={entry.id}
                className="pdf-organizer-cell"
                data-page={position}
                data-current={position === props.current ? "true" : undefined}
                style={{
                  position: "absolute",
                  top: row * layout.rowHeight,
                  left: 16 + col * (layout.cellWidth + 12),
                  width: layout.cellWidth,
                  height: layout.rowHeight - 12,
                }}
              >
                <button
                  type="button"
                  className="pdf-organizer-thumb"
                  aria-label={`跳到第 ${position} 页`}
                  onClick={() => props.onJump(position)}
                  {...(importing && importer
                    ? {
                        draggable: true,
                        onDragStart: (e: React.DragEvent) =>
                          importer.startDrag(e.dataTransfer, entry.id),
                        onDragEnd: () => importer.endDrag(),
                      }
                    : {})}
                >
                  {isNote ? (
                    <span className="pdf-organizer-note">笔记页</span>
                  ) : result?.url ? (
                    <img src={result.url} alt="" draggable={false} />
                  ) : result?.failed ? (
                    <span className="pdf-organizer-failed">无法渲染缩略图</span>
                  ) : null}
                </button>
                <div className="pdf-organizer-caption">
                  {importing ? (
                    <input
                      type="checkbox"
                      aria-label={`选择 PDF 第 ${entry.id} 页`}
                      checked={importSet.has(entry.id)}
                      onChange={() =>
                        setImportSelection(
                          toggleImportPage(importSelection, entry.id, props.pageCount, pdfPages),
                        )
                      }
                    />
                  ) : (
                    <input
                      type="checkbox"
                      aria-label={`选择第 ${position} 页`}
                      checked={selected.has(entry.id)}
                      onChange={() => {}}
                      onClick={(e) => toggle(entry.id, e.shiftKey)}
                    />
                  )}
                  <span>
                    {importing ? `${entry.id}` : `${position}${isNote ? " · 笔记页" : ""}`}
                  </span>
                  {annotated.has(entry.id) ? (
                    <span className="pdf-organizer-dot" title="有批注" aria-label="有批注" />
                  ) : null}
                  {position === props.current ? (
                    <span className="pdf-organizer-current">当前</span>
                  ) : null}
                  {editable && !importing ? (
                    <>
                      <button
                        type="button"
                        aria-label={`在第 ${position} 页后插入笔记页`}
                        title={`在第 ${position} 页后插入笔记页`}
                        onClick={() => props.onInsert(paper, position)}
                      >
                        +
                      </button>
                      <button
                        type="button"
                        aria-label={isNote ? `删除笔记页 ${position}` : `删除第 ${position} 页`}
                        title={isNote ? `删除笔记页 ${position}` : `删除第 ${position} 页`}
                        disabled={entries.length <= 1}
                        onClick={() => props.onDelete([entry.id])}
                      >
                        −
                      </button>
                    </>
                  ) : null}
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

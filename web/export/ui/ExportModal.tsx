// The export dialog of a workspace tab: "矢量 PDF" and "Markdown + LaTeX" with a
// page choice for a PDF or DOCX, "高清画布" with area, file type and resolution
// for a canvas.
import { useMemo, useState } from "react";
import type { BBox, PageFrame } from "../../core/boardContent";
import { ModalShell } from "../../kit/ui/ModalShell";
import { downloadFile } from "../../platform/downloadFile";
import { useVelStore } from "../../store/useVelStore";
import { layersOf } from "../../store/guards";
import type { Stroke } from "../../core/stroke";
import { exportCanvas } from "../model/canvasExport";
import {
  exportAnnotatedDocx,
  exportAnnotatedPdf,
  type ExportResult,
  type PageKind,
} from "../model/exportPdf";
import { browserItemRaster, ITEM_IMAGE_SCALE, type PageItems } from "../model/pdfItems";
import { withInlinePictures } from "../../store/inlinePictures";
import { surfacePaper } from "../../store/surfacePaper";
import { bundleContentOn, docxPages } from "./exportDocuments";
import { parsePageRange, type PageScope } from "../model/pageRange";
import { exportCanvasMarkdown, exportPageMarkdown } from "./markdownExport";
import { CANVAS_SCOPE_SUMMARY, CanvasOptions, paddingOf, type CanvasChoice } from "./CanvasOptions";
import { pageFramePreviewsOf, readCanvasSource } from "./canvasSource";
import { ExportUnavailable, useExportBlocked } from "./ExportUnavailable";
import { nextTick, PDF_DOWNLOAD_STAGE, STAGES } from "./exportStages";
import "./exportModal.css";

export interface ExportModalProps {
  readonly workspaceId: string;
  readonly docId: string;
  /** A DOCX tab's pages come from the reader's conversion. */
  readonly kind?: "pdf" | "docx";
  readonly title: string;
  readonly pageCount: number;
  readonly livePage?: number;
  /** The organizer's ticked pages. */
  readonly selectedPages?: readonly number[];
  /** A canvas tab: its surface, with the selection and artboard it offers. */
  readonly canvas?: {
    readonly targetId: string;
    readonly selectionAvailable: boolean;
    readonly artboard?: BBox;
  };
  readonly onClose: () => void;
}

type Mode = "annotated-pdf" | "canvas" | "markdown";

const MODE_CARDS: Record<Mode, { title: string; description: string; extension: string }> = {
  "annotated-pdf": {
    title: "矢量 PDF",
    description: "原文 + 矢量墨迹，可选附加草稿纸",
    extension: ".pdf",
  },
  canvas: { title: "高清画布", description: "PNG / SVG / PDF 位图或矢量快照", extension: ".png" },
  markdown: {
    title: "Markdown + LaTeX",
    description: "笔记、公式与图片附件打包",
    extension: ".md",
  },
};

async function sourceOf(
  workspaceId: string,
  docId: string,
  onPdfDownload: (downloading: boolean) => void,
  kind: PageKind,
) {
  const state = useVelStore.getState();
  const bundle = await state.collectWorkspaceBundle(workspaceId, onPdfDownload);
  const doc = state.documents.find((d) => d.id === docId);
  const raw: unknown = doc?.sourceSha256;
  const hash = typeof raw === "string" ? raw.toLowerCase() : undefined;
  const blob = hash ? bundle.sources.get(hash) : undefined;
  // The page notes and global canvas go along for the pages after the document's own.
  const scratch = (t: string) =>
    t.startsWith(`pdf-scratch-page:${docId}:`) || t === `pdf-scratch-doc:${docId}`;
  const onDoc = bundleContentOn(bundle, (t) => t.startsWith(`${kind}:${docId}:`) || scratch(t));
  const frames = onDoc.pageFrames as readonly PageFrame[];
  const preview = await pageFramePreviewsOf(frames, ITEM_IMAGE_SCALE);
  return {
    hash,
    ...(Array.isArray(doc?.virtualPages) ? { virtualPages: doc.virtualPages as unknown[] } : {}),
    ...(Array.isArray(doc?.hiddenPages) ? { hiddenPages: doc.hiddenPages as unknown[] } : {}),
    source: blob ? new Uint8Array(await blob.arrayBuffer()) : undefined,
    scratchpadPaper: surfacePaper(state, `pdf-scratch-doc:${docId}`),
    strokes: bundle.content.strokes as unknown as Stroke[],
    items: {
      notes: onDoc.notes,
      images: await withInlinePictures(onDoc.images),
      clips: await withInlinePictures(onDoc.clips),
      pageFrames: frames,
      docRefs: onDoc.docRefs ?? [],
    } as PageItems,
    renderItems: browserItemRaster({
      docRefCover: (id) => {
        const cover = state.documents.find((d) => d.id === id && !d.trashedAt)?.coverDataUrl;
        return typeof cover === "string" ? cover : undefined;
      },
      ...(preview ? { pageFramePreview: preview } : {}),
    }),
  };
}

async function exportCanvasTab(
  props: ExportModalProps,
  choice: CanvasChoice,
  paper: boolean,
): Promise<ExportResult> {
  const canvas = props.canvas!;
  const source = await readCanvasSource(canvas.targetId);
  const scale = choice.scale === 300 ? 3.125 : choice.scale;
  const frames = choice.scope === "selection" ? source.selection : source.content;
  const preview = await pageFramePreviewsOf(frames.pageFrames, scale);
  return exportCanvas({
    title: props.title,
    format: choice.format,
    scope: choice.scope,
    content: source.content,
    selection: source.selection,
    ...(canvas.artboard ? { artboard: canvas.artboard } : {}),
    padding: paddingOf(choice.padding),
    scale: choice.scale,
    ...(paper ? { paper: source.paper } : {}),
    layers: source.layers,
    docRefCover: source.docRefCover,
    ...(preview ? { pageFramePreview: preview } : {}),
  });
}

export default function ExportModal(props: ExportModalProps) {
  const { pageCount } = props;
  const blocked = useExportBlocked();
  const tabModes: readonly Mode[] = props.canvas
    ? ["canvas", "markdown"]
    : ["annotated-pdf", "markdown"];
  const [mode, setMode] = useState<Mode>(tabModes[0]!);
  const pageSection = mode !== "canvas" && !props.canvas;
  const [canvasChoice, setCanvasChoice] = useState<CanvasChoice>({
    scope: props.canvas?.selectionAvailable ? "selection" : "content",
    format: "png",
    scale: 2,
    padding: "24",
  });
  const [paper, setPaper] = useState(true);
  const [scratchpad, setScratchpad] = useState(true);
  const selected = props.selectedPages ?? [];
  const [pageScope, setPageScope] = useState<PageScope>(selected.length > 0 ? "selected" : "all");
  const [range, setRange] = useState("");
  const [stage, setStage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const parsed = useMemo(() => parsePageRange(range, pageCount), [range, pageCount]);
  const running = stage !== null;
  const rangeBad =
    pageSection &&
    pageScope === "range" &&
    (parsed.error !== undefined || parsed.pages.length === 0);

  const scopeSummary = () => {
    if (props.canvas) return CANVAS_SCOPE_SUMMARY[canvasChoice.scope];
    const pages = pageSummary();
    return scratchpad ? `${pages} · 附加草稿纸` : pages;
  };

  const pageSummary = () => {
    switch (pageScope) {
      case "all":
        return pageCount > 0 ? `全部 ${pageCount} 页` : "全部页面";
      case "current":
        return "当前页";
      case "annotated":
        return "仅有批注的页面";
      case "range":
        return parsed.error ?? `${parsed.pages.length} 页`;
      case "selected":
        return `选中的 ${selected.length} 页`;
      default:
        return "";
    }
  };

  const submit = async () => {
    if (running || rangeBad) return;
    setError(null);
    setStage(STAGES[0]);
    try {
      await nextTick();
      setStage(STAGES[1]);
      const result =
        mode === "canvas"
          ? await exportCanvasTab(props, canvasChoice, paper)
          : mode === "markdown"
            ? await exportMarkdownTab()
            : await exportPdfTab();
      setStage(STAGES[2]);
      await nextTick();
      downloadFile(result.name, result.blob);
      setStage(null);
      props.onClose();
    } catch (e) {
      setStage(null);
      setError(e instanceof Error && e.message ? e.message : "导出失败");
    }
  };

  const onPdfDownload = (downloading: boolean) =>
    setStage(downloading ? PDF_DOWNLOAD_STAGE : STAGES[1]);

  const pageScopeInput = () => ({
    pageScope,
    range,
    selectedPages: selected,
    ...(props.livePage !== undefined ? { currentPage: props.livePage } : {}),
  });

  const exportMarkdownTab = () =>
    props.canvas
      ? exportCanvasMarkdown(props.canvas.targetId, props.title, canvasChoice.scope === "selection")
      : exportPageMarkdown({
          workspaceId: props.workspaceId,
          docId: props.docId,
          kind: props.kind === "docx" ? "docx-page" : "pdf-page",
          title: props.title,
          pageCount,
          scope: pageScopeInput(),
          scratchpad,
          onPdfDownload,
        });

  const exportPdfTab = async () => {
    const docx = props.kind === "docx";
    const { hash, ...found } = await sourceOf(
      props.workspaceId,
      props.docId,
      onPdfDownload,
      docx ? "docx-page" : "pdf-page",
    );
    const input = {
      docId: props.docId,
      title: props.title,
      ...found,
      layers: layersOf(useVelStore.getState(), props.docId),
      scope: pageScopeInput(),
      scratchpad,
    };
    if (!docx) return exportAnnotatedPdf(input);
    // The reader's conversion and page picture, so the file shows what the reader shows.
    return exportAnnotatedDocx({ ...input, ...(await docxPages(hash)) });
  };

  if (blocked) return <ExportUnavailable onClose={props.onClose} />;
  const extension =
    mode === "markdown" ? ".zip" : mode === "canvas" ? `.${canvasChoice.format}` : ".pdf";

  const scopes: [PageScope, string][] = [
    ["all", pageCount > 0 ? `全部 ${pageCount}` : "全部"],
    ["current", "当前页"],
    ["range", "自定义"],
    ["annotated", "有批注"],
    ...(selected.length > 0
      ? [["selected", `选中 ${selected.length}`] as [PageScope, string]]
      : []),
  ];

  return (
    <ModalShell
      title={`导出「${props.title}」`}
      subtitle={mode === "canvas" ? "无限画布快照" : "保留原文、墨迹、页边扩展与草稿纸"}
      className="vel-export-modal"
      onClose={() => {
        if (!running) props.onClose();
      }}
    >
      <fieldset className="vel-export-form" disabled={running}>
        <section aria-label="导出格式">
          <h3>导出格式</h3>
          {tabModes.map((m) => (
            <button
              key={m}
              type="button"
              className="vel-export-card"
              aria-pressed={mode === m}
              onClick={() => {
                if (!running) setMode(m);
              }}
            >
              <strong>{MODE_CARDS[m].title}</strong>
              <span>{MODE_CARDS[m].description}</span>
              <em>
                {m === "canvas" && mode === "canvas"
                  ? `.${canvasChoice.format}`
                  : MODE_CARDS[m].extension}
              </em>
            </button>
          ))}
        </section>
        {props.canvas ? (
          <>
            <CanvasOptions
              choice={canvasChoice}
              selectionAvailable={props.canvas?.selectionAvailable === true}
              artboardAvailable={props.canvas?.artboard !== undefined}
              showFormat={mode === "canvas"}
              onChange={(next) => {
                if (!running) setCanvasChoice(next);
              }}
            />
            {mode === "canvas" ? (
              <label className="vel-export-switch">
                <input
                  type="checkbox"
                  checked={paper}
                  onChange={(e) => {
                    if (!running) setPaper(e.target.checked);
                  }}
                />
                包含纸张背景与网格
              </label>
            ) : null}
          </>
        ) : null}
        {pageSection ? (
          <section aria-label="页面范围">
            <h3>页面范围</h3>
            <div role="radiogroup" aria-label="页面范围" className="vel-export-scopes">
              {scopes.map(([value, label]) => (
                <label key={value}>
                  <input
                    type="radio"
                    name="page-scope"
                    checked={pageScope === value}
                    onChange={() => setPageScope(value)}
                  />
                  {label}
                </label>
              ))}
            </div>
            {pageScope === "range" ? (
              <>
                <input
                  type="text"
                  aria-label="页码范围"
                  placeholder="例如 1, 3-5, 12"
                  value={range}
                  onChange={(e) => setRange(e.target.value)}
                />
                <p className={parsed.error ? "vel-dialog-error" : "vel-export-hint"}>
                  {parsed.error ??
                    (range.trim()
                      ? `${parsed.pages.length} 页：${parsed.pages.join(", ")}`
                      : "用逗号分隔页码，用 - 表示连续范围")}
                </p>
              </>
            ) : null}
            <label className="vel-export-switch">
              <input
                type="checkbox"
                role="switch"
                checked={scratchpad}
                onChange={(e) => {
                  if (!running) setScratchpad(e.target.checked);
                }}
              />
              <span>附加笔记与画布</span>
              <small>附加随页笔记和原有的全局画布内容</small>
            </label>
          </section>
        ) : null}
      </fieldset>
      {error ? (
        <p role="alert" className="vel-dialog-error">
          {error}
        </p>
      ) : null}
      <footer className="vel-export-footer">
        <span className="vel-export-summary">
          {running ? stage : `${scopeSummary()} · ${extension}`}
        </span>
        <div className="vel-dialog-actions">
          <button type="button" disabled={running} onClick={props.onClose}>
            取消
          </button>
          <button type="button" disabled={running || rangeBad} onClick={() => void submit()}>
            {running ? "正在导出…" : mode === "markdown" ? "下载 ZIP" : "导出"}
          </button>
        </div>
      </footer>
    </ModalShell>
  );
}

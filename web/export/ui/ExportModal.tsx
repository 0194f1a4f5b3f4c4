// The export dialog of a workspace's PDF tab: "矢量 PDF" with a page choice.
import { useMemo, useState } from "react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { downloadBlob } from "../../platform/download";
import { useVelStore } from "../../store/useVelStore";
import { layersOf } from "../../store/guards";
import type { Stroke } from "../../core/stroke";
import { exportAnnotatedPdf } from "../model/exportPdf";
import { parsePageRange, type PageScope } from "../model/pageRange";
import "./exportModal.css";

export interface ExportModalProps {
  readonly workspaceId: string;
  readonly docId: string;
  readonly title: string;
  readonly pageCount: number;
  readonly livePage?: number;
  readonly onClose: () => void;
}

const STAGES = ["准备导出", "生成文件", "开始下载"] as const;
const nextTick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function sourceOf(workspaceId: string, docId: string) {
  const state = useVelStore.getState();
  const bundle = await state.collectWorkspaceBundle(workspaceId);
  const doc = state.documents.find((d) => d.id === docId);
  const raw: unknown = doc?.sourceSha256;
  const hash = typeof raw === "string" ? raw.toLowerCase() : undefined;
  const blob = hash ? bundle.sources.get(hash) : undefined;
  return {
    source: blob ? new Uint8Array(await blob.arrayBuffer()) : undefined,
    strokes: bundle.content.strokes as unknown as Stroke[],
  };
}

export default function ExportModal(props: ExportModalProps) {
  const { pageCount } = props;
  const [pageScope, setPageScope] = useState<PageScope>("all");
  const [range, setRange] = useState("");
  const [stage, setStage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const parsed = useMemo(() => parsePageRange(range, pageCount), [range, pageCount]);
  const running = stage !== null;
  const rangeBad =
    pageScope === "range" && (parsed.error !== undefined || parsed.pages.length === 0);

  const scopeSummary = () => {
    switch (pageScope) {
      case "all":
        return pageCount > 0 ? `全部 ${pageCount} 页` : "全部页面";
      case "current":
        return "当前页";
      case "annotated":
        return "仅有批注的页面";
      case "range":
        return parsed.error ?? `${parsed.pages.length} 页`;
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
      const { source, strokes } = await sourceOf(props.workspaceId, props.docId);
      const result = await exportAnnotatedPdf({
        docId: props.docId,
        title: props.title,
        source,
        strokes,
        layers: layersOf(useVelStore.getState(), props.docId),
        scope: {
          pageScope,
          range,
          ...(props.livePage !== undefined ? { currentPage: props.livePage } : {}),
        },
      });
      setStage(STAGES[2]);
      await nextTick();
      downloadBlob(result.name, result.blob);
      setStage(null);
      props.onClose();
    } catch (e) {
      setStage(null);
      setError(e instanceof Error && e.message ? e.message : "导出失败");
    }
  };

  const scopes: [PageScope, string][] = [
    ["all", pageCount > 0 ? `全部 ${pageCount}` : "全部"],
    ["current", "当前页"],
    ["range", "自定义"],
    ["annotated", "有批注"],
  ];

  return (
    <ModalShell
      title={`导出「${props.title}」`}
      subtitle="保留原文、墨迹、页边扩展与草稿纸"
      className="vel-export-modal"
      onClose={() => {
        if (!running) props.onClose();
      }}
    >
      <fieldset className="vel-export-form" disabled={running}>
        <section aria-label="导出格式">
          <h3>导出格式</h3>
          <button type="button" className="vel-export-card" aria-pressed="true">
            <strong>矢量 PDF</strong>
            <span>原文 + 矢量墨迹，可选附加草稿纸</span>
            <em>.pdf</em>
          </button>
        </section>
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
        </section>
      </fieldset>
      {error ? (
        <p role="alert" className="vel-dialog-error">
          {error}
        </p>
      ) : null}
      <footer className="vel-export-footer">
        <span className="vel-export-summary">{running ? stage : `${scopeSummary()} · .pdf`}</span>
        <div className="vel-dialog-actions">
          <button type="button" disabled={running} onClick={props.onClose}>
            取消
          </button>
          <button type="button" disabled={running || rangeBad} onClick={() => void submit()}>
            {running ? "正在导出…" : "导出"}
          </button>
        </div>
      </footer>
    </ModalShell>
  );
}

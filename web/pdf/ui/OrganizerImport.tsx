// The organizer's import mode ("导入到画布"): PDF pages chosen by their
// numbers in the file or by ticking cells become page frames on a canvas of
// the workspace; a cell dragged onto a canvas places its one page there.
import { useEffect, useRef, useState } from "react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { GlassButton } from "../../kit/ui/GlassButton";
import { LARGE_PAGE_SELECTION } from "../../canvas/model/pageFrames";
import type { ImportDraft } from "../../workspace/model/pageFrameImport";

export const IMPORT_FAILED = "无法导入 PDF 页";
export const SHOW_CANVAS_FAILED = "无法并排打开画布";

/** What the reader offers the organizer for putting pages on a canvas. */
export interface PageFrameImporter {
  /** Measures the pages and places them; rejects only with a message for the user. */
  importPages(ids: readonly number[], signal: AbortSignal): Promise<void>;
  startDrag(data: DataTransfer, id: number): void;
  endDrag(): void;
  /** Shows the import canvas beside the reader, when no canvas is on screen. */
  readonly showCanvas?: () => Promise<void>;
  /** The mode and choice kept from before the reader was laid out anew. */
  readonly draft: ImportDraft | undefined;
  keepDraft(draft: ImportDraft): void;
}

// The importer rejects with messages meant for the user.
const messageOf = (err: unknown, fallback: string) =>
  err instanceof Error && err.message ? err.message : fallback;

export interface ImportToolsProps {
  readonly importer: PageFrameImporter;
  readonly text: string;
  readonly onText: (text: string) => void;
  readonly selected: readonly number[];
  readonly onSelectAll: () => void;
  readonly onClear: () => void;
  /** After a successful import: the organizer closes. */
  readonly onImported: () => void;
}

export function ImportTools(props: ImportToolsProps) {
  const { importer, selected } = props;
  const [running, setRunning] = useState(false);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState("");
  const controller = useRef<AbortController | null>(null);
  useEffect(() => () => controller.current?.abort(), []);

  const run = () => {
    setAsking(false);
    setError("");
    setRunning(true);
    const own = new AbortController();
    controller.current = own;
    importer.importPages(selected, own.signal).then(
      () => {
        if (own.signal.aborted) return;
        setRunning(false);
        props.onImported();
      },
      (err: unknown) => {
        if (own.signal.aborted) return;
        setRunning(false);
        setError(messageOf(err, IMPORT_FAILED));
      },
    );
  };
  const start = () => {
    if (selected.length === 0 || running) return;
    if (selected.length > LARGE_PAGE_SELECTION) setAsking(true);
    else run();
  };
  const showCanvas = importer.showCanvas;

  return (
    <>
      <label className="pdf-organizer-range">
        <span>原始 PDF 页码</span>
        <input
          className="vel-glass-input"
          aria-label="原始 PDF 页码"
          placeholder="1,3,5-9,12"
          value={props.text}
          onChange={(e) => props.onText(e.target.value)}
        />
      </label>
      <button type="button" onClick={props.onSelectAll}>
        全选
      </button>
      <button type="button" onClick={props.onClear}>
        清空
      </button>
      <button
        type="button"
        className="pdf-organizer-import"
        disabled={selected.length === 0 || running}
        onClick={start}
      >
        {running ? "正在导入…" : `导入选中页（${selected.length}）`}
      </button>
      {showCanvas ? (
        <button
          type="button"
          onClick={() =>
            void showCanvas().catch((err: unknown) => setError(messageOf(err, SHOW_CANVAS_FAILED)))
          }
        >
          并排打开画布
        </button>
      ) : null}
      <span className="pdf-organizer-hint">拖动缩略图可在画布上放置单页。</span>
      {error ? (
        <p className="pdf-organizer-error" role="alert">
          {error}
        </p>
      ) : null}
      {asking ? (
        <ModalShell
          title="确认导入 PDF 页"
          onClose={() => setAsking(false)}
          className="vel-compact-dialog"
        >
          <p>{`将 ${selected.length} 个 PDF 页框插入画布？`}</p>
          <div className="pdf-organizer-confirm-actions">
            <GlassButton onClick={() => setAsking(false)}>取消</GlassButton>
            <GlassButton variant="prominent" onClick={run}>
              确认导入
            </GlassButton>
          </div>
        </ModalShell>
      ) : null}
    </>
  );
}

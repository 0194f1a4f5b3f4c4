// The export dialog of the library: one or several workspaces (a card, a folder,
// the selection) as `.velto` backups or as ZIPs of their resources by group.
import { useMemo, useState } from "react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { downloadFile } from "../../platform/downloadFile";
import { useVelStore } from "../../store/useVelStore";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { WorkspaceDocument } from "../../workspace/model/types";
import { exportLibraryDocuments, type WorkspaceChoice } from "./exportDocuments";
import { ExportUnavailable, useExportBlocked } from "./ExportUnavailable";
import { nextTick, PDF_DOWNLOAD_STAGE, STAGES } from "./exportStages";
import "./exportModal.css";

export interface LibraryExportModalProps {
  readonly ids: readonly string[];
  /** Set when a whole folder is exported. */
  readonly folderName?: string;
  readonly forceZip?: boolean;
  /** Opened inside the workspace being exported (from its top bar or Ctrl+E). */
  readonly inWorkspace?: boolean;
  readonly onClose: () => void;
}

/** "<n> 份资料和 <m> 张画布" of a workspace: its PDF and DOCX resources, its canvases. */
function useWorkspaceCounts(id: string | undefined, enabled: boolean) {
  const workspace = useVelStore((s) =>
    enabled ? s.documents.find((d) => d.id === id) : undefined,
  );
  const documents = useVelStore((s) => s.documents);
  return useMemo(() => {
    if (!workspace) return undefined;
    const { resources } = resolveWorkspace(
      workspace as unknown as WorkspaceDocument,
      documents as unknown as readonly WorkspaceDocument[],
    );
    return {
      documents: resources.filter((r) => r.kind === "pdf" || r.kind === "docx").length,
      canvases: resources.filter((r) => r.kind === "canvas").length,
    };
  }, [workspace, documents]);
}

const CHOICES: readonly [WorkspaceChoice, string, string, string][] = [
  ["velto", ".velto", "工作区备份", "保留源文件、画布、批注与空间链接，可完整导回"],
  ["annotated-pdf", ".zip", "批量导出 PDF", "资料与画布分别导出，按组打包"],
];

export default function LibraryExportModal(props: LibraryExportModalProps) {
  const blocked = useExportBlocked();
  const titleOf = useVelStore(
    (s) => s.documents.find((d) => d.id === props.ids[0])?.title ?? "Velto",
  );
  const counts = useWorkspaceCounts(props.ids[0], props.inWorkspace === true);
  const [choice, setChoice] = useState<WorkspaceChoice>("velto");
  const [stage, setStage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (blocked) return <ExportUnavailable onClose={props.onClose} />;
  const running = stage !== null;
  const count = props.ids.length;
  const zip = count > 1 || props.forceZip === true || choice === "annotated-pdf";
  const extension = zip ? ".zip" : ".velto";
  const title =
    props.folderName !== undefined
      ? `导出文件夹「${props.folderName}」`
      : counts
        ? `导出工作区「${titleOf}」`
        : count === 1
          ? `导出「${titleOf}」`
          : `批量导出 ${count} 个文档`;

  const submit = async () => {
    if (running || count === 0) return;
    setError(null);
    setStage(STAGES[0]);
    try {
      await nextTick();
      setStage(STAGES[1]);
      const result = await exportLibraryDocuments(props.ids, {
        choice,
        ...(props.forceZip || props.folderName !== undefined ? { forceZip: true } : {}),
        ...(props.folderName !== undefined ? { folderName: props.folderName } : {}),
        onPdfDownload: (downloading) => setStage(downloading ? PDF_DOWNLOAD_STAGE : STAGES[1]),
      });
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

  return (
    <ModalShell
      title={title}
      subtitle={
        counts
          ? `工作区包含 ${counts.documents} 份资料和 ${counts.canvases} 张画布`
          : `共 ${count} 个工作区`
      }
      className="vel-export-modal"
      onClose={() => {
        if (!running) props.onClose();
      }}
    >
      <fieldset className="vel-export-form" disabled={running}>
        <section aria-label="完整工作区导出">
          <h3>完整工作区导出</h3>
          {CHOICES.map(([value, ext, name, description]) => (
            <button
              key={value}
              type="button"
              className="vel-export-card"
              aria-pressed={choice === value}
              onClick={() => {
                if (!running) setChoice(value);
              }}
            >
              <strong>{name}</strong>
              <span>{description}</span>
              <em>{ext}</em>
            </button>
          ))}
        </section>
      </fieldset>
      {error ? (
        <p role="alert" className="vel-dialog-error">
          {error}
        </p>
      ) : null}
      <footer className="vel-export-footer">
        <span className="vel-export-summary">
          {running
            ? stage
            : `${choice === "velto" ? "完整工作区备份" : "按分组导出全部资料和画布"} · ${extension}`}
        </span>
        <div className="vel-dialog-actions">
          <button type="button" disabled={running} onClick={props.onClose}>
            取消
          </button>
          <button type="button" disabled={running || count === 0} onClick={() => void submit()}>
            {running ? "正在导出…" : zip ? "下载 ZIP" : "导出"}
          </button>
        </div>
      </footer>
    </ModalShell>
  );
}

// A shared workspace whose owner keeps forking and exporting to themselves.
import { ModalShell } from "../../kit/ui/ModalShell";
import { useVelStore } from "../../store/useVelStore";

/** Whether the workspace shown is shared and its owner has closed export. */
export function useExportBlocked(): boolean {
  return useVelStore((s) => s.isSharedWorkspace && !s.allowForkExport);
}

export function ExportUnavailable({ onClose }: { readonly onClose: () => void }) {
  return (
    <ModalShell title="导出不可用" className="vel-export-modal" onClose={onClose}>
      <p>房主已关闭另存与导出。</p>
      <footer className="vel-export-footer">
        <span />
        <div className="vel-dialog-actions">
          <button type="button" onClick={onClose}>
            取消
          </button>
        </div>
      </footer>
    </ModalShell>
  );
}

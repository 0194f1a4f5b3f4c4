// How a PDF opens: as a quick PDF or as a new workspace, with the choice
// remembered when asked.
import { useState } from "react";
import { ChevronRight, FileText, LayoutPanelLeft } from "lucide-react";
import { ModalShell } from "../kit/ui/ModalShell";
import { GlassButton } from "../kit/ui/GlassButton";
import type { PdfImportMode } from "./batchImport";

export interface PdfOpenModeDialogProps {
  readonly files: readonly File[];
  readonly onChoose: (mode: PdfImportMode, remember: boolean) => void;
  readonly onClose: () => void;
}

export function PdfOpenModeDialog({ files, onChoose, onClose }: PdfOpenModeDialogProps) {
  const [remember, setRemember] = useState(false);
  const subtitle = files.length === 1 ? files[0]!.name : `${files.length} 份 PDF`;
  return (
    <ModalShell
      title="打开 PDF"
      subtitle={subtitle}
      onClose={onClose}
      className="vel-compact-dialog"
    >
      <div className="vel-pdf-mode-choices">
        <GlassButton
          size="lg"
          className="vel-pdf-mode-choice"
          onClick={() => onChoose("quick-pdf", remember)}
        >
          <FileText size={18} aria-hidden="true" />
          仅编辑 PDF
          <ChevronRight size={16} aria-hidden="true" />
        </GlassButton>
        <GlassButton
          size="lg"
          className="vel-pdf-mode-choice"
          onClick={() => onChoose("workspace", remember)}
        >
          <LayoutPanelLeft size={18} aria-hidden="true" />
          新建工作区
          <ChevronRight size={16} aria-hidden="true" />
        </GlassButton>
        <label className="vel-pdf-mode-remember">
          <input
            type="checkbox"
            checked={remember}
            onChange={(e) => setRemember(e.target.checked)}
          />
          记住我的选择
        </label>
      </div>
    </ModalShell>
  );
}

// The settings dialog. It holds the recognition tab for now; further tabs
// join it as their own components.
import { ModalShell } from "../../kit/ui/ModalShell";
import { RecognitionSettingsTab } from "./RecognitionSettingsTab";

export interface SettingsModalProps {
  readonly onClose: () => void;
}

export function SettingsModal({ onClose }: SettingsModalProps) {
  return (
    <ModalShell title="设置" onClose={onClose} className="vel-settings-modal">
      <div role="tablist" aria-label="设置分类">
        <button type="button" role="tab" aria-selected="true" id="vel-settings-tab-ocr">
          OCR 与 Math Notes
        </button>
      </div>
      <div role="tabpanel" aria-labelledby="vel-settings-tab-ocr">
        <RecognitionSettingsTab />
      </div>
    </ModalShell>
  );
}

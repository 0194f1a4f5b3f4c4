// The paper panel behind a trigger in a toolbar.
import { NotebookText } from "lucide-react";
import { PopoverMenu } from "../../kit/glass/PopoverMenu";
import { PaperPanel, type PaperPanelProps } from "./PaperPanel";

export interface PaperPopoverProps extends PaperPanelProps {
  align?: "start" | "end";
  /** Shows the text "纸张" beside the icon (never on small screens). */
  showLabel?: boolean;
}

export function PaperPopover({ align = "start", showLabel = false, ...panel }: PaperPopoverProps) {
  return (
    <PopoverMenu
      label={panel.target === "scratchpad" ? "草稿纸背景" : "纸张背景"}
      align={align}
      panelClassName="vel-paper-popover"
      trigger={
        <span className="vel-paper-trigger">
          <NotebookText size={16} aria-hidden="true" />
          {showLabel ? <span className="vel-paper-trigger-label">纸张</span> : null}
        </span>
      }
    >
      <PaperPanel {...panel} />
    </PopoverMenu>
  );
}

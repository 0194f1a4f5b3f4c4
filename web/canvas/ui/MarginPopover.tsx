// The writing margin beside PDF and DOCX pages: one document's, or the
// default of documents without their own.
import { PanelsLeftRight } from "lucide-react";
import { GlassSlider } from "../../kit/glass/GlassSlider";
import { PopoverMenu } from "../../kit/glass/PopoverMenu";
import { GlassButton } from "../../kit/ui/GlassButton";
import { effectiveMarginPx, PDF_MARGIN_MAX_PX, PDF_MARGIN_PRESETS } from "../../core/paper";

export interface MarginPopoverProps {
  /** The document whose margin is edited; without one, the global default. */
  document?: { readonly readingState?: { readonly marginPx?: unknown } } | null;
  globalMarginPx: unknown;
  onChange: (marginPx: number) => void;
  align?: "start" | "end";
}

export function MarginPopover({
  document,
  globalMarginPx,
  onChange,
  align = "start",
}: MarginPopoverProps) {
  const value = effectiveMarginPx(
    document ? document.readingState?.marginPx : undefined,
    globalMarginPx,
  );
  const label = document ? "页边距" : "默认页边距";
  const report = (next: number) => onChange(effectiveMarginPx(next, 0));
  return (
    <PopoverMenu
      label={label}
      align={align}
      panelClassName="vel-margin-popover"
      trigger={
        <span className="vel-paper-trigger">
          <PanelsLeftRight size={16} aria-hidden="true" />
          <span className={document ? undefined : "vel-paper-trigger-label"}>{label}</span>
          {value > 0 ? <span className="vel-paper-trigger-value">{value}px</span> : null}
        </span>
      }
    >
      <div className="vel-margin-panel">
        <p className="vel-margin-hint">
          {document ? "在页面两侧和下方留出书写空间。" : "用于尚未单独设置页边距的 PDF 和 DOCX。"}
        </p>
        <div className="vel-paper-presets">
          {PDF_MARGIN_PRESETS.map((preset) => (
            <GlassButton
              key={preset.value}
              size="sm"
              active={value === preset.value}
              onClick={() => report(preset.value)}
            >
              <span>{preset.label}</span>
              <span className="vel-paper-preset-value">{preset.value}</span>
            </GlassButton>
          ))}
        </div>
        <div className="vel-paper-section-head">
          <span className="vel-paper-section-title">自定义</span>
          <span className="vel-paper-section-aside">{value}px</span>
        </div>
        <GlassSlider
          ariaLabel="页边距宽度"
          min={0}
          max={PDF_MARGIN_MAX_PX}
          step={1}
          value={value}
          onChange={report}
        />
      </div>
    </PopoverMenu>
  );
}

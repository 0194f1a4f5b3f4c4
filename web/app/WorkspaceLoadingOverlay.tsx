// Shown instead of a workspace whose content this device has not yet
// downloaded: the wait, or the failure with a way back and a retry.
import { GlassButton } from "../kit/ui/GlassButton";
import { AppLogo } from "../kit/ui/AppLogo";

export interface WorkspaceLoadingOverlayProps {
  readonly failed: boolean;
  readonly onLibrary: () => void;
  readonly onRetry: () => void;
}

export function WorkspaceLoadingOverlay({
  failed,
  onLibrary,
  onRetry,
}: WorkspaceLoadingOverlayProps) {
  return (
    <div
      className="vel-launch-overlay"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => e.preventDefault()}
    >
      <div className="vel-launch-card">
        <span className="vel-launch-orb lg-control">
          <AppLogo size={38} />
        </span>
        <h1 className="font-display">{failed ? "工作区下载未完成" : "正在载入工作区"}</h1>
        <p
          className={`vel-launch-status${failed ? " is-blocked" : ""}`}
          role={failed ? "alert" : "status"}
        >
          <span className="vel-launch-dot" aria-hidden="true" />
          {failed ? "请检查网络和同步设置后重试" : "正在读取文档、页框和墨迹…"}
        </p>
        <div className="vel-launch-actions">
          <GlassButton onClick={onLibrary}>返回书架</GlassButton>
          {failed ? (
            <GlassButton variant="prominent" onClick={onRetry}>
              重试
            </GlassButton>
          ) : null}
        </div>
      </div>
    </div>
  );
}

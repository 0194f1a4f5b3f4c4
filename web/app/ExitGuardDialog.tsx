// The quit dialog over the quit machine: wait for the sync, leave now, or
// stay.
import { useEffect, useRef, useState } from "react";
import { LogOut } from "lucide-react";
import { ModalShell } from "../kit/ui/ModalShell";
import { GlassButton } from "../kit/ui/GlassButton";
import {
  createExitGuard,
  type ExitGuard,
  type ExitGuardAdapter,
  type ExitGuardView,
} from "./exitGuard";

function statusText(view: ExitGuardView): string {
  const parts = [
    view.dirty.pendingSyncOps > 0 ? `${view.dirty.pendingSyncOps} 条更改待同步` : "",
    view.dirty.hasActiveUploads ? "文件上传中" : "",
    view.dirty.dirtyLocalPersistence ? "本地更改待保存" : "",
  ].filter(Boolean);
  return parts.length ? parts.join(" · ") : "正在完成同步…";
}

export function ExitGuardDialog({ adapter }: { adapter: ExitGuardAdapter }) {
  const [view, setView] = useState<ExitGuardView | null>(null);
  const guard = useRef<ExitGuard | null>(null);
  useEffect(() => {
    const made = createExitGuard(adapter, setView);
    guard.current = made;
    return () => {
      guard.current = null;
      made.dispose();
    };
  }, [adapter]);
  if (!view) return null;
  const title =
    view.phase === "waiting"
      ? "同步完成后将自动退出"
      : view.phase === "saving"
        ? "正在保存到本地"
        : "退出 Velto？";
  return (
    <ModalShell
      title={title}
      headless
      onClose={() => guard.current?.cancel()}
      className="vel-compact-dialog vel-exit-guard"
    >
      <div className="vel-exit-heading">
        <LogOut size={20} aria-hidden="true" />
        <h3>{title}</h3>
      </div>
      {view.error ? <p role="alert">{view.error}</p> : <p role="status">{statusText(view)}</p>}
      {view.phase === "waiting" ? (
        <div className="vel-exit-progress">
          <div
            role="progressbar"
            aria-label="同步进度"
            aria-valuenow={view.progress}
            aria-valuemin={0}
            aria-valuemax={100}
            className="vel-exit-bar"
          >
            <span style={{ transform: `scaleX(${view.progress / 100})` }} />
          </div>
          <p>{`最多等待 ${view.secondsLeft} 秒，超时后保存到本地并退出`}</p>
        </div>
      ) : null}
      <div className="vel-exit-actions">
        <GlassButton
          size="lg"
          variant="prominent"
          disabled={view.phase !== "choose"}
          onClick={() => guard.current?.wait()}
        >
          等待同步完成并自动退出（推荐）
        </GlassButton>
        <GlassButton
          size="lg"
          disabled={view.phase === "saving"}
          onClick={() => guard.current?.exitNow()}
        >
          立即退出（下次打开继续同步）
        </GlassButton>
        <GlassButton variant="ghost" onClick={() => guard.current?.cancel()}>
          取消
        </GlassButton>
      </div>
    </ModalShell>
  );
}

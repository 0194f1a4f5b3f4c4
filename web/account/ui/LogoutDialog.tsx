// Signing out: first the changes not uploaded yet (wait, skip or stay),
// then whether this device keeps the account's cache locked or wipes it.
import { useEffect, useRef, useState } from "react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { GlassButton } from "../../kit/ui/GlassButton";
import type { SessionEndDisposition } from "../../sync/model/sessionGuard";

export interface LogoutDialogProps {
  readonly countPending: () => Promise<number>;
  /** Uploads what is pending; reports the count as it falls; fails when work is left. */
  readonly flushPending: (onCount: (count: number) => void, signal: AbortSignal) => Promise<void>;
  readonly onLogout: (disposition: SessionEndDisposition) => Promise<void>;
  readonly onClose: () => void;
}

type Step = "counting" | "pending" | "cache";

export function LogoutDialog({ countPending, flushPending, onLogout, onClose }: LogoutDialogProps) {
  const [step, setStep] = useState<Step>("counting");
  const [count, setCount] = useState(0);
  const [start, setStart] = useState(0);
  const [note, setNote] = useState("");
  const [error, setError] = useState("");
  const [working, setWorking] = useState<"flush" | "logout" | null>(null);
  const abort = useRef<AbortController | null>(null);

  useEffect(() => {
    let live = true;
    countPending()
      .then((n) => {
        if (!live) return;
        setCount(n);
        setStart(n);
        setStep(n > 0 ? "pending" : "cache");
      })
      .catch(() => {
        if (!live) return;
        setNote("暂时无法检查待同步的更改。保留缓存可在重新登录后继续同步。");
        setStep("cache");
      });
    return () => {
      live = false;
      abort.current?.abort();
    };
  }, [countPending]);

  const cancel = () => {
    abort.current?.abort();
    onClose();
  };

  const wait = async () => {
    const controller = new AbortController();
    abort.current = controller;
    setWorking("flush");
    setError("");
    try {
      await flushPending(setCount, controller.signal);
      if (!controller.signal.aborted) setStep("cache");
    } catch {
      if (!controller.signal.aborted) setError("同步未完成。请重试、跳过同步或取消退出。");
    } finally {
      setWorking(null);
    }
  };

  const logout = async (disposition: SessionEndDisposition) => {
    setWorking("logout");
    setError("");
    try {
      await onLogout(disposition);
      onClose();
    } catch {
      setError("暂时无法完成退出，请重试。");
      setWorking(null);
    }
  };

  const title =
    step === "pending"
      ? "还有未上传的更改"
      : step === "cache"
        ? "是否清空本机缓存的数据？"
        : "退出登录";
  const percent = start > 0 ? Math.round((100 * (start - count)) / start) : 0;
  return (
    <ModalShell title={title} onClose={cancel} className="vel-compact-dialog vel-logout-dialog">
      {step === "counting" ? <p role="status">正在检查待同步的更改…</p> : null}
      {step === "pending" ? (
        <>
          <p role="status">{`还有 ${count} 项更改或上传待同步`}</p>
          {working === "flush" ? (
            <div
              role="progressbar"
              aria-label="同步进度"
              aria-valuenow={percent}
              aria-valuemin={0}
              aria-valuemax={100}
              className="vel-exit-bar"
            >
              <span style={{ transform: `scaleX(${percent / 100})` }} />
            </div>
          ) : null}
          <div className="vel-dialog-actions">
            <GlassButton
              variant="prominent"
              disabled={working !== null}
              onClick={() => void wait()}
            >
              等待同步完成
            </GlassButton>
            <GlassButton disabled={working === "logout"} onClick={() => setStep("cache")}>
              跳过同步，继续退出
            </GlassButton>
            <GlassButton variant="ghost" onClick={cancel}>
              取消
            </GlassButton>
          </div>
        </>
      ) : null}
      {step === "cache" ? (
        <>
          {note ? <p role="status">{note}</p> : null}
          <div className="vel-dialog-actions">
            <GlassButton
              variant="danger"
              disabled={working !== null}
              onClick={() => void logout("wipe")}
            >
              清空本机缓存并退出
            </GlassButton>
            <p className="vel-logout-notes">
              公共设备建议清空，彻底移除本机缓存的工作区、PDF 与墨迹。
            </p>
            <GlassButton disabled={working !== null} onClick={() => void logout("keep-locked")}>
              保留本机缓存并退出
            </GlassButton>
            <p className="vel-logout-notes">
              退出后，未登录状态或其他账号均不可查看。仅再次登录当前账号时复用本地缓存，避免重复下载。
            </p>
            <GlassButton variant="ghost" disabled={working === "logout"} onClick={cancel}>
              取消
            </GlassButton>
          </div>
          {working === "logout" ? <p role="status">正在退出…</p> : null}
        </>
      ) : null}
      {error ? <p role="alert">{error}</p> : null}
    </ModalShell>
  );
}

// The views of desktop updates: the install controls, the floating notice of
// a new version and the update block of the settings and About dialogs.
import "./settings.css";
import { useState } from "react";
import { Download } from "lucide-react";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSwitch } from "../../kit/ui/GlassSwitch";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { shownPercent, validateCustomEndpoint } from "../model/updater";
import { useUpdater, type Updater } from "./useUpdater";

const PHASE_TEXT = {
  downloading: "正在下载更新…",
  installing: "正在安装更新…",
  restarting: "正在重启 Velto…",
} as const;

export function UpdateInstallControls({ updater }: { updater: Updater }) {
  const { installing, installerStarted, progress, installError, controller } = updater;
  return (
    <div className="vel-update-controls">
      {installing ? (
        <div className="vel-update-progress">
          <span role="status">
            {progress ? PHASE_TEXT[progress.phase] : "正在准备更新…"}{" "}
            <span className="font-mono-tabular">{`${shownPercent(progress?.percent ?? 0)}%`}</span>
          </span>
          <progress aria-label="更新进度" max={100} value={shownPercent(progress?.percent ?? 0)} />
        </div>
      ) : null}
      {installError ? (
        <p className="vel-update-error" role="alert">
          {installError}
        </p>
      ) : null}
      {installerStarted ? (
        <p className="vel-update-feedback" role="status">
          安装程序已启动
        </p>
      ) : null}
      {!installing && !installerStarted ? (
        <GlassButton variant="prominent" size="sm" onClick={() => void controller.install()}>
          <Download size={14} aria-hidden="true" />
          {installError ? "重试更新" : "立即更新并重启"}
        </GlassButton>
      ) : null}
    </div>
  );
}

export function UpdateBanner({ updater }: { updater: Updater }) {
  if (!updater.update) return null;
  return (
    <GlassSurface tier="control" className="vel-version-update-banner">
      <h2 role="status">发现 Velto 新版本</h2>
      <p className="font-mono-tabular">{`v${updater.currentVersion} → v${updater.update.version}`}</p>
      {updater.update.notes ? <p className="vel-update-notes">{updater.update.notes}</p> : null}
      <UpdateInstallControls updater={updater} />
      {!updater.installing ? (
        <GlassButton size="sm" variant="ghost" onClick={() => updater.controller.dismissBanner()}>
          稍后提醒
        </GlassButton>
      ) : null}
    </GlassSurface>
  );
}

function statusLine(updater: Updater): { text: string; alert: boolean } | null {
  switch (updater.status) {
    case "idle":
      return null;
    case "checking":
      return { text: "正在检查…", alert: false };
    case "available":
      return { text: `发现新版本 v${updater.update?.version ?? ""}`, alert: false };
    case "up-to-date":
      return { text: `当前已是最新版本 v${updater.currentVersion}`, alert: false };
    case "unconfigured":
      return { text: "当前构建未配置更新源", alert: false };
    case "error":
      return { text: updater.message ?? "检查更新失败，请重试。", alert: true };
  }
}

function OwnUpdater({ render }: { render: (updater: Updater) => React.ReactNode }) {
  const updater = useUpdater();
  return <>{render(updater)}</>;
}

/** The update block; without an instance it makes its own (no automatic check). */
export function DesktopUpdaterSection({ updater }: { updater?: Updater }) {
  if (!updater) return <OwnUpdater render={(own) => <UpdaterSectionBody updater={own} />} />;
  return <UpdaterSectionBody updater={updater} />;
}

function UpdaterSectionBody({ updater }: { updater: Updater }) {
  const { available, prefs, controller } = updater;
  const [typed, setTyped] = useState<string | null>(null);
  // Only a check the user asked for here holds the field: the automatic one runs unasked,
  // as long as its source takes to answer, and a field disabled under the user drops what
  // they type or click; typing a new address drops that check anyway.
  const [asked, setAsked] = useState(false);
  const text = typed ?? prefs.customEndpoint;
  const accepted = text.trim() ? validateCustomEndpoint(text) : "";
  const invalid = accepted === undefined;
  const busy = updater.status === "checking" || updater.installing;
  const line = statusLine(updater);
  return (
    <section className="vel-desktop-updater">
      <header>
        <h3>桌面端更新</h3>
        <span className="font-mono-tabular">{`v${updater.currentVersion}`}</span>
        {!available ? <span className="vel-badge">桌面端专属</span> : null}
        <GlassButton
          size="sm"
          disabled={!available || busy || invalid}
          onClick={() => {
            setAsked(true);
            void controller.check(accepted || undefined);
          }}
        >
          检查更新
        </GlassButton>
      </header>
      {/* The line keeps its place while empty: a check that starts unasked must not move the
          field below it under the user's pointer. */}
      <p
        className={`vel-update-line ${line?.alert ? "vel-update-error" : "vel-update-status"}`}
        role={line?.alert ? "alert" : "status"}
      >
        {line?.text ?? ""}
      </p>
      {updater.status === "available" && updater.update && !invalid ? (
        <UpdateInstallControls updater={updater} />
      ) : null}
      <div className="apple-row">
        <span className="apple-row-title">启动时自动检查更新</span>
        <GlassSwitch
          ariaLabel="启动时自动检查更新"
          checked={prefs.autoCheck}
          disabled={!available}
          onChange={(autoCheck) => controller.savePrefs({ ...prefs, autoCheck })}
        />
      </div>
      <label className="apple-row vel-update-endpoint">
        <span className="apple-row-title">自定义签名更新源 URL（可选覆盖）</span>
        <input
          type="url"
          autoCapitalize="off"
          spellCheck={false}
          disabled={!available || updater.installing || (busy && asked)}
          placeholder="https://releases.velto.org/releases/latest.json"
          value={text}
          aria-invalid={invalid && available}
          onChange={(event) => {
            const value = event.target.value;
            setTyped(value);
            const ok = value.trim() ? validateCustomEndpoint(value) : "";
            if (ok !== undefined) controller.savePrefs({ ...prefs, customEndpoint: ok });
          }}
          onBlur={() => {
            if (!invalid) setTyped(null);
          }}
        />
      </label>
      {invalid && available ? (
        <p className="vel-update-error" role="alert">
          请输入有效的 HTTPS 更新源 URL。
        </p>
      ) : null}
    </section>
  );
}

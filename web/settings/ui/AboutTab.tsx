// "关于与许可证": which build runs and on what, the update block, the
// components it is made of and the keyboard shortcuts.
import { useEffect, useState } from "react";
import { GlassButton } from "../../kit/ui/GlassButton";
import { AppLogo } from "../../kit/ui/AppLogo";
import { platformAdapter } from "../../platform/adapter";
import { FRONTEND_VERSION } from "../../platform/config";
import { Group } from "./SettingsParts";
import type { Updater } from "./useUpdater";
import { DesktopUpdaterSection } from "./UpdaterViews";

const SHORTCUTS: readonly [readonly string[], string][] = [
  [["Ctrl", "K"], "打开搜索与命令"],
  [["Ctrl", "F"], "全文搜索"],
  [["Tab"], "切换禅模式"],
  [["Esc"], "退出当前模式或取消选择"],
  [["Space", "拖动"], "平移画布"],
  [["Ctrl", "滚轮"], "缩放画布或文档"],
  [["Ctrl", "Z"], "撤销"],
  [["Ctrl", "Shift", "Z"], "重做（也可用 Ctrl + Y）"],
  [["Ctrl", "C"], "复制选中内容"],
  [["Ctrl", "V"], "粘贴内容"],
  [["Ctrl", "D"], "复制选区"],
  [["Delete"], "删除选中内容"],
  [["T"], "添加 Markdown 笔记"],
  [["="], "Math Notes 求值"],
];

export interface Credit {
  readonly component: string;
  readonly author: string;
  readonly license: string;
}

export function AboutTab({
  updater,
  onAbout,
  credits,
}: {
  updater?: Updater;
  onAbout?: () => void;
  credits: readonly Credit[];
}) {
  const adapter = platformAdapter();
  const desktop = adapter.platform === "desktop";
  const [runtime, setRuntime] = useState<{ platform: string; version: string } | null>(null);
  useEffect(() => {
    let open = true;
    adapter.getRuntimeInfo().then(
      (info) => open && setRuntime({ platform: info.platform, version: info.version }),
      () => {},
    );
    return () => {
      open = false;
    };
  }, [adapter]);
  return (
    <>
      <Group title="应用信息">
        <div className="vel-about-head">
          <AppLogo size={36} />
          <div>
            <strong>{`Velto v${runtime?.version ?? FRONTEND_VERSION}`}</strong>
            <p className="apple-row-desc">社区版 · AGPL-3.0</p>
          </div>
          <dl className="vel-about-env">
            <div>
              <dt>运行环境</dt>
              <dd>{desktop ? `GTK · WebKitGTK · ${runtime?.platform ?? "Native"}` : "Web"}</dd>
            </div>
            <div>
              <dt>PDF 引擎</dt>
              <dd>{adapter.pdfEngine === "pdfium" ? "PDFium" : "PDF.js"}</dd>
            </div>
            <div>
              <dt>存储引擎</dt>
              <dd>{adapter.storageEngine === "sqlite" ? "SQLite" : "IndexedDB"}</dd>
            </div>
          </dl>
        </div>
        <p className="apple-row-desc">
          Velto 以 GNU Affero 通用公共许可证第 3 版（AGPL-3.0）发布：你可以自由使用、修改和再分发。
        </p>
      </Group>
      <DesktopUpdaterSection {...(updater ? { updater } : {})} />
      <Group
        title="开源致谢"
        description="Velto 构建于以下开源项目之上。"
        tool={
          onAbout ? (
            <GlassButton size="sm" variant="ghost" onClick={onAbout}>
              完整列表
            </GlassButton>
          ) : undefined
        }
      >
        <ul className="vel-credits">
          {credits.map((row) => (
            <li key={row.component}>
              <span>{row.component}</span>
              <span>{row.author}</span>
              <span className="font-mono-tabular">{row.license}</span>
            </li>
          ))}
        </ul>
      </Group>
      <Group title="键盘快捷键">
        <ul className="vel-shortcuts">
          {SHORTCUTS.map(([keys, text]) => (
            <li key={text}>
              <span>
                {keys.map((key) => (
                  <kbd key={key}>{key}</kbd>
                ))}
              </span>
              <span>{text}</span>
            </li>
          ))}
        </ul>
      </Group>
    </>
  );
}

// "关于与开源致谢": which build runs and on what, the product's licence and
// the components it is made of.
import { useEffect, useState } from "react";
import { ModalShell } from "../kit/ui/ModalShell";
import { AppLogo } from "../kit/ui/AppLogo";
import { platformAdapter } from "../platform/adapter";
import { FRONTEND_VERSION } from "../platform/config";
import { hostAcknowledgements, packageAcknowledgements } from "./acknowledgements";

// The desktop runtime: the host over GTK and WebKitGTK.
const DESKTOP_RUNTIME = "Velto 桌面端（GTK · WebKitGTK）";
const LICENSE_URL = "https://www.gnu.org/licenses/agpl-3.0.html";

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const adapter = platformAdapter();
  const [runtime, setRuntime] = useState<{ platform: string; version: string } | null>(null);
  useEffect(() => {
    let open = true;
    adapter.getRuntimeInfo().then(
      (info) => {
        if (open) setRuntime({ platform: info.platform, version: info.version });
      },
      () => {},
    );
    return () => {
      open = false;
    };
  }, [adapter]);
  const desktop = adapter.platform === "desktop";
  const rows: [string, string][] = [
    ["运行环境", desktop ? `${DESKTOP_RUNTIME}${runtime ? ` · ${runtime.platform}` : ""}` : "Web"],
    ["PDF 引擎", adapter.pdfEngine === "pdfium" ? "PDFium" : "PDF.js"],
    ["存储引擎", adapter.storageEngine === "sqlite" ? "SQLite" : "IndexedDB"],
  ];
  const credits = [...packageAcknowledgements(), ...(desktop ? hostAcknowledgements() : [])];
  return (
    <ModalShell
      title="关于与开源致谢"
      subtitle="社区版 · 以 AGPL-3.0 授权发布"
      onClose={onClose}
      className="vel-about-dialog"
    >
      <section className="apple-inset-card vel-about-head">
        <AppLogo size={42} />
        <div>
          <h3 className="font-display">Velto</h3>
          <span className="vel-about-version">{`v${runtime?.version ?? FRONTEND_VERSION}`}</span>
          <p className="apple-row-desc">手写笔优先的 PDF 精读与无限画布笔记</p>
        </div>
        <dl className="vel-about-env">
          {rows.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd className="font-mono-tabular">{value}</dd>
            </div>
          ))}
        </dl>
      </section>
      <section className="apple-inset-card vel-about-license">
        <p>
          Velto 以 GNU Affero 通用公共许可证第 3 版（AGPL-3.0）发布：你可以自由使用、修改和再分发；
          若修改后通过网络向他人提供服务，须向这些用户提供对应的源代码。
        </p>
        <a href={LICENSE_URL} target="_blank" rel="noreferrer noopener">
          阅读许可证全文
        </a>
      </section>
      <section className="vel-about-credits">
        <h3>开源致谢</h3>
        <table>
          <colgroup>
            <col style={{ width: "30%" }} />
            <col />
            <col style={{ width: "26%" }} />
          </colgroup>
          <thead>
            <tr>
              <th>组件</th>
              <th>作者</th>
              <th>许可证</th>
            </tr>
          </thead>
          <tbody>
            {credits.map((row) => (
              <tr key={row.component}>
                <td>{row.component}</td>
                <td>{row.author}</td>
                <td className="font-mono-tabular">{row.license}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </ModalShell>
  );
}

// "外部云盘": connect Baidu Netdisk or WebDAV through the sync server, browse
// a drive, mount videos as streaming resources (no storage used), import
// documents and pictures on demand, and mount whole folders.
import { useEffect, useRef, useState } from "react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { buildOpenLink, openExternalUrl } from "../../platform/appLinks";
import { DESKTOP_RELEASE_URL } from "../../platform/config";
import { driveErrorText } from "../model/driveWording";
import {
  deleteWebdavConnection,
  disconnectBaidu,
  getBaiduAuthUrl,
  getIntegrationsStatus,
  isOnDesktop,
  type DriveProvider,
} from "../model/integrations";
import { FileBrowser } from "./DriveFileBrowser";
import { settingsNow, type Connection, type ExternalDriveDialogProps } from "./driveDialogParts";
import { WebdavForm } from "./DriveWebdavForm";
import "./media.css";

export type { ExternalDriveDialogProps } from "./driveDialogParts";
export { KIND_LABELS } from "./DriveFileBrowser";

interface BaiduState {
  readonly allowed_for_user?: boolean;
  readonly configured?: boolean;
  readonly connected?: boolean;
  readonly account?: { nickname?: string; avatar_url?: string; vip_type?: number } | null;
  readonly web_video_proxy_allowed?: boolean;
}
interface Status {
  readonly baidu: BaiduState;
  readonly webdav: readonly Connection[];
}

export function ExternalDriveDialog(props: ExternalDriveDialogProps) {
  const [status, setStatus] = useState<Status | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [tab, setTab] = useState<DriveProvider | null>(null);
  const [shownConnection, setShownConnection] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [authAddress, setAuthAddress] = useState<string | null>(null);
  const [browserRound, setBrowserRound] = useState(0);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const authorising = useRef(false);
  const closed = useRef(false);
  const reload = () => {
    setError(null);
    setAttempt((n) => n + 1);
  };
  useEffect(
    () => () => {
      closed.current = true;
    },
    [],
  );

  useEffect(() => {
    const controller = new AbortController();
    getIntegrationsStatus(settingsNow(), controller.signal).then(
      (reply) => {
        if (controller.signal.aborted) return;
        const baidu = (reply.baidu ?? {}) as BaiduState;
        const webdav = Array.isArray(reply.webdav) ? (reply.webdav as Connection[]) : [];
        setStatus({ baidu, webdav });
        if (baidu.connected) setWaiting(false);
      },
      (e: unknown) =>
        !controller.signal.aborted && setError(driveErrorText(e, "无法读取云盘连接。")),
    );
    return () => controller.abort();
  }, [attempt]);

  // While waiting for Baidu's authorisation: a return to the window, or the
  // server's page saying so, refreshes the status.
  useEffect(() => {
    if (!waiting) return;
    const refresh = () => reload();
    const server = (() => {
      try {
        return new URL(settingsNow().serverUrl.trim()).origin;
      } catch {
        return null;
      }
    })();
    const onMessage = (event: MessageEvent) => {
      const type = (event.data as { type?: unknown } | null)?.type;
      if (type !== "velto:baidu-connected") return;
      if (event.origin !== location.origin && event.origin !== server) return;
      setError(null);
      setWaiting(false);
      refresh();
    };
    window.addEventListener("focus", refresh);
    window.addEventListener("message", onMessage);
    return () => {
      window.removeEventListener("focus", refresh);
      window.removeEventListener("message", onMessage);
    };
  }, [waiting]);

  const baidu = status?.baidu;
  const baiduAllowed = baidu?.allowed_for_user === true;
  const shownTab: DriveProvider = tab === "webdav" || !baiduAllowed ? "webdav" : "baidu";
  const connections = status?.webdav ?? [];
  const connection = connections.find((c) => c.id === shownConnection) ?? connections[0] ?? null;
  const importBlocked = !isOnDesktop() && baidu?.web_video_proxy_allowed !== true;

  const authorise = async () => {
    if (authorising.current) return;
    authorising.current = true;
    setBusy(true);
    try {
      const reply = await getBaiduAuthUrl(settingsNow());
      if (closed.current) return;
      const address = reply.auth_url ?? reply.url ?? "";
      setAuthAddress(address);
      await openExternalUrl(address);
      setWaiting(true);
    } catch (e) {
      if (!closed.current) setError(driveErrorText(e, "无法打开百度网盘授权。"));
    } finally {
      authorising.current = false;
      if (!closed.current) setBusy(false);
    }
  };

  const reloadAll = () => {
    reload();
    setBrowserRound((n) => n + 1);
  };
  const disconnect = async () => {
    setBusy(true);
    try {
      await disconnectBaidu(settingsNow());
      setStatus((st) => st && { ...st, baidu: { ...st.baidu, connected: false, account: null } });
      reload();
    } catch (e) {
      setError(driveErrorText(e, "无法断开百度网盘。"));
    } finally {
      setBusy(false);
    }
  };
  const removeConnection = async (c: Connection) => {
    setBusy(true);
    try {
      await deleteWebdavConnection(settingsNow(), c.id);
      setStatus((s) => s && { ...s, webdav: s.webdav.filter((x) => x.id !== c.id) });
      setConfirmDelete(false);
    } catch (e) {
      setError(driveErrorText(e, "无法删除 WebDAV 连接。"));
    } finally {
      setBusy(false);
    }
  };

  const browserProps = { ...props, busy, onBusy: setBusy, importBlocked };

  return (
    <ModalShell title="外部云盘" onClose={props.onClose} className="drive-dialog">
      {status === null && !error ? <p role="status">正在读取云盘连接…</p> : null}
      {error ? (
        <div role="alert" className="drive-error">
          <p>{error}</p>
          {status === null ? (
            <button type="button" onClick={reload}>
              重新读取连接
            </button>
          ) : null}
        </div>
      ) : null}
      {status ? (
        <>
          <div role="tablist" aria-label="云盘类型">
            {baiduAllowed ? (
              <button
                type="button"
                role="tab"
                aria-selected={shownTab === "baidu"}
                disabled={busy}
                onClick={() => setTab("baidu")}
              >
                百度网盘
              </button>
            ) : null}
            <button
              type="button"
              role="tab"
              aria-selected={shownTab === "webdav"}
              disabled={busy}
              onClick={() => setTab("webdav")}
            >
              WebDAV / OpenList
            </button>
          </div>
          {shownTab === "baidu" ? (
            !baidu?.configured ? (
              <p> 当前 Velto 服务器尚未配置百度网盘授权。</p>
            ) : !baidu.connected ? (
              <div className="drive-connect">
                <h3>连接百度网盘</h3>
                <p>
                  视频可直接流式播放，零占用 Velto 存储。PDF、DOCX、PPTX 与图片可按需导入工作区。
                </p>
                <button type="button" disabled={busy} onClick={() => void authorise()}>
                  前往百度网盘授权
                </button>
                <button type="button" disabled={busy} onClick={reload}>
                  已完成授权？刷新状态
                </button>
                {waiting && authAddress && !isOnDesktop() ? (
                  <button
                    type="button"
                    onClick={() =>
                      void openExternalUrl(authAddress).catch(() =>
                        setError("无法打开百度网盘授权。"),
                      )
                    }
                  >
                    在新窗口打开授权
                  </button>
                ) : null}
              </div>
            ) : (
              <>
                <p className="drive-account">
                  {baidu.account?.nickname || "百度网盘"} ·{" "}
                  {(baidu.account?.vip_type ?? 0) >= 2
                    ? "SVIP"
                    : baidu.account?.vip_type === 1
                      ? "VIP"
                      : "普通会员"}
                </p>
                <div className="drive-actions">
                  <button type="button" disabled={busy} onClick={() => reloadAll()}>
                    刷新百度网盘
                  </button>
                  <button type="button" disabled={busy} onClick={() => void disconnect()}>
                    断开连接
                  </button>
                </div>
                {importBlocked ? (
                  <div className="drive-desktop-note" role="note">
                    <strong>请使用 Velto 桌面版导入百度网盘文件</strong>
                    <p>
                      当前网页无法通过 Velto
                      服务器下载这些文件。打开桌面版可直接从百度网盘下载并导入。
                    </p>
                    <a href={buildOpenLink(location.href)}>在 Velto 桌面版打开</a>
                    <button
                      type="button"
                      onClick={() =>
                        void openExternalUrl(DESKTOP_RELEASE_URL).catch(() =>
                          setError("无法打开桌面版下载页面，请重试"),
                        )
                      }
                    >
                      下载桌面版
                    </button>
                  </div>
                ) : null}
                <FileBrowser
                  key={browserRound}
                  {...browserProps}
                  provider="baidu"
                  connectionId=""
                  driveLabel="百度网盘"
                />
              </>
            )
          ) : connections.length === 0 || adding ? (
            <WebdavForm
              busy={busy}
              canCancel={connections.length > 0}
              onBusy={setBusy}
              onCancel={() => setAdding(false)}
              onSaved={(c) => {
                setStatus((s) => s && { ...s, webdav: [...s.webdav, c] });
                setShownConnection(c.id);
                setAdding(false);
              }}
            />
          ) : (
            <>
              <div className="drive-connections">
                {connections.map((c) => (
                  <button
                    key={c.id}
                    type="button"
                    aria-pressed={c.id === connection?.id}
                    disabled={busy}
                    onClick={() => setShownConnection(c.id)}
                  >
                    {c.label}
                  </button>
                ))}
                <button type="button" disabled={busy} onClick={() => setAdding(true)}>
                  添加连接
                </button>
                <button type="button" disabled={busy} onClick={() => setConfirmDelete(true)}>
                  删除当前连接
                </button>
              </div>
              {confirmDelete && connection ? (
                <div role="alertdialog" className="drive-confirm">
                  <p>删除「{connection.label}」连接？已挂载的视频将无法播放。</p>
                  <button type="button" onClick={() => setConfirmDelete(false)}>
                    取消
                  </button>
                  <button type="button" onClick={() => void removeConnection(connection)}>
                    删除连接
                  </button>
                </div>
              ) : null}
              {connection ? (
                <FileBrowser
                  key={connection.id}
                  {...browserProps}
                  provider="webdav"
                  connectionId={connection.id}
                  driveLabel={connection.label}
                />
              ) : null}
            </>
          )}
        </>
      ) : null}
    </ModalShell>
  );
}

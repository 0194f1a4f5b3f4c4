// "外部云盘": connect Baidu Netdisk or WebDAV through the sync server, browse
// a drive, mount videos as streaming resources (no storage used), import
// documents and pictures on demand, and mount whole folders.
import { useEffect, useRef, useState } from "react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { buildOpenLink, openExternalUrl } from "../../platform/appLinks";
import { DESKTOP_RELEASE_URL } from "../../platform/config";
import { useVelStore } from "../../store/useVelStore";
import type { ExternalOrigin, WorkspaceResource, ExternalMount } from "../../workspace/model/types";
import {
  breadcrumbs,
  browsableItems,
  driveFileKind,
  formatBytes,
  driveOrigin,
  mountedVideoResource,
  normalPath,
  type DriveFileKind,
} from "../model/driveItems";
import { driveErrorText } from "../model/driveWording";
import {
  createWebdavConnection,
  deleteWebdavConnection,
  disconnectBaidu,
  downloadBaiduFile,
  downloadWebdavFile,
  getBaiduAuthUrl,
  getIntegrationsStatus,
  isOnDesktop,
  listBaiduFiles,
  listWebdavFiles,
  type DriveItem,
  type DriveProvider,
  type DriveSettings,
} from "../model/integrations";
import "./media.css";

export interface ExternalDriveDialogProps {
  readonly onClose: () => void;
  readonly workspaceId?: string;
  readonly targetGroupId?: string | null;
  readonly onAttachFiles?: (
    files: readonly File[],
    groupId: string | null,
    origins: readonly ExternalOrigin[],
  ) => Promise<readonly WorkspaceResource[]>;
  readonly onMounted?: (resource: WorkspaceResource) => void;
  readonly onFolderMounted?: (groupId: string) => void;
  readonly onToast?: (text: string) => void;
}

interface Connection {
  readonly id: string;
  readonly label: string;
}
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

export const KIND_LABELS: Record<DriveFileKind, string> = {
  video: "视频 · 流式",
  pdf: "PDF",
  docx: "DOCX",
  pptx: "PPTX",
  image: "图片",
};
const BAIDU_PAGE = 100;
const LABEL_MAX = 120;
const URL_MAX = 2048;
const USER_MAX = 512;
const PASSWORD_MAX = 2048;

const settingsNow = (): DriveSettings => useVelStore.getState().workspaceSettings;

const SEARCH_QUIET_MS = 300;

function WebdavForm(props: {
  readonly busy: boolean;
  readonly canCancel: boolean;
  readonly onCancel: () => void;
  readonly onSaved: (c: Connection) => void;
  readonly onBusy: (busy: boolean) => void;
}) {
  const [label, setLabel] = useState("");
  const [baseUrl, setBaseUrl] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  const save = async () => {
    const connection = {
      label: label.trim(),
      base_url: baseUrl.trim(),
      username: username.trim(),
      password,
    };
    if (!connection.label || !connection.base_url) {
      setError("请输入名称及服务器地址。");
      return;
    }
    setError(null);
    setTesting(true);
    props.onBusy(true);
    try {
      const saved = await createWebdavConnection(settingsNow(), connection);
      props.onSaved({ id: saved.id, label: saved.label ?? connection.label });
    } catch (e) {
      setError(driveErrorText(e, "无法保存 WebDAV 连接。"));
    } finally {
      setTesting(false);
      props.onBusy(false);
    }
  };
  return (
    <form
      className="drive-form"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <label>
        名称
        <input
          value={label}
          maxLength={LABEL_MAX}
          placeholder="家庭 NAS / OpenList"
          onChange={(e) => setLabel(e.target.value)}
        />
      </label>
      <label>
        服务器地址
        <input
          type="url"
          value={baseUrl}
          maxLength={URL_MAX}
          placeholder="https://nas.example.com/dav"
          onChange={(e) => setBaseUrl(e.target.value)}
        />
      </label>
      <label>
        用户名
        <input
          value={username}
          maxLength={USER_MAX}
          autoComplete="username"
          onChange={(e) => setUsername(e.target.value)}
        />
      </label>
      <label>
        密码
        <input
          type="password"
          value={password}
          maxLength={PASSWORD_MAX}
          autoComplete="current-password"
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      {error ? <p role="alert">{error}</p> : null}
      <div className="drive-actions">
        <button type="submit" disabled={props.busy}>
          {testing ? "测试连接中…" : "测试并保存"}
        </button>
        {props.canCancel ? (
          <button type="button" disabled={props.busy} onClick={props.onCancel}>
            取消
          </button>
        ) : null}
      </div>
    </form>
  );
}

interface BrowserProps extends ExternalDriveDialogProps {
  readonly provider: DriveProvider;
  readonly connectionId: string;
  readonly driveLabel: string;
  readonly importBlocked: boolean;
  readonly busy: boolean;
  readonly onBusy: (busy: boolean) => void;
}

function FileBrowser(props: BrowserProps) {
  const { provider, connectionId, workspaceId } = props;
  const [folder, setFolder] = useState("/");
  const [page, setPage] = useState(1);
  const [draft, setDraft] = useState("");
  const [search, setSearch] = useState("");
  const [foldedOpen, setFoldedOpen] = useState(false);
  const [items, setItems] = useState<DriveItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [progress, setProgress] = useState<string | null>(null);
  const transfer = useRef<AbortController | null>(null);

  useEffect(() => () => transfer.current?.abort(), []);
  useEffect(() => {
    const controller = new AbortController();
    const listing =
      provider === "baidu"
        ? listBaiduFiles(
            settingsNow(),
            { dir: folder, page, limit: BAIDU_PAGE, search },
            controller.signal,
          )
        : listWebdavFiles(settingsNow(), connectionId, folder, controller.signal);
    listing.then(
      (reply) => !controller.signal.aborted && setItems(browsableItems(reply.items ?? [])),
      (e: unknown) =>
        !controller.signal.aborted &&
        setError(driveErrorText(e, "无法读取云盘目录，请检查连接后重试。")),
    );
    return () => controller.abort();
  }, [provider, connectionId, folder, page, search, attempt]);

  // A new listing starts from an empty, error-free view.
  const relist = () => {
    setItems(null);
    setError(null);
  };
  // Typing commits after a quiet moment; text typed and erased again asks for nothing.
  const commitSearch = (text: string) => {
    const next = text.trim();
    if (next === search) return;
    relist();
    setSearch(next);
    setPage(1);
    setSelected(new Set());
  };
  const commitRef = useRef(commitSearch);
  useEffect(() => {
    commitRef.current = commitSearch;
  });
  useEffect(() => {
    const timer = setTimeout(() => commitRef.current(draft), SEARCH_QUIET_MS);
    return () => clearTimeout(timer);
  }, [draft]);
  useEffect(() => {
    if (!foldedOpen) return;
    const close = (event: Event) => {
      if (event instanceof KeyboardEvent && event.key !== "Escape") return;
      if (event instanceof KeyboardEvent) {
        // Escape closes the list, not the dialog around it.
        event.preventDefault();
        event.stopPropagation();
      } else if (event.target instanceof Element && event.target.closest(".drive-folded")) return;
      setFoldedOpen(false);
    };
    document.addEventListener("keydown", close, true);
    document.addEventListener("pointerdown", close, true);
    return () => {
      document.removeEventListener("keydown", close, true);
      document.removeEventListener("pointerdown", close, true);
    };
  }, [foldedOpen]);

  const open = (path: string) => {
    relist();
    setFolder(normalPath(path));
    setPage(1);
    setSelected(new Set());
    setDraft("");
    setSearch("");
    setFoldedOpen(false);
  };
  const turnPage = (by: number) => {
    relist();
    setPage((p) => p + by);
  };
  const canAttach = !!workspaceId && !!props.onAttachFiles;
  const selectable = (item: DriveItem) =>
    !!workspaceId && !item.is_dir && (driveFileKind(item.name) === "video" || canAttach);
  const chosen = (items ?? []).filter((i) => selected.has(i.id));
  const videos = chosen.filter((i) => driveFileKind(i.name) === "video");
  const documents = chosen.filter((i) => driveFileKind(i.name) !== "video");

  const mountVideos = async (list: readonly DriveItem[]) => {
    const added: WorkspaceResource[] = [];
    for (const [index, item] of list.entries()) {
      setProgress(`正在挂载视频 · ${index + 1} / ${list.length}`);
      const resource = mountedVideoResource(
        item,
        { provider, connectionId, label: props.driveLabel },
        props.targetGroupId ?? null,
      );
      await useVelStore.getState().updateWorkspace(workspaceId!, (c) => ({
        ...c,
        resources: [...c.resources, resource],
      }));
      added.push(resource);
    }
    return added;
  };

  const importDocuments = async (list: readonly DriveItem[], signal: AbortSignal) => {
    const files: File[] = [];
    const origins: ExternalOrigin[] = [];
    for (const [index, item] of list.entries()) {
      const label = `正在下载 ${index + 1} / ${list.length} · ${item.name}`;
      setProgress(label);
      const options = {
        signal,
        size: item.size,
        onProgress: (loaded: number, total: number | undefined) =>
          setProgress(total ? `${label} · ${Math.round((loaded / total) * 100)}%` : label),
      };
      files.push(
        provider === "baidu"
          ? await downloadBaiduFile(settingsNow(), item.id, item.name, options)
          : await downloadWebdavFile(settingsNow(), connectionId, item.path, item.name, options),
      );
      origins.push(driveOrigin(item, { provider, connectionId }));
    }
    setProgress("正在导入资料…");
    const added = await props.onAttachFiles!(files, props.targetGroupId ?? null, origins);
    if (added.length < files.length)
      setError(`已导入 ${added.length} / ${files.length} 份资料，请查看导入提示。`);
    return added;
  };

  const run = async (which: "videos" | "documents") => {
    if (transfer.current || !workspaceId) return;
    const controller = new AbortController();
    transfer.current = controller;
    props.onBusy(true);
    setError(null);
    const list = which === "videos" ? videos : documents;
    try {
      const added =
        which === "videos"
          ? await mountVideos(list)
          : await importDocuments(list, controller.signal);
      const complete =
        which === "videos"
          ? documents.length === 0
          : videos.length === 0 && added.length === list.length;
      setSelected((s) => new Set([...s].filter((id) => !list.some((i) => i.id === id))));
      const first = added[0];
      if (first) {
        try {
          if (props.onMounted) props.onMounted(first);
          else await useVelStore.getState().openResource(workspaceId, first.id);
        } catch {
          setError("资料已添加，打开失败。");
        }
      }
      if (complete) props.onClose();
    } catch (e) {
      if (!controller.signal.aborted)
        setError(
          driveErrorText(e, which === "videos" ? "无法挂载选中的视频。" : "无法导入选中的资料。"),
        );
    } finally {
      transfer.current = null;
      setProgress(null);
      props.onBusy(false);
    }
  };

  const mountFolder = async (path: string, name?: string) => {
    if (!workspaceId) return;
    const remotePath = normalPath(path);
    const label = name || remotePath.split("/").filter(Boolean).pop() || props.driveLabel;
    const mount: ExternalMount = {
      provider,
      ...(provider === "webdav" ? { connectionId } : {}),
      remotePath,
      label: props.driveLabel,
    };
    try {
      const group = await useVelStore
        .getState()
        .mountExternalFolder(workspaceId, mount, label, props.targetGroupId ?? null);
      if (!group) throw new Error("mount refused");
      props.onFolderMounted?.(group.id);
      props.onToast?.(`已挂载云盘目录：${label} · 展开时按需加载`);
      props.onClose();
    } catch {
      setError("无法挂载云盘目录");
    }
  };

  const footer = !workspaceId
    ? "可浏览云盘文件。打开工作区后即可挂载视频或导入资料。"
    : chosen.length
      ? `已选 ${chosen.length} 项（${videos.length} 个流式视频 · ${documents.length} 份按需导入资料）`
      : canAttach
        ? "支持勾选视频流式挂载（零占用）及 PDF / DOCX / PPTX / 图片按需导入"
        : "勾选视频即可流式挂载（零占用）。";

  const crumbs = breadcrumbs(folder);
  return (
    <div className="drive-browser">
      {provider === "baidu" ? (
        <div className="drive-search">
          <input
            type="search"
            aria-label="搜索百度网盘"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") commitSearch(draft);
            }}
          />
          {draft ? (
            <button
              type="button"
              onClick={() => {
                setDraft("");
                commitSearch("");
              }}
            >
              清除搜索
            </button>
          ) : null}
        </div>
      ) : null}
      <nav className="drive-crumbs" aria-label="云盘路径">
        {crumbs.shown.map((c, i) => (
          <span key={c.path} className="drive-crumb">
            {i === 1 && crumbs.folded.length ? (
              <span className="drive-folded">
                <button
                  type="button"
                  aria-label="展开上级文件夹"
                  title="展开上级文件夹"
                  aria-expanded={foldedOpen}
                  onClick={() => setFoldedOpen((o) => !o)}
                >
                  …
                </button>
                {foldedOpen ? (
                  <ul aria-label="上级文件夹">
                    {crumbs.folded.map((f) => (
                      <li key={f.path}>
                        <button type="button" onClick={() => open(f.path)}>
                          {f.label}
                        </button>
                      </li>
                    ))}
                  </ul>
                ) : null}
              </span>
            ) : null}
            <button
              type="button"
              disabled={props.busy}
              {...(c.path === "/" ? { title: "根目录 /" } : {})}
              onClick={() => open(c.path)}
            >
              {c.label}
            </button>
          </span>
        ))}
        {workspaceId ? (
          <button type="button" disabled={props.busy} onClick={() => void mountFolder(folder)}>
            挂载此文件夹
          </button>
        ) : null}
      </nav>
      {error ? (
        <div role="alert" className="drive-error">
          <p>{error}</p>
          {items === null ? (
            <button
              type="button"
              onClick={() => {
                relist();
                setAttempt((n) => n + 1);
              }}
            >
              重新读取目录
            </button>
          ) : null}
        </div>
      ) : null}
      {items === null && !error ? <p role="status">正在读取目录…</p> : null}
      {items && items.length === 0 ? <p>{search ? "未找到匹配的文件" : "此目录没有文件"}</p> : null}
      {items && items.length ? (
        <ul className="drive-rows" aria-label="云盘文件">
          {items.map((item) => {
            const kind = item.is_dir ? null : driveFileKind(item.name);
            return (
              <li key={item.id}>
                {item.is_dir ? (
                  <>
                    <button type="button" disabled={props.busy} onClick={() => open(item.path)}>
                      {item.name}
                    </button>
                    {workspaceId ? (
                      <button
                        type="button"
                        aria-label={`挂载此文件夹：${item.name}`}
                        title={`挂载此文件夹：${item.name}`}
                        disabled={props.busy}
                        onClick={() => void mountFolder(item.path, item.name)}
                      >
                        挂载
                      </button>
                    ) : null}
                  </>
                ) : (
                  <label>
                    {selectable(item) ? (
                      <input
                        type="checkbox"
                        aria-label={`选择 ${item.name}`}
                        checked={selected.has(item.id)}
                        disabled={props.busy}
                        onChange={(e) =>
                          setSelected((s) => {
                            const next = new Set(s);
                            if (e.target.checked) next.add(item.id);
                            else next.delete(item.id);
                            return next;
                          })
                        }
                      />
                    ) : null}
                    <span>{item.name}</span>
                    <span className="drive-kind">{kind ? KIND_LABELS[kind] : ""}</span>
                    <span className="drive-size">{formatBytes(item.size)}</span>
                  </label>
                )}
              </li>
            );
          })}
        </ul>
      ) : null}
      {provider === "baidu" && (page > 1 || items?.length === BAIDU_PAGE) ? (
        <div className="drive-pages">
          <button type="button" disabled={page <= 1} onClick={() => turnPage(-1)}>
            上一页
          </button>
          <span>第 {page} 页</span>
          {items?.length === BAIDU_PAGE ? (
            <button type="button" onClick={() => turnPage(1)}>
              下一页
            </button>
          ) : null}
        </div>
      ) : null}
      <footer className="drive-footer">
        <p>{progress ?? footer}</p>
        {workspaceId ? (
          <>
            <button
              type="button"
              disabled={props.busy || videos.length === 0}
              onClick={() => void run("videos")}
            >
              {documents.length === 0 ? "流式挂载（零占用）" : `流式挂载 (${videos.length})`}
            </button>
            <button
              type="button"
              disabled={
                props.busy ||
                documents.length === 0 ||
                (provider === "baidu" && props.importBlocked)
              }
              onClick={() => void run("documents")}
            >
              {videos.length === 0 ? "按需导入" : `按需导入 (${documents.length})`}
            </button>
          </>
        ) : null}
      </footer>
    </div>
  );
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

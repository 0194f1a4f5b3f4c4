// One drive's files in "外部云盘": folders, search and pages, and the chosen
// files mounted as streaming videos or imported on demand; whole folders mount.
import { useEffect, useRef, useState } from "react";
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
  downloadBaiduFile,
  downloadWebdavFile,
  listBaiduFiles,
  listWebdavFiles,
  type DriveItem,
  type DriveProvider,
} from "../model/integrations";
import { settingsNow, type ExternalDriveDialogProps } from "./driveDialogParts";

export const KIND_LABELS: Record<DriveFileKind, string> = {
  video: "视频 · 流式",
  pdf: "PDF",
  docx: "DOCX",
  pptx: "PPTX",
  image: "图片",
};
const BAIDU_PAGE = 100;
const SEARCH_QUIET_MS = 300;

export interface BrowserProps extends ExternalDriveDialogProps {
  readonly provider: DriveProvider;
  readonly connectionId: string;
  readonly driveLabel: string;
  readonly importBlocked: boolean;
  readonly busy: boolean;
  readonly onBusy: (busy: boolean) => void;
}

export function FileBrowser(props: BrowserProps) {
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

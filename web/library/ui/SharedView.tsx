// The library's "与我共享" view: the server's shared workspaces and the
// account's detached private drafts. Requests never show errors: an
// unreachable server shows the empty view.
import { useEffect, useState } from "react";
import { Link2, Users } from "lucide-react";
import { downloadFile } from "../../platform/downloadFile";
import { GlassButton } from "../../kit/ui/GlassButton";
import { createSyncClient } from "../../sync/model/client";
import {
  draftDaysLeft,
  draftFileName,
  formatRelativeTime,
  normaliseQuery,
} from "../model/libraryModel";

export interface SharedWorkspace {
  readonly workspace_id: string;
  readonly title?: string;
  readonly owner_name?: string;
  readonly owner_avatar_url?: string;
  readonly updated_at?: number;
  readonly role?: string;
  readonly allow_fork_export?: boolean;
  readonly protect_owner_layer?: boolean;
  readonly token?: string;
}

interface DetachedDraft {
  readonly id: string;
  readonly workspace_title?: string;
  readonly expires_at: number;
  readonly layer_count?: number;
  readonly stroke_count?: number;
}

export interface SharedConnection {
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId?: string;
}

export interface SharedViewProps {
  /** Present when sync is on with a server address. */
  readonly connection: SharedConnection | null;
  readonly query: string;
  readonly onCount: (count: number) => void;
  readonly onOpen: (workspace: SharedWorkspace) => void;
  readonly onJoin?: () => void;
  readonly reportError: (message: string) => void;
}

const isDraft = (value: unknown): value is DetachedDraft =>
  typeof value === "object" &&
  value !== null &&
  typeof (value as DetachedDraft).id === "string" &&
  typeof (value as DetachedDraft).expires_at === "number";

function saveJson(name: string, value: unknown): void {
  downloadFile(name, new Blob([JSON.stringify(value, null, 2)], { type: "application/json" }));
}

export function SharedView({
  connection,
  query,
  onCount,
  onOpen,
  onJoin,
  reportError,
}: SharedViewProps) {
  // The lists belong to the connection they were fetched for; a result of
  // another connection counts as still loading.
  const [result, setResult] = useState<{
    key: string;
    shared: SharedWorkspace[];
    drafts: DetachedDraft[];
  } | null>(null);
  const [exporting, setExporting] = useState<string | null>(null);
  const [now] = useState(Date.now);
  const serverUrl = connection?.serverUrl ?? "";
  const authToken = connection?.authToken ?? "";
  const accountId = connection?.accountId;
  const online = typeof navigator === "undefined" || navigator.onLine !== false;
  const key = serverUrl && online ? JSON.stringify([serverUrl, authToken, accountId]) : "";
  const loading = key !== "" && result?.key !== key;
  const current = result && result.key === key ? result : null;
  const shared = current?.shared ?? [];
  const drafts = current?.drafts ?? [];

  useEffect(() => {
    if (!key) return;
    const abort = new AbortController();
    const client = createSyncClient({
      serverUrl,
      authToken,
      ...(accountId ? { accountId } : {}),
    });
    void Promise.allSettled([
      client.listSharedWithMe(),
      client.listDetachedPrivateDrafts(abort.signal),
    ]).then(([list, found]) => {
      if (abort.signal.aborted) return;
      setResult({
        key,
        shared:
          list.status === "fulfilled"
            ? (list.value as unknown as SharedWorkspace[]).filter(
                (w) => typeof w.workspace_id === "string",
              )
            : [],
        drafts: found.status === "fulfilled" ? found.value.filter(isDraft) : [],
      });
    });
    return () => abort.abort();
  }, [key, serverUrl, authToken, accountId]);

  const text = normaliseQuery(query);
  const shown = shared.filter((w) =>
    normaliseQuery(`${w.title ?? ""} ${w.owner_name ?? ""}`).includes(text),
  );
  useEffect(() => onCount(shown.length), [onCount, shown.length]);

  const exportDraft = (draft: DetachedDraft) => {
    if (!connection || exporting) return;
    setExporting(draft.id);
    createSyncClient({ serverUrl, authToken })
      .exportDetachedPrivateDraft(draft.id)
      .then(
        (value) => saveJson(draftFileName(draft.workspace_title, draft.id), value),
        (err: unknown) => reportError(err instanceof Error ? err.message : String(err)),
      )
      .finally(() => setExporting(null));
  };

  if (loading) return <p className="lib-shared-status">正在载入共享工作区…</p>;
  return (
    <div className="lib-shared">
      {drafts.length ? (
        <section className="lib-shared-drafts" aria-label="已脱离的私有草稿">
          <h3>已脱离的私有草稿</h3>
          <p>{`${drafts.length} 项 · 仅你可见`}</p>
          {drafts.map((draft) => (
            <div key={draft.id} className="lib-shared-draft">
              <strong>{draft.workspace_title}</strong>
              <span>{`剩余 ${draftDaysLeft(draft.expires_at, now)} 天过期 · ${draft.layer_count ?? 0} 个图层 · ${draft.stroke_count ?? 0} 笔`}</span>
              <GlassButton
                size="sm"
                disabled={exporting !== null}
                onClick={() => exportDraft(draft)}
              >
                {exporting === draft.id ? "正在导出…" : "导出私有草稿"}
              </GlassButton>
            </div>
          ))}
        </section>
      ) : null}
      {shown.length ? (
        <div className="lib-grid">
          {shown.map((w) => {
            const owner = w.owner_name || "协作者";
            return (
              <button
                key={w.workspace_id}
                type="button"
                className="lib-shared-card vel-material-l1"
                aria-label={`打开共享工作区 ${w.title ?? ""}`}
                onClick={() => onOpen(w)}
              >
                {w.owner_avatar_url ? (
                  <img className="lib-shared-avatar" src={w.owner_avatar_url} alt="" />
                ) : (
                  <span className="lib-shared-avatar" aria-hidden="true">
                    {[...(w.owner_name || "共享")][0]}
                  </span>
                )}
                <strong>{w.title}</strong>
                {/* The server gives seconds. */}
                <span>{`${owner} · ${formatRelativeTime(Number(w.updated_at) * 1000, now)}`}</span>
                <span>{w.role === "editor" ? "可编辑" : "仅查看"}</span>
                <span>{w.allow_fork_export ? "允许另存与导出" : "房主已关闭另存与导出"}</span>
                <span>{w.protect_owner_layer ? "原稿已保护" : "公共协作图层"}</span>
              </button>
            );
          })}
        </div>
      ) : (
        <div className="lib-empty">
          <Users size={32} aria-hidden="true" />
          <h3>{text ? "没有匹配的共享工作区" : "暂无与我共享的工作区"}</h3>
          <p>
            {connection
              ? "接受协作邀请后，工作区会显示在这里。"
              : "连接账号后查看共享工作区，也可粘贴链接加入。"}
          </p>
          {onJoin ? (
            <GlassButton onClick={onJoin}>
              <Link2 size={14} aria-hidden="true" />
              加入协作 / 打开链接
            </GlassButton>
          ) : null}
        </div>
      )}
    </div>
  );
}

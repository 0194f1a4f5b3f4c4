// "云存储空间管理": the account's quota as the sync server reports it, or the
// local database's own figures, the on-demand cache and the space each
// workspace takes.
import { useCallback, useEffect, useState } from "react";
import { RefreshCw } from "lucide-react";
import {
  clearOnDemandCache,
  DEFAULT_ON_DEMAND_MAX_BYTES,
  onDemandCacheUsage,
} from "../../db/onDemandCache";
import type { Row } from "../../db/schema";
import { GlassButton } from "../../kit/ui/GlassButton";
import { ModalShell } from "../../kit/ui/ModalShell";
import { trashCountdown } from "../../library/model/trash";
import { readAuthToken } from "../../store/appSettings";
import { storeDatabase } from "../../store/services";
import { useVelStore } from "../../store/useVelStore";
import { createSyncClient } from "../../sync/model/client";
import { formatBytes } from "../../sync/model/transferStore";
import {
  freeWorkspaceLocalSpace,
  keepWorkspaceLocal,
  purgeTrashedDocuments,
  storagePort,
} from "../../sync/model/storageModes";
import {
  DEFAULT_MAX_FILE_BYTES,
  DEFAULT_QUOTA_BYTES,
  localStorageSummary,
  quotaMeter,
  readStorageSummary,
  storageStateLabel,
  type StorageSummary,
  type StorageView,
} from "../model/storageSummary";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const online = () => typeof navigator === "undefined" || navigator.onLine !== false;

async function readLocalSummary(): Promise<StorageSummary> {
  const db = storeDatabase();
  const sizes = new Map<string, number>();
  await db.blobs.each((row: Row) => {
    const blob = row.blob;
    const size = blob instanceof Blob ? blob.size : Number(row.size);
    if (typeof row.sha256 === "string" && Number.isFinite(size)) sizes.set(row.sha256, size);
  });
  return localStorageSummary(await db.documents.toArray(), sizes);
}

export function StorageManager({ refreshKey }: { readonly refreshKey: number }) {
  const settings = useVelStore((s) => s.workspaceSettings);
  const documents = useVelStore((s) => s.documents);
  const activeTabId = useVelStore((s) => s.activeTabId);
  const token = readAuthToken(settings);
  const [summary, setSummary] = useState<{
    view: StorageView;
    data: StorageSummary;
    at: number;
  } | null>(null);
  const [cached, setCached] = useState(0);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [purging, setPurging] = useState<string | null>(null);
  const { syncEnabled, serverUrl, accountId } = settings;

  // Reads everything first and then sets it, so a refresh is one render.
  const load = useCallback(async () => {
    const cachedBytes = (await onDemandCacheUsage(storeDatabase(), activeTabId)).totalBytes;
    let next: { view: StorageView; data: StorageSummary } | null = null;
    if (syncEnabled && serverUrl.trim() && online()) {
      try {
        const client = createSyncClient({
          serverUrl: serverUrl.trim(),
          authToken: token,
          ...(accountId ? { accountId } : {}),
        });
        next = { view: "server", data: readStorageSummary(await client.getStorageSummary()) };
      } catch {
        // The local figures stand in while the server cannot answer.
      }
    }
    next ??= { view: "local", data: await readLocalSummary() };
    return { cachedBytes, summary: { ...next, at: Date.now() } };
  }, [syncEnabled, serverUrl, token, accountId, activeTabId]);
  const refresh = useCallback(
    () =>
      load().then((read) => {
        setCached(read.cachedBytes);
        setSummary(read.summary);
      }),
    [load],
  );

  useEffect(() => {
    let live = true;
    load().then(
      (read) => {
        if (!live) return;
        setCached(read.cachedBytes);
        setSummary(read.summary);
      },
      (err: unknown) => live && setMessage(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [load, documents, refreshKey]);
  useEffect(() => {
    const onOnline = () => void refresh().catch(() => {});
    window.addEventListener("online", onOnline);
    return () => window.removeEventListener("online", onOnline);
  }, [refresh]);

  const run = async (action: () => Promise<unknown>, done: string) => {
    setBusy(true);
    setMessage("");
    try {
      await action();
      await refresh();
      setMessage(done);
    } catch (err) {
      setMessage(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const limit = Number(settings.onDemandCacheMaxBytes) || DEFAULT_ON_DEMAND_MAX_BYTES;
  const data = summary?.data;
  const view = summary?.view ?? "local";
  const meter = data ? quotaMeter(data, view) : null;
  const quota = data?.quota_bytes || DEFAULT_QUOTA_BYTES;
  const byId = new Map(documents.map((d) => [d.id, d as unknown as Row]));
  const syncSettings =
    syncEnabled && serverUrl.trim()
      ? { serverUrl: serverUrl.trim(), authToken: token, ...(accountId ? { accountId } : {}) }
      : null;
  const stateOf = (w: { workspace_id: string }) =>
    String(byId.get(w.workspace_id)?.syncState ?? "");
  const sorted = [...(data?.workspaces ?? [])].sort((a, b) => b.bytes - a.bytes);
  const now = summary?.at ?? 0;
  return (
    <section className="vel-settings-group" aria-label="云存储空间管理">
      <header className="vel-settings-caption">
        <div>
          <h3>
            云存储空间管理{" "}
            <span className="vel-badge">{view === "local" ? "本地 / 离线视图" : "云端空间"}</span>
          </h3>
        </div>
        <GlassButton
          size="sm"
          iconOnly
          aria-label="刷新存储空间"
          title="刷新存储空间"
          disabled={busy}
          onClick={() => void run(async () => {}, "空间信息已更新")}
        >
          <RefreshCw size={14} aria-hidden="true" />
        </GlassButton>
      </header>
      <div className="apple-inset-card vel-storage">
        {data && meter ? (
          <div className="vel-storage-meter" data-level={meter.level}>
            <div className="vel-storage-figure">
              <span className="apple-row-title">
                {view === "local" ? "本机资料占用" : "跨产品云存储"}
              </span>
              {view === "local" ? (
                <span>{`${formatBytes(data.used_bytes)} · 本机不限额`}</span>
              ) : data.unlimited ? (
                <span className="vel-badge">无限额（Owner）</span>
              ) : (
                <span>{`${formatBytes(data.used_bytes)} / ${formatBytes(quota)}`}</span>
              )}
            </div>
            <div
              className="vel-storage-bar"
              role="meter"
              aria-label={view === "local" ? "本机资料占用" : "跨产品云存储配额"}
              aria-valuemin={0}
              aria-valuemax={view === "local" || data.unlimited ? 100 : quota}
              aria-valuenow={
                view === "local" || data.unlimited ? Math.round(meter.velto) : data.used_bytes
              }
            >
              <span className="is-velto" style={{ width: `${meter.velto}%` }} />
              <span className="is-sonnel" style={{ width: `${meter.sonnel}%` }} />
            </div>
            <p className="apple-row-desc">
              {`Velto ${formatBytes(data.velto_used_bytes)}`}
              {view === "server" ? ` · Sonnel ${formatBytes(data.sonnel_used_bytes)}` : ""}
            </p>
            <p className="apple-row-desc">
              {`回收站 ${formatBytes(data.trash_bytes)} · 单文件上限 ${formatBytes(
                data.max_file_bytes || DEFAULT_MAX_FILE_BYTES,
              )}`}
            </p>
          </div>
        ) : null}
        <div className="vel-storage-meter">
          <div className="vel-storage-figure">
            <span className="apple-row-title">本地按需缓存</span>
            <span>{`${formatBytes(cached)} / ${formatBytes(limit)}`}</span>
          </div>
          <div
            className="vel-storage-bar"
            role="meter"
            aria-label="本地按需缓存"
            aria-valuemin={0}
            aria-valuemax={limit}
            aria-valuenow={Math.min(cached, limit)}
          >
            <span
              className="is-velto"
              style={{ width: `${Math.min(100, (cached / Math.max(1, limit)) * 100)}%` }}
            />
          </div>
          <GlassButton
            size="sm"
            variant="ghost"
            disabled={busy}
            onClick={() =>
              void run(() => clearOnDemandCache(storeDatabase(), activeTabId), "按需缓存已清理")
            }
          >
            清空按需缓存
          </GlassButton>
        </div>
        <ul className="vel-storage-list" aria-label="按占用大小排序的工作区">
          {sorted.map((w) => {
            const countdown = w.trashed_at === null ? null : trashCountdown(w.trashed_at, now);
            return (
              <li key={w.workspace_id} className="apple-row">
                <div>
                  <div className="apple-row-title">{w.title || "未命名"}</div>
                  <div className="apple-row-desc">
                    {`${formatBytes(w.bytes)} · ${w.blob_count} 个文件`}
                  </div>
                </div>
                <span className={`vel-badge${countdown?.urgent ? " is-urgent" : ""}`}>
                  {countdown ? countdown.label : storageStateLabel(byId.get(w.workspace_id))}
                </span>
                {countdown ? (
                  <GlassButton
                    size="sm"
                    variant="ghost"
                    disabled={busy}
                    onClick={() => setPurging(w.workspace_id)}
                  >
                    永久删除
                  </GlassButton>
                ) : (
                  <>
                    <GlassButton
                      size="sm"
                      variant="ghost"
                      disabled={busy || !byId.has(w.workspace_id) || stateOf(w) === "local-only"}
                      onClick={() =>
                        void run(
                          () => keepWorkspaceLocal(storagePort(), w.workspace_id, syncSettings),
                          "工作区已改存仅本地",
                        )
                      }
                    >
                      撤回云端（仅存本地）
                    </GlassButton>
                    <GlassButton
                      size="sm"
                      variant="ghost"
                      disabled={busy || !["synced", "pinned-offline"].includes(stateOf(w))}
                      onClick={() =>
                        void run(
                          () =>
                            freeWorkspaceLocalSpace(storagePort(), w.workspace_id, syncSettings),
                          "本机缓存已释放",
                        )
                      }
                    >
                      释放本机缓存
                    </GlassButton>
                  </>
                )}
              </li>
            );
          })}
          {data && sorted.length === 0 ? <li className="apple-row-desc">暂无工作区占用</li> : null}
        </ul>
      </div>
      {purging ? (
        <ModalShell
          title="永久删除"
          onClose={() => setPurging(null)}
          className="vel-compact-dialog"
        >
          <p>永久删除此工作区及其批注？此操作无法撤销。</p>
          <div className="lib-edit-actions">
            <GlassButton onClick={() => setPurging(null)}>取消</GlassButton>
            <GlassButton
              variant="danger"
              disabled={busy}
              onClick={() => {
                const id = purging;
                void run(async () => {
                  await purgeTrashedDocuments(storagePort(), [id], syncSettings);
                  setPurging(null);
                }, "工作区已永久删除");
              }}
            >
              永久删除
            </GlassButton>
          </div>
        </ModalShell>
      ) : null}
      {message ? (
        <p className="vel-settings-status" role="status">
          {message}
        </p>
      ) : null}
    </section>
  );
}

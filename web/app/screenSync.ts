// The main screen's sync run: the one place a full synchronisation starts
// ("立即同步", the tray, sign-in, the sign-out flush, the quit dialog and the
// automatic scheduler). It flushes local writes, deals with conflicted
// operations, checks the account, runs the engine with progress, downloads
// the open workspace, and leaves a status line and, after a failure, the
// diagnostic lines.
import { useEffect } from "react";
import { create } from "zustand";
import { liveQuery } from "dexie";
import { mainDatabase } from "../db/database";
import { frontendConfig } from "../platform/config";
import { platformAdapter } from "../platform/adapter";
import { readAuthToken } from "../store/appSettings";
import { storeDatabase } from "../store/services";
import { flushPersistence, hasPendingPersistence, useVelStore } from "../store/useVelStore";
import { refreshContent } from "../store/contentRefresh";
import { syncWorkspaceDiskSnapshots } from "../store/snapshots";
import { createSyncClient } from "../sync/model/client";
import { SyncHttpError } from "../sync/model/errors";
import type { SyncOp } from "../sync/model/ops";
import { compactSyncQueue, countPendingAccountSyncOps } from "../sync/model/queue";
import { stageText, useSyncStatusStore, type SyncProgress } from "../sync/model/syncStatus";
import { hasActiveUploads, useTransferStore } from "../sync/model/transferStore";
import { syncScopeHash } from "../sync/model/scope";
import {
  syncWorkspace,
  SESSION_ENDED,
  type RunProgress,
  type RunSettings,
} from "../sync/model/syncRun";
import { ensureWorkspaceSynced, workspaceDownloadState } from "../sync/model/workspaceDownload";
import {
  createAutoSyncScheduler,
  installExitSync,
  runWithShareLimit,
} from "../sync/model/scheduler";
import { countPendingWork } from "./accountSession";
import { PENDING_SYNC_ON_EXIT_KEY } from "./exitGuardAdapter";
import { notify } from "./importFlows";

export { refreshContent };

export const SYNC_UNUSABLE = "请先连接云同步";
export const SYNC_CANCELLED = "同步已取消";
export const LAST_SYNC_STATUS_KEY = "lastSyncStatus";
const QUEUE_COMPACT_LIMIT = 20_000;
const status = () => useSyncStatusStore.getState();
const store = () => useVelStore.getState();

interface Running {
  serverUrl: string;
  token: string;
  result: Promise<string | null>;
  controller: AbortController;
  startedAt: number;
}
let running: Running | null = null;
let failures = 0;
let changedFlag = false;

export const syncFailureCount = () => failures;
export const syncChanged = () => changedFlag;
export const isScreenSyncRunning = () => running !== null;

/** The signed-in sync configuration, or null when sync cannot run. */
export function usableSettings(): RunSettings | null {
  const settings = store().workspaceSettings;
  const token = readAuthToken(settings);
  if (!settings.syncEnabled || !settings.serverUrl.trim()) return null;
  if (frontendConfig.cloud.enabled && !token) return null;
  return {
    serverUrl: settings.serverUrl.trim(),
    authToken: token,
    ...(settings.accountId ? { accountId: settings.accountId } : {}),
    snapshotIntervalMinutes: Number(settings.snapshotInterval) || 0,
  };
}

const localTime = (time: number) => new Date(time).toLocaleString("zh-CN", { hour12: false });

async function conflictedOps(): Promise<SyncOp[]> {
  const rows = (await storeDatabase().syncOpsV2.toArray()) as unknown as SyncOp[];
  return rows.filter((op) => op.lastConflict);
}

const UNMARKED_STATES = new Set(["local-only", "cloud-only", "pinned-offline"]);
const markable = (doc: { syncState?: unknown } | undefined) =>
  !!doc && !UNMARKED_STATES.has(String(doc.syncState));

/** Documents with queued operations whose state the run settles. */
async function documentsToMark(db: ReturnType<typeof storeDatabase>): Promise<string[]> {
  const queued = new Set((await db.syncOpsV2.toArray()).map((op) => String(op.documentId)));
  const documents = store().documents;
  const byId = new Map(documents.map((d) => [d.id, d]));
  return documents
    .filter((d) => queued.has(d.id) && markable(d))
    .filter((d) => byId.get(String(d.parentWorkspaceId))?.syncState !== "local-only")
    .map((d) => d.id);
}

/** Each marked document's state after the run, written without marking it for sync. */
async function recordSyncStates(
  db: ReturnType<typeof storeDatabase>,
  marked: readonly string[],
  failure: string | null,
): Promise<void> {
  for (const id of marked) {
    const doc = store().documents.find((d) => d.id === id);
    if (!markable(doc)) continue;
    const left = failure ? 0 : await db.syncOpsV2.where("documentId").equals(id).count();
    const syncState = failure ? "error" : left > 0 ? "unsynced" : "synced";
    await store().updateDocument(id, { syncState, syncError: failure ?? undefined }, false);
  }
}

function diagnosticLines(
  error: unknown,
  stage: string,
  elapsed: number,
  conflicts: readonly SyncOp[],
): string[] {
  const http = error instanceof SyncHttpError ? error : null;
  const code = http ? `http_${http.status}` : ((error as { code?: string })?.code ?? "sync_error");
  const requestId = http?.clientRequestId ?? (error as { requestId?: string })?.requestId ?? "未知";
  const ids = conflicts.slice(0, 10).map((op) => `${op.opId.slice(0, 8)}…`);
  return [
    `stage: ${stage}`,
    `code: ${code}`,
    `elapsedMs: ${Number.isFinite(elapsed) ? elapsed : "未知"}`,
    `requestId: ${requestId}`,
    `opId 摘要: ${ids.length ? ids.join(", ") : "无"}`,
    `批次大小: ${conflicts.length}`,
    `retryable: ${http?.status === 409 ? "false" : "true"}`,
    `次数: ${failures}`,
  ];
}

/** Downloads the open workspace when this device lacks its content. */
async function finishOpenWorkspace(settings: RunSettings, signal: AbortSignal): Promise<void> {
  for (;;) {
    const id = store().activeTabId;
    if (!id) return;
    status().setSyncProgress({ stage: "workspace" });
    status().setSyncStatus("正在同步 · 正在下载工作区内容");
    await ensureActiveWorkspaceDownloaded(id, signal);
    if (store().activeTabId === id) return;
  }
}

const downloads = new Map<string, Promise<void>>();

/** One download per workspace at a time; later callers join it. */
function downloadWorkspace(
  settings: RunSettings,
  workspaceId: string,
  signal?: AbortSignal,
  focusTargetId?: string,
): Promise<void> {
  const key = `${syncScopeHash(settings)}:${workspaceId}`;
  const joined = downloads.get(key);
  if (joined) return joined;
  const started = fetchWorkspace(settings, workspaceId, signal, focusTargetId).finally(() =>
    downloads.delete(key),
  );
  downloads.set(key, started);
  return started;
}

async function fetchWorkspace(
  settings: RunSettings,
  workspaceId: string,
  signal?: AbortSignal,
  focusTargetId?: string,
): Promise<void> {
  const reached = await ensureWorkspaceSynced(
    {
      client: createSyncClient(settings),
      db: storeDatabase(),
      scope: syncScopeHash(settings),
      accountId: settings.accountId ?? "",
      ...(signal ? { signal } : {}),
    },
    workspaceId,
    focusTargetId ? { focusTargetId } : {},
  );
  if (reached !== "ready") throw new Error("工作区内容下载未完成，请重试");
  await refreshContent();
  // A workspace read before its content came is read again: its surfaces were empty then.
  const state = store();
  if (
    state.hydratedWorkspaceIds.includes(workspaceId) ||
    state.hydratingWorkspaceIds.includes(workspaceId)
  )
    await state.hydrateWorkspace(workspaceId, { force: true });
}

/** Downloads a workspace's content now; fails when it did not complete. */
export async function downloadWorkspaceNow(workspaceId: string): Promise<void> {
  const settings = usableSettings();
  if (settings) await downloadWorkspace(settings, workspaceId);
}

/** Downloads a workspace whose content this device lacks or holds only in part; else nothing. */
export async function ensureWorkspaceDownloaded(
  workspaceId: string,
  options: { readonly focusTargetId?: string } = {},
): Promise<void> {
  const settings = usableSettings();
  if (!settings) return;
  const state = await workspaceDownloadState(storeDatabase(), syncScopeHash(settings), workspaceId);
  if (state !== "ready")
    await downloadWorkspace(settings, workspaceId, undefined, options.focusTargetId);
}

/** Resolves once no run of this screen is going. */
export async function screenSyncIdle(): Promise<void> {
  while (running) await running.result.catch(() => null);
}

export type ActiveDownload = "ready" | "loading" | "failed";
/** The open workspace's download as the screen shows it. */
export const useActiveDownload = create<{ workspaceId: string | null; state: ActiveDownload }>(
  () => ({ workspaceId: null, state: "ready" }),
);
const showDownload = (workspaceId: string, state: ActiveDownload) =>
  useActiveDownload.setState({ workspaceId, state });

/**
 * Fetches the open workspace's content when it is opened and this device
 * lacks it. A workspace never downloaded waits behind the loading overlay; a
 * cached one, or one whose editor is already shown, stays usable and only
 * says so when the refresh fails.
 */
export async function ensureActiveWorkspaceDownloaded(
  workspaceId: string | null,
  signal?: AbortSignal,
): Promise<void> {
  if (!workspaceId) return;
  const current = () => store().activeTabId === workspaceId;
  const doc = store().documents.find((d) => d.id === workspaceId);
  if (!doc || doc.syncState === "local-only") return showDownload(workspaceId, "ready");
  // Replacing a shown editor would unmount it and close its room.
  const shown = useActiveDownload.getState();
  const editorShown = shown.workspaceId === workspaceId && shown.state === "ready";
  const current0 = store().workspaceSettings;
  const scopeSettings = usableSettings() ?? {
    serverUrl: current0.serverUrl,
    authToken: readAuthToken(current0),
    ...(current0.accountId ? { accountId: current0.accountId } : {}),
  };
  const state = current0.serverUrl.trim()
    ? await workspaceDownloadState(storeDatabase(), syncScopeHash(scopeSettings), workspaceId)
    : "ready";
  if (!current()) return;
  const blocking = state === "required" && !editorShown;
  showDownload(workspaceId, blocking ? "loading" : "ready");
  if (state === "ready") return;
  const settings = usableSettings();
  if (!settings) {
    if (blocking) showDownload(workspaceId, "failed");
    return;
  }
  try {
    await downloadWorkspace(settings, workspaceId, signal);
    if (current()) showDownload(workspaceId, "ready");
  } catch (error) {
    if (!current()) return;
    if (blocking) showDownload(workspaceId, "failed");
    if (signal) throw error;
    if (!blocking) notify("无法同步当前工作区，仍可使用本地内容");
  }
}

/** A full run; resolves with the failure text, or null on success. */
export function runSync(manual = true): Promise<string | null> {
  const settings = usableSettings();
  if (!manual && failures >= 8) return Promise.resolve(null);
  if (!settings) {
    const current = store().workspaceSettings;
    if (current.syncEnabled && !current.serverUrl.trim()) {
      status().setSyncStatus("请输入同步服务器地址");
      status().setSyncProgress(null);
    }
    return Promise.resolve(SYNC_UNUSABLE);
  }
  if (running) {
    if (running.serverUrl === settings.serverUrl && running.token === settings.authToken) {
      const seconds = Math.round((Date.now() - running.startedAt) / 1000);
      status().setSyncStatus(`正在同步 · 复用中 · 已耗时 ${seconds} 秒`);
      return running.result;
    }
    return running.result.then(() => runSync(manual));
  }
  const controller = new AbortController();
  const startedAt = Date.now();
  const run: Running = {
    serverUrl: settings.serverUrl,
    token: settings.authToken,
    controller,
    startedAt,
    result: Promise.resolve(null),
  };
  running = run;
  run.result = execute(settings, manual, controller, startedAt).finally(() => {
    if (running === run) running = null;
  });
  return run.result;
}

async function execute(
  settings: RunSettings,
  manual: boolean,
  controller: AbortController,
  startedAt: number,
): Promise<string | null> {
  const stillValid = () => {
    const now = usableSettings();
    return (
      !controller.signal.aborted &&
      !!now &&
      now.serverUrl === settings.serverUrl &&
      now.authToken === settings.authToken
    );
  };
  if (manual) failures = 0;
  changedFlag = false;
  let progress: SyncProgress = { stage: "flush" };
  let label = "刷新本地数据";
  const seconds = () => Math.round((Date.now() - startedAt) / 1000);
  const show = () => status().setSyncStatus(`正在同步 · ${label} · 已耗时 ${seconds()} 秒`);
  const timer = setInterval(() => status().tick(seconds()), 1000);
  status().setSyncStatus("正在同步 · 刷新本地数据");
  status().setSyncProgress(progress);
  const db = storeDatabase();
  let failure: string | null = null;
  let marked: string[] = [];
  try {
    if ((await db.syncOpsV2.count()) > QUEUE_COMPACT_LIMIT) await compactSyncQueue(db);
    await flushPersistence();
    const conflicts = await conflictedOps();
    if (conflicts.length) {
      if (!manual) throw new Error(`有 ${conflicts.length} 条操作存在 409 冲突，已阻断推送`);
      await db.transaction("rw", db.syncOpsV2, async () => {
        for (const op of conflicts) {
          const { lastConflict: _cleared, ...rest } = op;
          await db.syncOpsV2.put(rest as never);
        }
      });
    }
    if (!stillValid()) throw new Error(SYNC_UNUSABLE);
    marked = await documentsToMark(db);
    if (marked.length) changedFlag = true;
    const result = await syncWorkspace(
      settings,
      async () => {
        if (stillValid()) await refreshContent();
      },
      {
        db,
        signal: controller.signal,
        onProgress: (report: RunProgress) => {
          if (!stillValid() || report.stage === "done" || report.stage === "pending") return;
          if (report.stage === "push" && report.opsTotal > 0) changedFlag = true;
          progress = { ...progress, ...report } as SyncProgress;
          label = stageText(progress);
          status().setSyncProgress(progress);
          show();
        },
        finishOpenWorkspace: (signal) => finishOpenWorkspace(settings, signal),
        reconcileDiskSnapshots: syncWorkspaceDiskSnapshots,
      },
    );
    if (result.changed) changedFlag = true;
    if (result.dropped.length) status().setSyncDiagnostic(result.dropped);
  } catch (error) {
    const aborted =
      controller.signal.aborted || (error instanceof Error && error.name === "AbortError");
    failure = aborted ? SYNC_CANCELLED : error instanceof Error ? error.message : String(error);
    if (error instanceof DOMException && error.message === SESSION_ENDED) failure = SYNC_CANCELLED;
    failures += 1;
    const stage = aborted ? "aborted" : "failed";
    status().setSyncProgress({ ...progress, stage, reason: failure, retries: failures, aborted });
    status().setSyncDiagnostic(
      diagnosticLines(error, progress.stage, Date.now() - startedAt, await conflictedOps()),
    );
  } finally {
    clearInterval(timer);
  }
  if (!stillValid()) {
    if (!failure) status().setSyncProgress(null);
    return failure ?? SYNC_UNUSABLE;
  }
  try {
    if (!failure) {
      await flushPersistence();
      if (changedFlag) await refreshContent();
    }
    await recordSyncStates(db, marked, failure);
  } catch (error) {
    failure ??= error instanceof Error ? error.message : String(error);
  }
  const pending = await countPendingAccountSyncOps(settings, db).catch(() => 0);
  if (pending > 0) changedFlag = true;
  if (failure) {
    status().setSyncStatus(
      `${failure === SYNC_CANCELLED ? SYNC_CANCELLED : `同步失败 · ${failure}`} · 重试次数 ${failures}`,
    );
    return failure;
  }
  failures = 0;
  if (pending > 0) {
    status().setSyncStatus(`${pending} 条更改待上传`);
    status().setSyncProgress({ stage: "pending" });
    return null;
  }
  const now = Date.now();
  status().setSyncProgress({ stage: "done" });
  status().setSyncStatus(`上次同步 ${localTime(now)}`);
  useTransferStore.getState().markSynced(now);
  await db.kv.put({ key: LAST_SYNC_STATUS_KEY, value: now }).catch(() => {});
  await db.kv.delete(PENDING_SYNC_ON_EXIT_KEY).catch(() => {});
  return null;
}

export function cancelSync(): void {
  running?.controller.abort();
}

/** The quit dialog's push: a manual run whose failure text fails the push. */
export async function pushForQuit(): Promise<void> {
  const failure = await runSync(true);
  if (failure) throw new Error(failure);
}

/** The sign-out flush: a manual run, then nothing may be left. */
/**
 * The push before sharing a workspace, against the 4 s limit: answers whether
 * it timed out (the push then goes on in the next sync run).
 */
export async function pushForShare(workspaceId: string): Promise<{ timedOut: boolean }> {
  const start = usableSettings();
  const stillSame = () => {
    const now = usableSettings();
    return (
      !!start && !!now && now.serverUrl === start.serverUrl && now.authToken === start.authToken
    );
  };
  if (!stillSame()) throw new Error(SYNC_UNUSABLE);
  const { timedOut } = await runWithShareLimit(async (signal) => {
    const { pushPendingOpsForShare } = await import("../sync/model/sharePush");
    const now = usableSettings();
    if (!now || !stillSame()) throw new Error(SYNC_UNUSABLE);
    await pushPendingOpsForShare(
      {
        serverUrl: now.serverUrl,
        authToken: now.authToken,
        ...(now.accountId ? { accountId: now.accountId } : {}),
      },
      workspaceId,
      signal,
      { db: storeDatabase(), flush: flushPersistence },
    );
  });
  if (!stillSame()) throw new Error(SYNC_UNUSABLE);
  return { timedOut };
}

const MAX_EXTRA_FLUSH_RUNS = 3;

export async function flushPendingWork(signal?: AbortSignal): Promise<void> {
  const onAbort = () => cancelSync();
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    await flushPersistence();
    let failure = await runSync(true);
    // A run pushes only what was queued when it began (a joined one began earlier still), and
    // work can be queued while it runs, such as a workspace's cover taken on leaving it: run
    // again while something is left, a few times at most.
    for (let again = 0; !failure && again < MAX_EXTRA_FLUSH_RUNS; again++) {
      await flushPersistence();
      if ((await countPendingWork()) === 0) break;
      failure = await runSync(true);
    }
    if (failure) throw new Error(failure);
    if ((await countPendingWork()) > 0) throw new Error("仍有未上传的更改，请重试或继续退出。");
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}

/**
 * The screen's wiring while the library is ready: the last sync time, the
 * tray's item, the scheduler on a live watch of the queue, and a web page's
 * exit sync.
 */
export function useScreenSync(libraryReady: boolean): void {
  const settings = useVelStore((s) => s.workspaceSettings);
  const token = readAuthToken(settings);
  const usable =
    libraryReady &&
    settings.syncEnabled &&
    !!settings.serverUrl.trim() &&
    (!!token || !frontendConfig.cloud.enabled);

  useEffect(() => {
    void storeDatabase()
      .kv.get(LAST_SYNC_STATUS_KEY)
      .then((row) => {
        if (typeof row?.value !== "number" || useTransferStore.getState().lastSyncedAt !== null)
          return;
        useTransferStore.getState().markSynced(row.value);
        if (status().status === "尚未同步")
          status().setSyncStatus(`上次同步 ${localTime(row.value)}`);
      })
      .catch(() => {});
    let stop: (() => void) | null = null;
    let gone = false;
    void platformAdapter()
      .onTraySync(() => void runSync(true))
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  useEffect(() => {
    if (!usable) return;
    const scheduler = createAutoSyncScheduler({
      run: () => runSync(false),
      attempts: syncFailureCount,
      changed: syncChanged,
      inFlight: isScreenSyncRunning,
      hasConflicts: async () => (await conflictedOps()).length > 0,
    });
    const db = storeDatabase();
    void db.kv.get(PENDING_SYNC_ON_EXIT_KEY).then((row) => row && scheduler.sync());
    let known = new Set<string>();
    const watch = liveQuery(
      async () => (await db.syncOpsV2.toCollection().primaryKeys()) as string[],
    ).subscribe({
      next: (ids) => {
        const hasNew = ids.some((id) => !known.has(id));
        known = new Set(ids);
        scheduler.queueChanged(hasNew, ids.length);
      },
      error: () => {},
    });
    const uninstallExit =
      platformAdapter().platform === "desktop"
        ? () => {}
        : installExitSync({
            subscribeQueue: (listener) => {
              const sub = liveQuery(
                async () =>
                  (await db.syncOpsV2.orderBy("opId").limit(75).toArray()) as unknown as SyncOp[],
              ).subscribe({ next: listener, error: () => {} });
              return () => sub.unsubscribe();
            },
            skipDocument: (id) => {
              const doc = store().documents.find((d) => d.id === id);
              return !!doc && (doc.syncState === "local-only" || doc.trashedAt != null);
            },
            sendKeepalive: (body) => {
              const current = usableSettings();
              if (!current || db !== mainDatabase()) return false;
              void createSyncClient(current)
                .pushKeepalive(body)
                .catch(() => {});
              return true;
            },
            flush: () => void flushPersistence().catch(() => {}),
            hasUnsavedWork: () =>
              hasPendingPersistence() || hasActiveUploads(useTransferStore.getState().items),
            startSync: () => void runSync(false),
          });
    return () => {
      scheduler.close();
      watch.unsubscribe();
      uninstallExit();
    };
  }, [usable, token, settings.serverUrl]);
}

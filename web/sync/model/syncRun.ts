// One complete synchronisation of the signed-in account: compaction, seeding,
// bootstrap or pull, push, a second pull after a push, and the open
// workspace. One run per page (callers with the same settings share it), one
// per browser profile through a Web Lock, and every write checks that the
// account session is still the one the run was bound to.
import type { VeltoDB } from "../../db/schema";
import { createSyncClient, type SyncClient } from "./client";
import { isCursorConflictError, SyncHttpError } from "./errors";
import {
  pullForRun,
  pullOrReplay,
  type PullContext,
  type PullProgress,
  type PullResult,
} from "./pull";
import { pushAccountOperations, type PushProgress } from "./push";
import { compactSyncQueue, countPendingAccountSyncOps, type AccountSettings } from "./queue";
import { syncScopeHash } from "./scope";
import { seedSyncScope } from "./seed";
import { sessionGuard } from "./sessionGuard";
import { abortUploadsFor } from "./blobUpload";
import { uploadAutoSnapshots } from "./autoSnapshots";
import { WORKSPACE_SYNC_LOCK, withWorkspaceSyncLock } from "../../core/workspaceSyncLock";

export const SYNC_LOCK_NAME = WORKSPACE_SYNC_LOCK;
export const LOCK_NOTICE_MS = 5_000;
export const SESSION_SWITCHED = "账号会话已切换";
export const SESSION_ENDED = "账号会话已结束";

export const FAILURE_LABELS = {
  cursor_expired: "本地游标已过期，正在补收重放",
  cursor_ahead: "本地游标超前（换库/回滚），正在对齐服务端",
  conflict_409: "409 冲突：操作载荷与服务端不一致",
  network: "网络中断，稍后重试",
} as const;
export type FailureCode = keyof typeof FAILURE_LABELS;

export type RunStage =
  | "flush"
  | "lock"
  | "pull"
  | "apply"
  | "push"
  | "snapshot"
  | "workspace"
  | "pending"
  | "done"
  | "failed"
  | "aborted";

export type RunProgress =
  | { stage: Exclude<RunStage, "pull" | "apply" | "push">; cursor?: number }
  | PullProgress
  | PushProgress;

export interface RunSettings extends AccountSettings {
  snapshotIntervalMinutes?: number;
}

export interface RunOptions {
  db: VeltoDB;
  signal?: AbortSignal;
  onProgress?: (progress: RunProgress) => void;
  finishOpenWorkspace?: (signal: AbortSignal) => Promise<void>;
  /** Mirrors the disk snapshots with the server, for one workspace or (no id) all; never fails. */
  reconcileDiskSnapshots?: (workspaceId?: string) => Promise<void>;
  /** For tests: a client of their own. */
  client?: SyncClient;
  /** For tests: the lock notice delay. */
  lockNoticeMs?: number;
  /** For tests: the wall clock of the cloud snapshots. */
  now?: () => number;
}

export interface DeviceStatus {
  status: "idle" | "syncing" | "error" | "conflict";
  pendingCount: number;
  failureReason: string | null;
  lastSuccessAt: number | null;
  lastFailureAt: number | null;
  retries: number;
}

export const DEVICE_STATUS_KEY = "sync-device-status";

const abortError = (message: string) => new DOMException(message, "AbortError");

interface Binding {
  generation: number;
  accountId?: string;
}
const bindings = new Map<string, Binding>();

/** The scope of the settings, bound at the current session generation. */
export function bindSyncScope(
  settings: AccountSettings,
  generation = sessionGuard().sessionEpoch(),
): string {
  const scope = syncScopeHash(settings);
  if (generation < sessionGuard().sessionEpoch()) throw abortError(SESSION_SWITCHED);
  bindings.set(scope, {
    generation,
    ...(settings.authToken && settings.accountId ? { accountId: settings.accountId } : {}),
  });
  return scope;
}

/** Fails when a session end is under way or the scope was bound before the last one. */
export function checkAccountBinding(scope?: string): void {
  const guard = sessionGuard();
  if (guard.hasPendingSessionEnd()) throw abortError(SESSION_SWITCHED);
  if (scope === undefined) return;
  const bound = bindings.get(scope);
  if (!bound || bound.generation < guard.sessionEpoch()) throw abortError(SESSION_SWITCHED);
}

interface RunSlot {
  scope: string;
  token: string;
  controller: AbortController;
  promise: Promise<PullResult>;
}
let slot: RunSlot | null = null;
const settledListeners = new Set<() => void>();

export const isSyncRunning = () => slot !== null;
export function onSyncRunSettled(listener: () => void): () => void {
  settledListeners.add(listener);
  return () => settledListeners.delete(listener);
}
export async function waitForSyncIdle(): Promise<void> {
  while (slot) await slot.promise.catch(() => {});
}

/** Ends the running run with "账号会话已结束" and waits for it (a session end calls this). */
export async function abortAccountWorkspaceSync(documentIds: Iterable<string> = []): Promise<void> {
  const running = slot;
  running?.controller.abort(abortError(SESSION_ENDED));
  abortUploadsFor(documentIds);
  await running?.promise.catch(() => {});
}

export function failureCodeOf(error: unknown): FailureCode {
  if (isCursorConflictError(error)) return (error as SyncHttpError).conflict!.code as FailureCode;
  if (error instanceof SyncHttpError && error.status === 409) return "conflict_409";
  return "network";
}

async function writeDeviceStatus(db: VeltoDB, patch: Partial<DeviceStatus>): Promise<void> {
  await db.transaction("rw", db.kv, async () => {
    const current = ((await db.kv.get(DEVICE_STATUS_KEY))?.value ?? {}) as Partial<DeviceStatus>;
    const next: DeviceStatus = {
      status: "idle",
      pendingCount: 0,
      failureReason: null,
      lastSuccessAt: null,
      lastFailureAt: null,
      retries: 0,
      ...current,
      ...patch,
    };
    await db.kv.put({ key: DEVICE_STATUS_KEY, value: next });
  });
}

export function syncWorkspace(
  settings: RunSettings,
  onChanged: () => Promise<void>,
  options: RunOptions,
): Promise<PullResult> {
  const scope = syncScopeHash(settings);
  const token = settings.authToken;
  // Callers with the same settings share the run; others wait for it to end.
  if (slot && slot.scope === scope && slot.token === token) return slot.promise;
  if (slot)
    return slot.promise.then(
      () => syncWorkspace(settings, onChanged, options),
      () => syncWorkspace(settings, onChanged, options),
    );
  const generation = sessionGuard().sessionEpoch();
  const controller = new AbortController();
  const onOuterAbort = () => controller.abort(options.signal?.reason);
  options.signal?.addEventListener("abort", onOuterAbort, { once: true });
  if (options.signal?.aborted) controller.abort(options.signal.reason);
  const promise = runLocked(settings, scope, generation, onChanged, options, controller.signal);
  const current: RunSlot = { scope, token, controller, promise };
  slot = current;
  const settle = () => {
    if (slot === current) slot = null;
    options.signal?.removeEventListener("abort", onOuterAbort);
    for (const listener of [...settledListeners]) listener();
  };
  promise.then(settle, settle);
  return promise;
}

async function runLocked(
  settings: RunSettings,
  scope: string,
  generation: number,
  onChanged: () => Promise<void>,
  options: RunOptions,
  signal: AbortSignal,
): Promise<PullResult> {
  // The same lock a snapshot restore holds, so the two never interleave.
  const timer = setTimeout(
    () => options.onProgress?.({ stage: "lock" }),
    options.lockNoticeMs ?? LOCK_NOTICE_MS,
  );
  try {
    return await withWorkspaceSyncLock(signal, () => {
      clearTimeout(timer);
      return runSteps(settings, scope, generation, onChanged, options, signal);
    });
  } finally {
    clearTimeout(timer);
  }
}

/** The account's top-level documents when another account's records share the device, else null (all at once). */
async function snapshotReconcileScopes(
  settings: AccountSettings,
  db: VeltoDB,
): Promise<string[] | null> {
  const account = settings.accountId?.trim() ?? "";
  const documents = (await db.documents.toArray()) as Record<string, unknown>[];
  const folders = (await db.folders.toArray()) as Record<string, unknown>[];
  const foreign = (owner: unknown) =>
    typeof owner === "string" && owner !== "" && owner !== account;
  if (![...documents, ...folders].some((record) => foreign(record.ownerAccountId))) return null;
  return documents
    .filter((d) => typeof d.parentWorkspaceId !== "string" && !foreign(d.ownerAccountId))
    .map((d) => String(d.id));
}

async function runSteps(
  settings: RunSettings,
  scope: string,
  generation: number,
  onChanged: () => Promise<void>,
  options: RunOptions,
  signal: AbortSignal,
): Promise<PullResult> {
  const { db, onProgress } = options;
  const checkBinding = () => {
    if (signal.aborted)
      throw signal.reason instanceof Error ? signal.reason : abortError("同步已取消");
    checkAccountBinding(scope);
  };
  try {
    bindSyncScope(settings, generation);
    checkBinding();
    await writeDeviceStatus(db, {
      status: "syncing",
      pendingCount: await countPendingAccountSyncOps(settings, db),
    });
    onProgress?.({ stage: "flush" });
    await compactSyncQueue(db);
    checkBinding();
    await seedSyncScope(db, scope, settings.accountId ?? "");
    const client =
      options.client ??
      createSyncClient({
        serverUrl: settings.serverUrl,
        authToken: settings.authToken,
        ...(settings.accountId ? { accountId: settings.accountId } : {}),
      });
    const context: PullContext = {
      client,
      db,
      scope,
      accountId: settings.accountId ?? "",
      signal,
      onProgress,
      checkBinding,
    };
    const first = await pullForRun(context);
    const result: PullResult = {
      cursor: first.cursor,
      changed: first.changed,
      dropped: first.dropped,
    };
    if (first.bootstrapped || first.changed) {
      checkBinding();
      await onChanged();
    }
    const pushed = await pushAccountOperations(settings, client, db, scope, {
      signal,
      onProgress,
      checkBinding,
    });
    if (pushed) {
      const second = await pullOrReplay(context);
      result.cursor = Math.max(result.cursor, second.cursor);
      result.dropped.push(...second.dropped);
      if (second.changed) {
        result.changed = true;
        checkBinding();
        await onChanged();
      }
    }
    onProgress?.({ stage: "snapshot" });
    checkBinding();
    await uploadAutoSnapshots(settings, client, db, scope, {
      intervalMinutes: settings.snapshotIntervalMinutes ?? 0,
      signal,
      checkBinding,
      ...(options.now ? { now: options.now } : {}),
    });
    if (options.reconcileDiskSnapshots) {
      const scopes = await snapshotReconcileScopes(settings, db);
      if (scopes === null) await options.reconcileDiskSnapshots();
      else for (const id of scopes) await options.reconcileDiskSnapshots(id);
      checkBinding();
    }
    await options.finishOpenWorkspace?.(signal);
    const pending = await countPendingAccountSyncOps(settings, db);
    checkBinding();
    await writeDeviceStatus(db, {
      status: "idle",
      pendingCount: pending,
      failureReason: null,
      retries: 0,
      ...(pending === 0 ? { lastSuccessAt: Date.now() } : {}),
    });
    onProgress?.({ stage: pending ? "pending" : "done", cursor: result.cursor });
    return result;
  } catch (error) {
    const aborted =
      signal.aborted || (error instanceof DOMException && error.name === "AbortError");
    onProgress?.({ stage: aborted ? "aborted" : "failed" });
    const code = failureCodeOf(error);
    if (
      !(error instanceof DOMException && error.message === SESSION_SWITCHED) &&
      !sessionGuard().hasPendingSessionEnd()
    ) {
      const current = ((await db.kv.get(DEVICE_STATUS_KEY).catch(() => undefined))?.value ??
        {}) as Partial<DeviceStatus>;
      await writeDeviceStatus(db, {
        status: code === "conflict_409" ? "conflict" : "error",
        failureReason: FAILURE_LABELS[code],
        lastFailureAt: Date.now(),
        retries: (current.retries ?? 0) + 1,
      }).catch(() => {});
    }
    throw error;
  }
}

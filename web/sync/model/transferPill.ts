// What the transfer-and-sync pill shows and the order of the queue panel's
// items, from the transfer store and the sync status: plain data in, plain
// data out, so every state reads as a row of a table.
import { STAGE_LABELS, stageText, type SyncProgress } from "./syncStatus";
import { formatBytes, type TransferItem } from "./transferStore";

export type PillState = "error" | "active" | "syncing" | "pending" | "synced" | "idle";
export type PillTone = "upload" | "download" | "cache";

export interface PillView {
  readonly state: PillState;
  readonly label: string;
  readonly title?: string;
  readonly percent?: number;
  readonly sizeText?: string;
  readonly tone?: PillTone;
  readonly summary?: string;
}

export interface PillInput {
  readonly items: readonly TransferItem[];
  readonly pdfOpenError: { readonly message: string } | null;
  readonly syncEnabled: boolean;
  readonly online: boolean;
  /** The shown status: a queued count reads "N 条更改待上传". */
  readonly status: string;
  readonly progress: SyncProgress | null;
  readonly documentSyncing: boolean;
  readonly lastSyncedAt: number | null;
  /** Within the short while after a successful run (the store clears it when it passes). */
  readonly justSynced: boolean;
}

const FAILED_PREFIXES = ["同步失败", "登录已过期", "请输入", "同步已取消"];
const RUNNING_PREFIX = "正在同步 · ";

const isOpen = (item: TransferItem) => item.status === "active" || item.status === "queued";
const rank = (item: TransferItem) => (isOpen(item) ? 0 : item.status === "error" ? 1 : 2);

/** Open items first, then failed, then done; newest first within each. */
export function sortTransferItems(items: Iterable<TransferItem>): TransferItem[] {
  return [...items].sort(
    (a, b) => rank(a) - rank(b) || b.startedAt - a.startedAt || b.updatedAt - a.updatedAt,
  );
}

const isCacheRead = (item: TransferItem) => !!item.backgroundCache || item.channel === "range";

/** The item the pill speaks of: an upload first, then a download the user waits for. */
export function activeTransferItem(sorted: readonly TransferItem[]): TransferItem | undefined {
  const active = sorted.filter((item) => item.status === "active");
  return (
    active.find((item) => item.direction === "upload") ??
    active.find((item) => !isCacheRead(item)) ??
    active[0]
  );
}

export function transferPercent(item: TransferItem): number {
  if (item.status === "done") return 100;
  if (item.totalBytes <= 0) return 0;
  return Math.min(100, Math.round((item.loadedBytes / item.totalBytes) * 100));
}

export function transferSizeText(item: TransferItem): string {
  return item.totalBytes > 0
    ? `${formatBytes(item.loadedBytes)} / ${formatBytes(item.totalBytes)}`
    : formatBytes(item.loadedBytes);
}

export function syncFailureAssumed(status: string, progress: SyncProgress | null): boolean {
  if (progress?.stage === "failed" || progress?.stage === "aborted") return true;
  return FAILED_PREFIXES.some((prefix) => status.startsWith(prefix));
}

export function syncRunning(input: Pick<PillInput, "status" | "progress" | "documentSyncing">) {
  if (input.documentSyncing || input.status.startsWith("正在同步")) return true;
  const stage = input.progress?.stage;
  return (
    !!stage &&
    !["idle", "done", "pending"].includes(stage) &&
    !syncFailureAssumed(input.status, input.progress)
  );
}

/** Whether the pill is shown at all. */
export function pillVisible(input: Pick<PillInput, "items" | "pdfOpenError" | "syncEnabled">) {
  return !!input.pdfOpenError || input.syncEnabled || input.items.length > 0;
}

const localTime = (time: number) => new Date(time).toLocaleString("zh-CN", { hour12: false });

export const lastSyncText = (time: number) => `上次同步 ${localTime(time)}`;

export function transferPill(input: PillInput): PillView {
  if (input.pdfOpenError)
    return { state: "error", label: "PDF 无法打开", title: input.pdfOpenError.message };
  const sorted = sortTransferItems(input.items);
  const active = activeTransferItem(sorted);
  if (active) {
    const percent = transferPercent(active);
    const cache = active.direction === "download" && isCacheRead(active);
    const tone: PillTone = active.direction === "upload" ? "upload" : cache ? "cache" : "download";
    return {
      state: "active",
      label: cache ? `缓存中 ${percent}%` : `${percent}%`,
      title: active.name || "未命名文件",
      percent,
      sizeText: transferSizeText(active),
      tone,
    };
  }
  const running = syncRunning(input);
  const failed = input.items.filter((item) => item.status === "error").length;
  if (failed > 0)
    return {
      state: "error",
      label: "传输失败",
      summary: `${failed} 项失败`,
      title: `${failed} 项失败`,
    };
  if (input.progress?.conflictBlocked && !running) return { state: "error", label: "同步冲突" };
  if (syncFailureAssumed(input.status, input.progress)) {
    return { state: "error", label: "同步异常", title: input.status };
  }
  if (!input.online && input.syncEnabled) return { state: "error", label: "离线" };
  if (running) {
    const stage = input.progress?.stage;
    const fromProgress =
      input.progress && stage && !["idle", "done", "pending"].includes(stage)
        ? stageText(input.progress)
        : "";
    const fromStatus = input.status.startsWith(RUNNING_PREFIX)
      ? input.status.slice(RUNNING_PREFIX.length)
      : "";
    return { state: "syncing", label: fromProgress || fromStatus || "同步中" };
  }
  if (input.status.endsWith("待上传")) return { state: "pending", label: input.status };
  const since = input.lastSyncedAt !== null ? { title: lastSyncText(input.lastSyncedAt) } : {};
  if (input.justSynced) return { state: "synced", label: "已同步", ...since };
  const label = !input.syncEnabled
    ? "同步已关闭"
    : input.lastSyncedAt === null
      ? "暂无传输"
      : "云端已最新";
  return { state: "idle", label, ...since };
}

const FINISHED = ["done", "failed", "aborted"];

/** The progress line of the queue panel. */
export function progressDetails(progress: SyncProgress | null, running: boolean): string {
  if (!progress) return "";
  const n = (v: number | undefined) => v ?? 0;
  const finished = FINISHED.includes(progress.stage);
  const parts = [progress.stageLabel || STAGE_LABELS[progress.stage]];
  if (progress.stage === "push" || finished) {
    if (progress.batchCount !== undefined)
      parts.push(`批次 ${n(progress.batchIndex)}/${progress.batchCount}`);
    if (progress.opsTotal !== undefined)
      parts.push(`条 ${n(progress.opsProcessed)}/${progress.opsTotal}`);
  }
  if (
    (progress.stage === "pull" || progress.stage === "apply" || finished) &&
    progress.page !== undefined
  )
    parts.push(`第 ${progress.page} 页 · ${n(progress.pageOps)} 条`);
  if (progress.reason) parts.push(progress.reason);
  if (progress.conflictBlocked) parts.push("409 冲突 · 已阻断推送");
  if (running && progress.elapsedSeconds !== undefined)
    parts.push(`已耗时 ${progress.elapsedSeconds} 秒`);
  if (progress.retries) parts.push(`重试次数 ${progress.retries}`);
  return parts.join(" · ");
}

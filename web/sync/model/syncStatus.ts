// The sync status line the shell shows: the last run's text and progress,
// and the count of changes still to upload.
import { create } from "zustand";

export type SyncStage =
  | "idle"
  | "flush"
  | "lock"
  | "push"
  | "pull"
  | "apply"
  | "snapshot"
  | "workspace"
  | "pending"
  | "done"
  | "failed"
  | "aborted";

export interface SyncProgress {
  readonly stage: SyncStage;
  readonly stageLabel?: string;
  readonly reason?: string;
  readonly retries?: number;
  readonly conflictBlocked?: boolean;
  readonly aborted?: boolean;
  readonly elapsedSeconds?: number;
  readonly batchIndex?: number;
  readonly batchCount?: number;
  readonly opsProcessed?: number;
  readonly opsTotal?: number;
  readonly page?: number;
  readonly pageOps?: number;
}

export const STAGE_LABELS: Record<SyncStage, string> = {
  idle: "空闲",
  flush: "刷新本地数据",
  lock: "等待其他标签页",
  push: "推送",
  pull: "拉取",
  apply: "应用",
  snapshot: "上传快照",
  workspace: "正在下载工作区内容",
  pending: "待上传",
  done: "已完成",
  failed: "失败",
  aborted: "已取消",
};

export function stageText(progress: SyncProgress): string {
  const label = STAGE_LABELS[progress.stage];
  const n = (v: number | undefined) => v ?? 0;
  if (progress.stage === "push")
    return `${label} ${n(progress.batchIndex)}/${n(progress.batchCount)} 批 · ${n(progress.opsProcessed)}/${n(progress.opsTotal)} 条`;
  if (progress.stage === "pull")
    return `${label}第 ${n(progress.page)} 页 · ${n(progress.pageOps)} 条`;
  if (progress.stage === "apply") return `${label}第 ${n(progress.page)} 页`;
  return label;
}

export interface SyncStatusState {
  readonly status: string;
  readonly pending: number;
  readonly progress: SyncProgress | null;
  readonly diagnostic: readonly string[];
  setSyncStatus(status: string): void;
  setSyncProgress(progress: SyncProgress | null): void;
  setSyncDiagnostic(lines: readonly string[]): void;
  setPendingCount(count: number): void;
  tick(seconds: number): void;
}

const ELAPSED = / · 已耗时 \d+ 秒$/;

export const useSyncStatusStore = create<SyncStatusState>((set, get) => ({
  status: "尚未同步",
  pending: 0,
  progress: null,
  diagnostic: [],
  setSyncStatus: (status) => set({ status }),
  setSyncProgress: (progress) => set({ progress }),
  setSyncDiagnostic: (diagnostic) => set({ diagnostic }),
  setPendingCount: (pending) => {
    if (get().pending !== pending) set({ pending });
  },
  tick: (seconds) => {
    const { status, progress } = get();
    if (!status.startsWith("正在同步")) return;
    set({
      status: `${status.replace(ELAPSED, "")} · 已耗时 ${seconds} 秒`,
      ...(progress ? { progress: { ...progress, elapsedSeconds: seconds } } : {}),
    });
  },
}));

export interface ShownSyncStatus {
  readonly status: string;
  readonly progress: SyncProgress | null;
  readonly diagnostic: readonly string[];
}

/** Queued changes read as a count while no run is under way. */
export function shownSyncStatus(
  state: Pick<SyncStatusState, "status" | "pending" | "progress" | "diagnostic">,
): ShownSyncStatus {
  const idle = !state.progress || ["done", "pending", "idle"].includes(state.progress.stage);
  if (state.pending > 0 && idle)
    return {
      status: `${state.pending} 条更改待上传`,
      progress: null,
      diagnostic: state.diagnostic,
    };
  return { status: state.status, progress: state.progress, diagnostic: state.diagnostic };
}

// What the time machine shows, apart from its views: the age of a snapshot,
// its clock time, the split into milestones and others, and the texts of a
// restore in progress and of its outcome.

export const AUTO_KEPT = 40;
export const FOLDED_AUTO_COUNT = 3;

export const RESTORE_COLLECTION_LABELS: Readonly<Record<string, string>> = {
  documents: "文档",
  strokes: "笔迹",
  notes: "笔记",
  clips: "摘录",
  images: "图片",
  docRefs: "文献卡",
  pageFrames: "PDF 页框",
  spatialLinks: "关联",
};

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function snapshotAge(createdAt: number, now: number): string {
  const age = Math.max(0, now - createdAt);
  if (age < MINUTE) return "刚刚";
  if (age < HOUR) return `${Math.floor(age / MINUTE)} 分钟前`;
  if (age < DAY) return `${Math.floor(age / HOUR)} 小时前`;
  return `${Math.floor(age / DAY)} 天前`;
}

export function clockTime(createdAt: number): string {
  const d = new Date(createdAt);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export interface SnapshotLists<T> {
  readonly milestones: readonly T[];
  readonly others: readonly T[];
  /** Whether the other snapshots start unfolded. */
  readonly othersOpen: boolean;
}

export function splitSnapshots<T extends { readonly kind: string }>(
  list: readonly T[],
): SnapshotLists<T> {
  const milestones = list.filter((s) => s.kind === "manual");
  const others = list.filter((s) => s.kind !== "manual");
  return {
    milestones,
    others,
    othersOpen: milestones.length === 0 || others.length <= FOLDED_AUTO_COUNT,
  };
}

export interface RestoreRun {
  readonly cancelling: boolean;
  readonly progress: { collection: string; processed: number; total: number } | null;
}

export function restoreStatusText(run: RestoreRun): string {
  if (run.cancelling) return "正在取消恢复…";
  if (!run.progress) return "正在准备恢复…";
  const { collection, processed, total } = run.progress;
  return `正在恢复 · ${RESTORE_COLLECTION_LABELS[collection] ?? collection} ${processed}/${total}`;
}

export type RestoreOutcome =
  | { readonly kind: "done"; readonly scope: "workspace" | "page"; readonly refreshError?: string }
  | { readonly kind: "cancelled" }
  | {
      readonly kind: "failed";
      readonly message: string;
      readonly rollback?: "restored" | "failed";
    };

export function restoreOutcomeText(outcome: RestoreOutcome): string {
  switch (outcome.kind) {
    case "done": {
      const text =
        outcome.scope === "workspace"
          ? "已恢复整个工作区 · 恢复前已自动保底"
          : "已恢复当前页 · 恢复前已自动保底";
      return outcome.refreshError !== undefined
        ? `${text} · 刷新失败 · ${outcome.refreshError}`
        : text;
    }
    case "cancelled":
      return "已取消恢复";
    case "failed": {
      const rolled =
        outcome.rollback === "restored"
          ? " · 已回滚到恢复前状态"
          : outcome.rollback === "failed"
            ? " · 回滚失败，可使用恢复前自动备份"
            : "";
      return `恢复失败 · ${outcome.message}${rolled}`;
    }
    default: {
      const never: never = outcome;
      return never;
    }
  }
}

/** Reads a restore's failure into its outcome. */
export function outcomeOfRestoreError(error: unknown, scope: "workspace" | "page"): RestoreOutcome {
  const e = error as { name?: unknown; message?: unknown; rollback?: unknown } | null;
  const name = typeof e?.name === "string" ? e.name : "";
  const message = typeof e?.message === "string" ? e.message : String(error);
  if (name === "AbortError") return { kind: "cancelled" };
  if (name === "SnapshotRestoreRefreshError") return { kind: "done", scope, refreshError: message };
  const rollback = e?.rollback === "restored" || e?.rollback === "failed" ? e.rollback : undefined;
  return { kind: "failed", message, ...(rollback ? { rollback } : {}) };
}

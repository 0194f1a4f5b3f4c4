// The trash's automatic purge: documents stay restorable for 30 days.
export const TRASH_RETENTION_MS = 30 * 86_400_000;
const DAY_MS = 86_400_000;

export interface TrashCountdown {
  readonly days: number;
  readonly expired: boolean;
  readonly urgent: boolean;
  readonly label: string;
}

export function trashCountdown(trashedAt: number, now: number): TrashCountdown {
  const days = Math.max(0, Math.ceil((trashedAt + TRASH_RETENTION_MS - now) / DAY_MS));
  return {
    days,
    expired: now - trashedAt >= TRASH_RETENTION_MS,
    urgent: days <= 3,
    label: days === 0 ? "今日自动永久清理" : `${days} 天后自动永久清理`,
  };
}

/** Top-level documents whose time in the trash is up. */
export function expiredTrash<
  T extends { id: string; trashedAt?: number | null; parentWorkspaceId?: unknown },
>(documents: readonly T[], now: number): T[] {
  return documents.filter(
    (d) =>
      !d.parentWorkspaceId &&
      typeof d.trashedAt === "number" &&
      now - d.trashedAt >= TRASH_RETENTION_MS,
  );
}

// The AI batch notice and its undo, the collaboration policy of the open
// workspace, and account settings changes (which end the old account's notice).
import { revertSyncBatch } from "../../collab/model/shareClient";
import { deepEqual } from "../guards";
import type { SliceContext } from "./context";
import type {
  AccountNoticeActions,
  AccountNoticeData,
  AiBatchUndo,
  CollaborationPolicy,
} from "./accountNoticeTypes";

export const OFFLINE_TEXT = "无法连接同步服务器，请联网后重试";
export const UNDO_FAILED_TEXT = "撤销失败，请稍后重试";

export const INITIAL_ACCOUNT_NOTICE_DATA: AccountNoticeData = { recentAiBatch: null };

export interface AccountNoticeEnv {
  /** Whether the browser reports a connection. */
  readonly online: () => boolean;
  readonly revert: (
    settings: { serverUrl: string; authToken: string; accountId?: string },
    batchId: string,
  ) => Promise<{ reverted: readonly unknown[]; skipped: readonly unknown[] }>;
}

const browserEnv: AccountNoticeEnv = {
  online: () => globalThis.navigator?.onLine !== false,
  revert: (settings, batchId) => revertSyncBatch(settings, batchId, true),
};

function revertedText(reverted: number, skipped: number): string {
  return skipped > 0
    ? `AI 的 ${reverted} 项修改已撤销（${skipped} 项因你随后编辑而跳过）`
    : `已撤销 AI 的 ${reverted} 项编辑`;
}

const POLICY_FIELDS = [
  "protectOwnerLayer",
  "allowForkExport",
  "isSharedWorkspace",
  "workspaceOwnerUserId",
] as const;

export function createAccountNoticeSlice(
  { get, set }: SliceContext,
  env: AccountNoticeEnv = browserEnv,
): AccountNoticeActions {
  return {
    recordAiBatch(batch) {
      const batchId = typeof batch.batchId === "string" ? batch.batchId.trim() : "";
      if (!batchId || !(batch.count > 0)) return;
      const current = get().recentAiBatch;
      if (current?.batchId === batchId) {
        set({
          recentAiBatch: {
            ...current,
            count: current.count + batch.count,
            timestamp: Math.max(current.timestamp, batch.timestamp),
          },
        });
        return;
      }
      set({
        recentAiBatch: {
          batchId,
          count: batch.count,
          timestamp: batch.timestamp,
          ...(batch.documentId ? { documentId: batch.documentId } : {}),
        },
      });
    },

    dismissAiBatch() {
      set({ recentAiBatch: null });
    },

    async undoAiBatch() {
      const notice = get().recentAiBatch;
      if (!notice || notice.undo?.status === "pending" || notice.undo?.status === "success") return;
      const pending: AiBatchUndo = { status: "pending" };
      set({ recentAiBatch: { ...notice, undo: pending } });
      // Stored only while the notice still waits for this very undo.
      const finish = (undo: AiBatchUndo) => {
        const now = get().recentAiBatch;
        if (now?.undo === pending) set({ recentAiBatch: { ...now, undo } });
      };
      const settings = get().workspaceSettings;
      if (!settings.serverUrl || !env.online()) {
        finish({ status: "error", message: OFFLINE_TEXT });
        return;
      }
      try {
        const { reverted, skipped } = await env.revert(settings, notice.batchId);
        finish({ status: "success", message: revertedText(reverted.length, skipped.length) });
      } catch {
        finish({ status: "error", message: UNDO_FAILED_TEXT });
      }
    },

    setCollaborationPolicy(fields) {
      const patch: Partial<Record<(typeof POLICY_FIELDS)[number], unknown>> = {};
      for (const field of POLICY_FIELDS) if (field in fields) patch[field] = fields[field];
      set(patch as Partial<CollaborationPolicy>);
    },

    setWorkspaceSettings(patch) {
      const old = get().workspaceSettings;
      const next: Record<string, unknown> = { ...old, ...patch };
      // Another server or account: the old account's profile and AI notice go.
      const accountChanged =
        next.serverUrl !== old.serverUrl ||
        next.authToken !== old.authToken ||
        next.accountId !== old.accountId;
      if (accountChanged) {
        delete next.accountProfile;
        set({ recentAiBatch: null });
      }
      if (!deepEqual(next, old)) get().applySettingsPatch({ workspaceSettings: next as never });
    },
  };
}

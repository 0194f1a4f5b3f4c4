import { describe, expect, it } from "vitest";
import { shownSyncStatus, stageText, useSyncStatusStore, type SyncProgress } from "./syncStatus";

describe("the shown sync status", () => {
  it.each<[string, SyncProgress | null, string]>([
    ["no run", null, "3 条更改待上传"],
    ["a finished run", { stage: "done" }, "3 条更改待上传"],
    [
      "a running pull",
      { stage: "pull", page: 2, pageOps: 1000 },
      "正在同步 · 拉取第 2 页 · 1000 条",
    ],
  ])("with 3 queued operations and %s", (_name, progress, status) => {
    const running = progress?.stage === "pull";
    expect(
      shownSyncStatus({
        status: running ? "正在同步 · 拉取第 2 页 · 1000 条" : "尚未同步",
        pending: 3,
        progress,
        diagnostic: [],
      }).status,
    ).toBe(status);
  });

  it.each<[SyncProgress, string]>([
    [
      { stage: "push", batchIndex: 1, batchCount: 3, opsProcessed: 50, opsTotal: 120 },
      "推送 1/3 批 · 50/120 条",
    ],
    [{ stage: "pull", page: 2, pageOps: 1000 }, "拉取第 2 页 · 1000 条"],
    [{ stage: "apply" }, "应用第 0 页"],
    [{ stage: "lock" }, "等待其他标签页"],
  ])("stage text of %o", (progress, text) => expect(stageText(progress)).toBe(text));

  it("replaces the elapsed time of a running status at each tick", () => {
    const store = useSyncStatusStore.getState();
    store.setSyncStatus("正在同步 · 推送");
    store.setSyncProgress({ stage: "push" });
    store.tick(3);
    store.tick(4);
    expect(useSyncStatusStore.getState().status).toBe("正在同步 · 推送 · 已耗时 4 秒");
    expect(useSyncStatusStore.getState().progress?.elapsedSeconds).toBe(4);
  });
});

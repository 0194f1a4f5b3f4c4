import { describe, expect, it } from "vitest";
import { withLocalDevice } from "./deviceSync";
import { shownSyncStatus } from "./syncStatus";
import {
  activeTransferItem,
  progressDetails,
  sortTransferItems,
  transferPill,
  type PillInput,
} from "./transferPill";
import type { TransferItem } from "./transferStore";

const NOW = 1_800_000_000_000;

const item = (over: Partial<TransferItem>): TransferItem => ({
  id: over.id ?? "t",
  name: "讲义.pdf",
  direction: "upload",
  channel: "direct",
  status: "active",
  loadedBytes: 512 * 1024,
  totalBytes: 2 * 1024 * 1024,
  speedBps: 0,
  startedAt: NOW - 1000,
  updatedAt: NOW - 500,
  ...over,
});

const base: PillInput = {
  items: [],
  pdfOpenError: null,
  syncEnabled: true,
  online: true,
  status: "尚未同步",
  progress: null,
  documentSyncing: false,
  lastSyncedAt: null,
  justSynced: false,
};

describe("the transfer pill", () => {
  it.each<[string, Partial<PillInput>, { state: string; label: string; [k: string]: unknown }]>([
    [
      "a PDF that failed to open",
      { pdfOpenError: { message: "文件已损坏" }, items: [item({})] },
      { state: "error", label: "PDF 无法打开", title: "文件已损坏" },
    ],
    [
      "an upload under way",
      { items: [item({})] },
      { state: "active", label: "25%", tone: "upload", percent: 25, sizeText: "512 KB / 2 MB" },
    ],
    [
      "a background cache download without a total",
      { items: [item({ direction: "download", backgroundCache: true, totalBytes: 0 })] },
      { state: "active", label: "缓存中 0%", tone: "cache", sizeText: "512 KB" },
    ],
    [
      "an upload before a ranged read",
      {
        items: [
          item({ id: "r", direction: "download", channel: "range", startedAt: NOW }),
          item({ id: "u", name: "图.png", loadedBytes: 1024, totalBytes: 1024 }),
        ],
      },
      { state: "active", label: "100%", tone: "upload", title: "图.png" },
    ],
    [
      "two failed transfers",
      { items: [item({ id: "a", status: "error" }), item({ id: "b", status: "error" })] },
      { state: "error", label: "传输失败", summary: "2 项失败" },
    ],
    [
      "a conflict that blocks pushes",
      { progress: { stage: "done", conflictBlocked: true } },
      { state: "error", label: "同步冲突" },
    ],
    [
      "an expired sign-in",
      { status: "登录已过期，请重新登录" },
      { state: "error", label: "同步异常" },
    ],
    ["an aborted run", { progress: { stage: "aborted" } }, { state: "error", label: "同步异常" }],
    ["offline with sync on", { online: false }, { state: "error", label: "离线" }],
    [
      "offline with sync off",
      { online: false, syncEnabled: false },
      { state: "idle", label: "同步已关闭" },
    ],
    [
      "page 2 of a pull",
      {
        status: "正在同步 · 拉取第 2 页 · 1000 条 · 已耗时 4 秒",
        progress: { stage: "pull", page: 2, pageOps: 1000 },
      },
      { state: "syncing", label: "拉取第 2 页 · 1000 条" },
    ],
    [
      "a running status without progress",
      { status: "正在同步 · 准备中" },
      { state: "syncing", label: "准备中" },
    ],
    ["a document syncing", { documentSyncing: true }, { state: "syncing", label: "同步中" }],
    ["queued changes", { status: "3 条更改待上传" }, { state: "pending", label: "3 条更改待上传" }],
    [
      "just after a run",
      { lastSyncedAt: NOW - 100, justSynced: true },
      { state: "synced", label: "已同步" },
    ],
    [
      "after the short while",
      { lastSyncedAt: NOW - 3000, justSynced: false },
      { state: "idle", label: "云端已最新" },
    ],
    ["before the first sync", {}, { state: "idle", label: "暂无传输" }],
  ])("with %s", (_name, input, expected) => {
    expect(transferPill({ ...base, ...input })).toMatchObject(expected);
  });

  it("reads queued changes as a count while no run is under way", () => {
    const status = shownSyncStatus({
      status: "尚未同步",
      pending: 3,
      progress: null,
      diagnostic: [],
    }).status;
    expect(status).toBe("3 条更改待上传");
    expect(transferPill({ ...base, status })).toMatchObject({ state: "pending", label: status });
  });

  it("gives the last sync's local time as the idle title", () => {
    const at = new Date(2026, 11, 27, 9, 5, 7).getTime();
    expect(transferPill({ ...base, lastSyncedAt: at }).title).toBe(
      `上次同步 ${new Date(at).toLocaleString("zh-CN", { hour12: false })}`,
    );
  });
});

describe("the queue panel's order", () => {
  it("lists open items first, then failed, then done, newest first", () => {
    const sorted = sortTransferItems([
      item({ id: "done-new", status: "done", startedAt: 9 }),
      item({ id: "failed", status: "error", startedAt: 8 }),
      item({ id: "queued-old", status: "queued", startedAt: 1 }),
      item({ id: "active-new", status: "active", startedAt: 5 }),
      item({ id: "done-old", status: "done", startedAt: 2 }),
    ]);
    expect(sorted.map((i) => i.id)).toEqual([
      "active-new",
      "queued-old",
      "failed",
      "done-new",
      "done-old",
    ]);
  });

  it("speaks of a download the user waits for before a background one", () => {
    const sorted = sortTransferItems([
      item({ id: "cache", direction: "download", backgroundCache: true, startedAt: 3 }),
      item({ id: "wanted", direction: "download", startedAt: 2 }),
    ]);
    expect(activeTransferItem(sorted)?.id).toBe("wanted");
  });
});

describe("the progress line", () => {
  it.each([
    [
      {
        stage: "push" as const,
        batchIndex: 2,
        batchCount: 3,
        opsProcessed: 40,
        opsTotal: 90,
        retries: 1,
      },
      true,
      "推送 · 批次 2/3 · 条 40/90 · 重试次数 1",
    ],
    [
      { stage: "pull" as const, page: 2, pageOps: 1000, elapsedSeconds: 7 },
      true,
      "拉取 · 第 2 页 · 1000 条 · 已耗时 7 秒",
    ],
    [
      { stage: "failed" as const, reason: "网络中断", conflictBlocked: true, elapsedSeconds: 7 },
      false,
      "失败 · 网络中断 · 409 冲突 · 已阻断推送",
    ],
  ])("of %o", (progress, running, text) => expect(progressDetails(progress, running)).toBe(text));
});

describe("the device list", () => {
  it("lists this device with its queue before any run, once", () => {
    const facts = {
      deviceId: "0123456789abcdef",
      pendingCount: 3,
      lastSyncedAt: null,
      userAgent: "Mozilla/5.0 (X11; Linux x86_64)",
      now: NOW,
    };
    const [local] = withLocalDevice([], facts);
    expect(local).toMatchObject({
      platform: "Linux",
      isLocal: true,
      pendingCount: 3,
      lastSuccessAt: null,
    });
    expect(withLocalDevice([local!], facts)).toHaveLength(1);
  });
});

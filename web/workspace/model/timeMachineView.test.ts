import { describe, expect, it } from "vitest";
import {
  outcomeOfRestoreError,
  restoreOutcomeText,
  restoreStatusText,
  snapshotAge,
  splitSnapshots,
} from "./timeMachineView";

describe("time machine texts", () => {
  it.each([
    [59_999, "刚刚"],
    [60_000, "1 分钟前"],
    [3_599_999, "59 分钟前"],
    [3_600_000, "1 小时前"],
    [86_400_000 * 3 + 5, "3 天前"],
  ])("an age of %i ms reads %s", (age, text) => {
    expect(snapshotAge(1_000_000_000, 1_000_000_000 + age)).toBe(text);
  });

  it.each([
    [{ cancelling: true, progress: null }, "正在取消恢复…"],
    [{ cancelling: false, progress: null }, "正在准备恢复…"],
    [
      { cancelling: false, progress: { collection: "strokes", processed: 100, total: 250 } },
      "正在恢复 · 笔迹 100/250",
    ],
  ])("a running restore reads %j", (run, text) => {
    expect(restoreStatusText(run)).toBe(text);
  });

  it.each([
    [{ name: "AbortError", rollback: "restored" }, "workspace", "已取消恢复"],
    [
      { name: "SnapshotRestoreError", message: "恢复期间数据发生变化", rollback: "restored" },
      "workspace",
      "恢复失败 · 恢复期间数据发生变化 · 已回滚到恢复前状态",
    ],
    [
      { name: "SnapshotRestoreError", message: "x", rollback: "failed" },
      "page",
      "恢复失败 · x · 回滚失败，可使用恢复前自动备份",
    ],
    [new Error("页面不属于此工作区"), "page", "恢复失败 · 页面不属于此工作区"],
    [
      { name: "SnapshotRestoreRefreshError", message: "网络" },
      "page",
      "已恢复当前页 · 恢复前已自动保底 · 刷新失败 · 网络",
    ],
  ] as const)("a failure %j of a %s restore reads its outcome", (error, scope, text) => {
    expect(restoreOutcomeText(outcomeOfRestoreError(error, scope))).toBe(text);
  });

  it.each([
    [["manual", "auto", "auto", "auto", "auto"], false],
    [["manual", "auto", "auto", "auto"], true],
    [["auto", "auto", "auto", "auto", "safety"], true],
  ])("with kinds %j the other snapshots start open: %s", (kinds, open) => {
    expect(splitSnapshots(kinds.map((kind) => ({ kind }))).othersOpen).toBe(open);
  });
});

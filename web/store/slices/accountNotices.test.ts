import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createSyncClient } from "../../sync/model/client";
import { startStandInServer, type StandInServer } from "../../sync/model/testSupport/standInServer";
import { freshStore } from "../testSupport";
import { useVelStore } from "../useVelStore";

const store = () => useVelStore.getState();

let server: StandInServer;

beforeAll(async () => {
  server = await startStandInServer("tok");
}, 30_000);

afterAll(() => {
  server.stop();
});

beforeEach(async () => {
  await freshStore([]);
  store().applySettingsPatch({
    workspaceSettings: { ...store().workspaceSettings, serverUrl: server.url, authToken: "tok" },
  });
});

const requests = async (): Promise<{ method: string; path: string }[]> =>
  (await fetch(`${server.url}/__control/log`, {
    headers: { "X-Control-Token": server.controlToken },
  }).then((r) => r.json())) as { method: string; path: string }[];

let opCount = 0;
const op = (entityId: string, value: unknown, batchId?: string) => ({
  opId: `op-${++opCount}`,
  documentId: "ws-1",
  collection: "notes",
  entityId,
  timestamp: opCount,
  action: "put",
  value,
  ...(batchId ? { batchId } : {}),
});

describe("the AI batch notice", () => {
  it("adds up one batch, replaces it with another and ignores blank or empty ones", () => {
    const cases: [
      batch: Parameters<ReturnType<typeof store>["recordAiBatch"]>[0],
      count: number,
    ][] = [
      [{ batchId: "b1", count: 2, timestamp: 10 }, 2],
      [{ batchId: "  ", count: 5, timestamp: 11 }, 2],
      [{ batchId: "b1", count: 0, timestamp: 12 }, 2],
      [{ batchId: "b1", count: 3, timestamp: 5 }, 5],
    ];
    for (const [batch, count] of cases) {
      store().recordAiBatch(batch);
      expect(store().recentAiBatch?.count, JSON.stringify(batch)).toBe(count);
    }
    expect(store().recentAiBatch?.timestamp).toBe(10);
    store().recordAiBatch({ batchId: "b2", count: 1, timestamp: 20, documentId: "d" });
    expect(store().recentAiBatch).toEqual({
      batchId: "b2",
      count: 1,
      timestamp: 20,
      documentId: "d",
    });
    store().dismissAiBatch();
    expect(store().recentAiBatch).toBeNull();
  });

  describe("undone on the server", () => {
    afterEach(() => {
      vi.unstubAllGlobals();
    });

    it("sends nothing while offline or without a server", async () => {
      await fetch(`${server.url}/__control/log`, {
        method: "DELETE",
        headers: { "X-Control-Token": server.controlToken },
      });
      vi.stubGlobal("navigator", { onLine: false });
      store().recordAiBatch({ batchId: "b-off", count: 1, timestamp: 1 });
      await store().undoAiBatch();
      expect(store().recentAiBatch?.undo).toEqual({
        status: "error",
        message: "无法连接同步服务器，请联网后重试",
      });
      vi.stubGlobal("navigator", { onLine: true });
      store().setWorkspaceSettings({ serverUrl: "" });
      store().recordAiBatch({ batchId: "b-off", count: 1, timestamp: 1 });
      await store().undoAiBatch();
      expect(store().recentAiBatch?.undo?.message).toBe("无法连接同步服务器，请联网后重试");
      expect((await requests()).filter((r) => r.path.includes("/batches/"))).toEqual([]);
    });

    it("reverts the batch, skipping what the user edited since, and says so", async () => {
      const client = createSyncClient({ serverUrl: server.url, authToken: "tok" });
      await client.pushOperations([
        op("n1", { text: "mine" }),
        op("n1", { text: "ai" }, "b-skip"),
        op("n2", { text: "ai" }, "b-skip"),
        op("n2", { text: "edited after" }),
      ] as never);
      const before = (await client.pullOperations(0)).cursor;
      store().recordAiBatch({ batchId: "b-skip", count: 2, timestamp: 1 });
      const undo = store().undoAiBatch();
      expect(store().recentAiBatch?.undo).toEqual({ status: "pending" });
      await undo;
      expect(store().recentAiBatch?.undo).toEqual({
        status: "success",
        message: "AI 的 1 项修改已撤销（1 项因你随后编辑而跳过）",
      });
      // The server wrote n1 back to the user's text and left n2 alone.
      const after = (await client.pullOperations(before)).operations;
      expect(after.map((o) => [o.entityId, o.value])).toEqual([["n1", { text: "mine" }]]);
      // A second undo of a succeeded batch sends nothing more.
      await store().undoAiBatch();
      expect((await client.pullOperations(before)).operations).toHaveLength(1);
    });

    it("reports a plain count without skips, and a failure as a failure", async () => {
      const client = createSyncClient({ serverUrl: server.url, authToken: "tok" });
      await client.pushOperations([
        op("n3", { t: 1 }, "b-all"),
        op("n4", { t: 2 }, "b-all"),
      ] as never);
      store().recordAiBatch({ batchId: "b-all", count: 2, timestamp: 1 });
      await store().undoAiBatch();
      expect(store().recentAiBatch?.undo?.message).toBe("已撤销 AI 的 2 项编辑");
      store().recordAiBatch({ batchId: "b-unknown", count: 1, timestamp: 1 });
      await store().undoAiBatch();
      expect(store().recentAiBatch?.undo).toEqual({
        status: "error",
        message: "撤销失败，请稍后重试",
      });
    });

    it("drops the result of an undo whose notice was dismissed meanwhile", async () => {
      store().recordAiBatch({ batchId: "b-all", count: 2, timestamp: 1 });
      const undo = store().undoAiBatch();
      store().dismissAiBatch();
      await undo;
      expect(store().recentAiBatch).toBeNull();
    });
  });
});

describe("account settings and the collaboration policy", () => {
  it("ends the old account's notice and profile only when the account changes", () => {
    const cases: [patch: Record<string, unknown>, kept: boolean][] = [
      [{ defaultSyncMode: "manual" }, true],
      [{ authToken: "other" }, false],
      [{ serverUrl: "http://127.0.0.1:1" }, false],
      [{ accountId: "acct-2" }, false],
    ];
    for (const [patch, kept] of cases) {
      store().applySettingsPatch({
        workspaceSettings: { ...store().workspaceSettings, accountProfile: { name: "甲" } },
      });
      store().recordAiBatch({ batchId: "b", count: 1, timestamp: 1 });
      store().setWorkspaceSettings(patch);
      const settings = store().workspaceSettings;
      for (const [key, value] of Object.entries(patch)) expect(settings[key]).toEqual(value);
      expect(store().recentAiBatch !== null, JSON.stringify(patch)).toBe(kept);
      expect("accountProfile" in settings, JSON.stringify(patch)).toBe(kept);
    }
  });

  it("sets only the policy fields it is given", () => {
    store().setCollaborationPolicy({ isSharedWorkspace: true, workspaceOwnerUserId: "u1" });
    store().setCollaborationPolicy({ protectOwnerLayer: true });
    const { protectOwnerLayer, allowForkExport, isSharedWorkspace, workspaceOwnerUserId } = store();
    expect({ protectOwnerLayer, allowForkExport, isSharedWorkspace, workspaceOwnerUserId }).toEqual(
      {
        protectOwnerLayer: true,
        allowForkExport: true,
        isSharedWorkspace: true,
        workspaceOwnerUserId: "u1",
      },
    );
  });
});

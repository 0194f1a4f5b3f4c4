import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useCollabStore } from "../collab/model/useCollabStore";
import { newDocumentRecord } from "../store/libraryRecords";
import { WORKSPACE_SESSION_KEY } from "../store/slices/library";
import { freshStore, type Counted } from "../store/testSupport";
import { INITIAL_VEL_DATA, useVelStore } from "../store/useVelStore";
import { NO_ACCESS, NOT_DOWNLOADED, RouteController } from "./routeController";

const store = () => useVelStore.getState();

const record = (id: string, extra: Record<string, unknown> = {}) => ({
  ...newDocumentRecord({
    kind: "board",
    title: `工作区 ${id}`,
    now: 1000,
    settings: { defaultSyncMode: "local", authToken: "", accountId: "" },
    mainDatabase: true,
  }),
  id,
  ...extra,
});

/** A window whose address and history entries the test can read. */
function fakeWindow(pathname: string) {
  const entries: string[] = [];
  const win = {
    location: { pathname },
    history: {
      pushState: (_: unknown, __: string, path: string) => {
        entries.push(`push ${path}`);
        win.location.pathname = path;
      },
      replaceState: (_: unknown, __: string, path: string) => {
        entries.push(`replace ${path}`);
        win.location.pathname = path;
      },
    },
    addEventListener: () => {},
    removeEventListener: () => {},
  };
  return { win, entries };
}

async function startAt(path: string, leaveGuestRoom?: () => Promise<void>) {
  const { win, entries } = fakeWindow(path);
  const controller = new RouteController(path, {
    window: win,
    origin: "https://app.test",
    ...(leaveGuestRoom ? { leaveGuestRoom } : {}),
  });
  const stop = controller.start();
  await store().initLibrary();
  return { controller, entries, win, stop };
}

let counted: Counted;
beforeEach(async () => {
  counted = await freshStore();
  await counted.db.documents.bulkPut([
    record("w1"),
    record("w2"),
    record("child", { parentWorkspaceId: "w2" }),
    record("gone", { trashedAt: 5 }),
  ]);
  await counted.db.kv.put({
    key: WORKSPACE_SESSION_KEY,
    value: { openTabIds: ["w1"], activeTabId: "w1", recentIds: ["w1"] },
  });
  useVelStore.setState({ ...INITIAL_VEL_DATA, documents: [] });
});

describe("start-up restore", () => {
  it.each([
    { path: "/", behaviour: "restore_last", active: "w1", entries: ["replace /w/w1"] },
    { path: "/", behaviour: "always_bookshelf", active: null, entries: [] },
    { path: "/recent", behaviour: "restore_last", active: null, entries: [] },
    { path: "/w/w2", behaviour: "restore_last", active: "w2", entries: [] },
  ])("at $path with $behaviour opens $active", async ({ path, behaviour, active, entries }) => {
    const started = await startAt(path);
    useVelStore.setState({
      workspaceSettings: { ...store().workspaceSettings, startupBehavior: behaviour },
    });
    await started.controller.restoreAtStart();
    expect(store().activeTabId).toBe(active);
    expect(started.entries).toEqual(entries);
    started.stop();
  });

  it("after the restore the address follows the active tab", async () => {
    const { controller, entries, stop } = await startAt("/");
    await controller.restoreAtStart();
    store().openTab("w2");
    store().goToLibrary();
    expect(entries).toEqual(["replace /w/w1", "push /w/w2", "push /"]);
    stop();
  });

  it("a deep link before the restore wins, and the address still follows tabs afterwards", async () => {
    const { controller, entries, stop } = await startAt("/");
    const linked = controller.join({ kind: "workspace", workspaceId: "child" });
    await controller.restoreAtStart();
    await linked;
    // The child's parent workspace opens; the restore does not take it back to w1.
    expect(store().activeTabId).toBe("w2");
    store().openTab("w1");
    expect(entries).toEqual(["push /w/child", "push /w/w1"]);
    stop();
  });
});

describe("workspace links", () => {
  it.each([
    { id: "missing", issue: NOT_DOWNLOADED },
    { id: "gone", issue: NOT_DOWNLOADED },
  ])("$id without sync reports its issue and leaves history alone", async ({ id, issue }) => {
    const { controller, entries, stop } = await startAt("/recent");
    await controller.restoreAtStart();
    await controller.join({ kind: "workspace", workspaceId: id });
    expect(controller.snapshot().issue).toBe(issue);
    expect(entries).toEqual([]);
    stop();
  });

  it("a link to another server than the configured one is refused", async () => {
    const { controller, stop } = await startAt("/recent");
    await controller.join({
      kind: "workspace",
      workspaceId: "w2",
      serverUrl: "https://elsewhere.test",
    });
    expect(controller.snapshot().issue).not.toBe("");
    expect(controller.snapshot().issue).not.toBe(NO_ACCESS);
    expect(store().activeTabId).toBe("w1");
    expect(controller.isOtherServer("https://elsewhere.test")).toBe(true);
    expect(controller.isOtherServer("https://app.test/")).toBe(false);
    stop();
  });
});

describe("shared rooms", () => {
  it("switching away from a shown room waits until the guest room is left", async () => {
    let left: () => void = () => {};
    const leaving = vi.fn(() => new Promise<void>((resolve) => (left = resolve)));
    const { controller, entries, stop } = await startAt("/recent", leaving);
    await controller.restoreAtStart();
    await controller.join({ kind: "share", token: "tok" });
    expect(controller.snapshot().activeShare?.token).toBe("tok");
    expect(leaving).not.toHaveBeenCalled();

    const away = controller.navigate({ kind: "workspace", workspaceId: "w2" });
    await vi.waitFor(() => expect(leaving).toHaveBeenCalledTimes(1));
    expect(controller.snapshot()).toMatchObject({ switching: true, activeShare: null });
    await new Promise((resolve) => setTimeout(resolve, 20));
    // Nothing of the user's own side happens while the room's store is still in place.
    expect(store().activeTabId).not.toBe("w2");
    expect(entries).toEqual(["push /s/tok"]);

    left();
    await away;
    expect(store().activeTabId).toBe("w2");
    expect(entries).toEqual(["push /s/tok", "push /w/w2"]);
    expect(controller.snapshot().switching).toBe(false);
    stop();
  });

  it("does not follow the store's tabs while a guest room holds the store", async () => {
    const { controller, entries, stop } = await startAt("/recent");
    await controller.restoreAtStart();
    useCollabStore.setState({ mode: "guest" });
    store().openTab("w2");
    expect(entries).toEqual([]);
    expect(controller.snapshot().localTabs.map((t) => t.id)).not.toContain("w2");
    useCollabStore.setState({ mode: "idle" });
    stop();
  });
});

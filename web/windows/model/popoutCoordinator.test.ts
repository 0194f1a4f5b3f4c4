import { describe, expect, it, vi } from "vitest";
import type { BusMessage } from "../../platform/busMessages";
import type { LinkAnchor } from "../../workspace/model/spatialLinks";
import type { DockTab, WorkspaceConfig } from "../../workspace/model/types";
import { popoutShowsAnchor } from "./popoutAnchors";
import { createPopouts, type PopoutStorePort } from "./popoutCoordinator";
import { createPopoutList, POPOUT_LIST_KEY } from "./popoutList";
import { browserPopoutWindows, type PopoutWindows, type PopupHost } from "./popoutWindows";

const tab: DockTab = { id: "t 1/x", kind: "canvas", canvasId: "c1", title: "草稿" };

function memoryStorage(): Storage {
  const data = new Map<string, string>();
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => void data.set(k, String(v)),
  };
}

function setup(open: PopoutWindows["open"] = async () => true) {
  const sent: BusMessage[] = [];
  const listeners = new Set<(m: BusMessage) => void>();
  const bus = {
    publish: (m: BusMessage) => void sent.push(m),
    subscribe: (l: (m: BusMessage) => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  const deliver = (m: BusMessage) => {
    for (const l of [...listeners]) l(m);
  };
  const gone = new Set<(winId: string) => void>();
  const windows: PopoutWindows = {
    open: vi.fn(open),
    focus: vi.fn(async () => true),
    focusMain: vi.fn(),
    closeCurrent: vi.fn(async () => undefined),
    onCloseRequested: () => () => {},
    onWindowGone: (h) => {
      gone.add(h);
      return () => gone.delete(h);
    },
    forget: vi.fn(),
  };
  const calls: string[] = [];
  const released: string[] = [];
  let interceptor: ((ws: string, t: DockTab) => boolean) | null = null;
  const port: PopoutStorePort = {
    hasWorkspace: (id) => id === "ws",
    groupsOf: (id) =>
      id === "ws"
        ? {
            groups: [
              { id: "g1", label: "组 1" },
              { id: "g2", label: "组 2" },
            ],
            activeGroupId: "g1",
          }
        : null,
    closeTab: vi.fn(async (_ws, t) => void calls.push(`close ${t.id}`)),
    restoreTab: vi.fn(
      async (_ws, t, preferred, fallback) =>
        void calls.push(`restore ${t.id} ${preferred ?? "-"} ${fallback}`),
    ),
    replayCheckpoint: vi.fn(async (winId) => void calls.push(`replay ${winId}`)),
    pinWorkspace: (id) => {
      calls.push(`pin ${id}`);
      return () => released.push(id);
    },
    setOpenInterceptor: (check) => {
      interceptor = check;
    },
    subscribeDocuments: () => () => {},
    reportError: vi.fn(),
  };
  const storage = memoryStorage();
  const list = createPopoutList(storage);
  const timers: (() => void)[] = [];
  const popouts = createPopouts({
    bus,
    list,
    windows,
    store: port,
    setTimeout: (run) => timers.push(run),
  });
  const stop = popouts.start();
  const fire = (winId: string) => {
    for (const h of [...gone]) h(winId);
  };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    sent,
    deliver,
    windows,
    port,
    calls,
    released,
    list,
    storage,
    popouts,
    stop,
    fire,
    timers,
    settle,
    intercept: (t: DockTab) => interceptor?.("ws", t) ?? false,
  };
}

describe("opening a pop-out", () => {
  it("opens once, drops the tab from the dock and tells the other windows", async () => {
    const s = setup();
    await expect(s.popouts.openPopout("ws", "工作区", "g1", tab, "草稿")).resolves.toBe(true);
    const [entry] = s.list.read();
    expect(entry).toMatchObject({ workspaceId: "ws", tab, sourceGroupId: "g1" });
    expect(entry!.winId).toMatch(/^popout-t-1-x-[A-Za-z0-9-]{12}$/);
    expect(s.windows.open).toHaveBeenCalledWith(
      expect.objectContaining({ winId: entry!.winId, tabId: tab.id, workspaceTitle: "工作区" }),
      "草稿",
    );
    expect(s.calls).toEqual(["pin ws", "close t 1/x"]);
    expect(s.sent).toEqual([
      { type: "tab-popped-out", workspaceId: "ws", tab, sourceGroupId: "g1", winId: entry!.winId },
    ]);
    expect(JSON.parse(s.storage.getItem(POPOUT_LIST_KEY)!)).toEqual([entry]);

    // The same tab again, or the same canvas under another tab id: its window comes forward.
    await s.popouts.openPopout("ws", "工作区", "g1", { ...tab, id: "other" }, "草稿");
    expect(s.windows.open).toHaveBeenCalledTimes(1);
    expect(s.windows.focus).toHaveBeenCalledWith(entry!.winId);
    // Opening that canvas again in the main dock goes to its window instead.
    expect(s.intercept({ id: "n", kind: "canvas", canvasId: "c1" })).toBe(true);
    expect(s.intercept({ id: "n", kind: "canvas", canvasId: "c2" })).toBe(false);
  });

  it("a tab whose window has gone comes back and goes out in a new window", async () => {
    const s = setup();
    await s.popouts.openPopout("ws", "", "g1", tab);
    const gone = s.list.read()[0]!.winId;
    vi.mocked(s.windows.focus).mockResolvedValueOnce(false);
    s.calls.length = 0;
    await expect(s.popouts.openPopout("ws", "", "g1", tab)).resolves.toBe(true);
    expect(s.calls).toEqual([`replay ${gone}`, "restore t 1/x - g1", "pin ws", "close t 1/x"]);
    expect(s.windows.open).toHaveBeenCalledTimes(2);
    expect(s.list.read()).toHaveLength(1);
    expect(s.list.read()[0]!.winId).not.toBe(gone);
  });

  it("shares one pending open between repeated requests", async () => {
    let finish!: (v: boolean) => void;
    const s = setup(() => new Promise((resolve) => (finish = resolve)));
    const first = s.popouts.openPopout("ws", "", "g1", tab);
    const second = s.popouts.openPopout("ws", "", "g1", tab);
    finish(true);
    await expect(Promise.all([first, second])).resolves.toEqual([true, true]);
    expect(s.windows.open).toHaveBeenCalledTimes(1);
  });

  it("leaves the tab in the dock when the popup is blocked, and recalls a failed window", async () => {
    const blocked = setup(async () => false);
    await expect(blocked.popouts.openPopout("ws", "", "g1", tab)).resolves.toBe(false);
    expect(blocked.list.read()).toEqual([]);
    expect(blocked.port.closeTab).not.toHaveBeenCalled();
    expect(blocked.sent).toEqual([]);

    const failed = setup(async () => {
      throw new Error("a window labelled popout-x already exists");
    });
    await expect(failed.popouts.openPopout("ws", "", "g1", tab)).rejects.toThrow("already exists");
    expect(failed.list.read()).toEqual([]);
    expect(failed.sent).toEqual([
      { type: "recall-popout", workspaceId: "ws", winId: expect.stringMatching(/^popout-/) },
    ]);
  });
});

describe("taking a tab back", () => {
  async function opened() {
    const s = setup();
    await s.popouts.openPopout("ws", "", "g1", tab);
    const winId = s.list.read()[0]!.winId;
    s.calls.length = 0;
    s.sent.length = 0;
    return { ...s, winId };
  }

  it.each([
    ["merged into the second group", "tab-merge-back", "g2", `restore t 1/x g2 g1`],
    ["merged back where it came from", "tab-merge-back", null, `restore t 1/x - g1`],
    ["closed", "popout-closed", undefined, `restore t 1/x - g1`],
  ])("%s: strokes replayed, then the tab restored", async (_name, type, target, restored) => {
    const s = await opened();
    const moved = { ...tab, title: "改过的" };
    const message = {
      type,
      workspaceId: "ws",
      winId: s.winId,
      tab: moved,
      sourceGroupId: "g1",
      ...(target !== undefined ? { targetGroupId: target } : {}),
    } as BusMessage;
    s.deliver(message);
    s.deliver(message);
    await s.settle();
    expect(s.calls).toEqual([`replay ${s.winId}`, restored]);
    expect(s.port.restoreTab).toHaveBeenCalledWith("ws", moved, target ?? undefined, "g1");
    expect(s.list.read()).toEqual([]);
    expect(s.released).toEqual(["ws"]);
  });

  it("a window that went without a word returns its tab once, after its own message had its chance", async () => {
    const s = await opened();
    s.fire(s.winId);
    expect(s.calls).toEqual([]);
    s.timers.forEach((run) => run());
    await s.settle();
    expect(s.calls).toEqual([`replay ${s.winId}`, "restore t 1/x - g1"]);
    expect(s.list.read()).toEqual([]);

    // A merge that was announced and then the window's end: nothing happens twice.
    const t = await opened();
    t.deliver({
      type: "tab-merge-back",
      workspaceId: "ws",
      winId: t.winId,
      tab,
      sourceGroupId: "g1",
      targetGroupId: "g2",
    });
    t.fire(t.winId);
    await t.settle();
    t.timers.forEach((run) => run());
    await t.settle();
    expect(t.calls).toEqual([`replay ${t.winId}`, "restore t 1/x g2 g1"]);
  });

  it("a failed restore keeps the entry and says why", async () => {
    const s = await opened();
    vi.mocked(s.port.restoreTab).mockRejectedValueOnce(new Error("disk full"));
    s.deliver({
      type: "popout-closed",
      workspaceId: "ws",
      winId: s.winId,
      tab,
      sourceGroupId: "g1",
    });
    await s.settle();
    expect(s.port.reportError).toHaveBeenCalledWith("disk full");
    expect(s.list.read()).toHaveLength(1);
  });
});

describe("messages of pop-outs", () => {
  it("a reloaded pop-out's announcement drops its tab again; a known one is ignored", async () => {
    const s = setup();
    const message = {
      type: "tab-popped-out",
      workspaceId: "ws",
      winId: "popout-r",
      tab,
      sourceGroupId: "g1",
    } as const;
    s.deliver(message);
    await s.settle();
    expect(s.calls).toEqual(["close t 1/x", "pin ws"]);
    expect(s.list.byWindow("popout-r")).toMatchObject({ tab, sourceGroupId: "g1" });
    s.deliver(message);
    await s.settle();
    expect(s.calls).toEqual(["close t 1/x", "pin ws"]);
  });

  it("answers the asking window with the groups of the dock", () => {
    const s = setup();
    s.deliver({ type: "request-main-groups", workspaceId: "ws", winId: "popout-a" });
    s.deliver({ type: "request-main-groups", workspaceId: "gone", winId: "popout-a" });
    expect(s.sent).toEqual([
      {
        type: "main-groups-snapshot",
        workspaceId: "ws",
        targetWinId: "popout-a",
        groups: [
          { id: "g1", label: "组 1" },
          { id: "g2", label: "组 2" },
        ],
        activeGroupId: "g1",
      },
    ]);
  });

  it("keeps a companion tab's pin in its entry", async () => {
    const s = setup();
    const notes: DockTab = { id: "n1", kind: "companion-notes", docId: "d", followMode: "follow" };
    await s.popouts.openPopout("ws", "", "g1", notes);
    s.deliver({
      type: "companion-pin-sync",
      workspaceId: "ws",
      tabId: "n1",
      followMode: "pinned",
      pinnedPage: 4,
    });
    expect(s.list.read()[0]!.tab).toEqual({
      ...notes,
      scope: "page",
      followMode: "pinned",
      pinnedPage: 4,
    });
    s.deliver({
      type: "companion-pin-sync",
      workspaceId: "ws",
      tabId: "n1",
      followMode: "follow",
      pinnedPage: null,
    });
    expect(s.list.read()[0]!.tab).toEqual({ ...notes, scope: "page", followMode: "follow" });
  });

  it("stopping releases the pins and the open interceptor", async () => {
    const s = setup();
    await s.popouts.openPopout("ws", "", "g1", tab);
    s.stop();
    expect(s.released).toEqual(["ws"]);
    expect(s.intercept(tab)).toBe(false);
  });
});

describe("the popped-out list", () => {
  it("reads what it can from session storage", () => {
    const storage = memoryStorage();
    const good = { workspaceId: "ws", tab, sourceGroupId: "g", winId: "popout-a" };
    storage.setItem(
      POPOUT_LIST_KEY,
      JSON.stringify([good, { ...good, winId: "" }, { ...good, tab: { kind: "pdf" } }, 3]),
    );
    expect(createPopoutList(storage).read()).toEqual([good]);
    storage.setItem(POPOUT_LIST_KEY, "{broken");
    expect(createPopoutList(storage).read()).toEqual([]);
  });
});

describe("browser popups", () => {
  function host(popup: { closed: boolean; focus: () => void } | null) {
    const intervals: (() => void)[] = [];
    const h: PopupHost = {
      open: vi.fn(() => popup as unknown as Window),
      opener: null,
      close: vi.fn(),
      location: { pathname: "/index.html" },
      setInterval: (run) => intervals.push(run),
      clearInterval: () => {},
      setTimeout: () => 0,
    };
    return { h, tick: () => intervals.forEach((run) => run()) };
  }
  const address = { workspaceId: "ws", tabId: "t", winId: "popout-w" };

  it("opens a named popup once and reports it when found closed", async () => {
    const popup = { closed: false, focus: vi.fn() };
    const { h, tick } = host(popup);
    const windows = browserPopoutWindows(h);
    const gone = vi.fn();
    windows.onWindowGone(gone);
    await expect(windows.open(address, "t")).resolves.toBe(true);
    expect(h.open).toHaveBeenCalledWith(
      expect.stringMatching(/^\/index\.html\?popout=1&workspaceId=ws&tabId=t&winId=popout-w/),
      "popout-w",
      "popup=yes,width=1160,height=820,resizable=yes,scrollbars=yes",
    );
    await windows.open(address, "t");
    expect(h.open).toHaveBeenCalledTimes(1);
    tick();
    expect(gone).not.toHaveBeenCalled();
    popup.closed = true;
    tick();
    tick();
    expect(gone.mock.calls).toEqual([["popout-w"]]);
    await expect(windows.focus("popout-w")).resolves.toBe(false);
  });

  it("a blocked popup answers false", async () => {
    const { h } = host(null);
    await expect(browserPopoutWindows(h).open(address, "t")).resolves.toBe(false);
  });
});

describe("links into popped-out tabs", () => {
  const config = {
    resources: [
      { id: "c1", kind: "canvas", label: "草稿", targetId: "workspace-canvas:ws:c1" },
      { id: "v1", kind: "video", label: "视频" },
    ],
  } as unknown as WorkspaceConfig;
  const pdfTab: DockTab = { id: "p", kind: "pdf", docId: "d1" };
  const videoTab: DockTab = { id: "v", kind: "video", resourceId: "v1" };
  const anchor = (kind: string, targetId: string, docId = "d1", resourceId?: string) =>
    ({ kind, targetId, docId, ...(resourceId ? { resourceId } : {}) }) as LinkAnchor;

  it.each<[string, DockTab, LinkAnchor, boolean]>([
    ["a page of its document", pdfTab, anchor("pdf-region", "pdf-page:d1:3"), true],
    ["the document itself", pdfTab, anchor("document", "doc:d1"), true],
    ["a page of another document", pdfTab, anchor("pdf-region", "pdf-page:d2:3", "d2"), false],
    ["its canvas", tab, anchor("canvas-selection", "workspace-canvas:ws:c1", "ws"), true],
    ["another canvas", tab, anchor("canvas-selection", "workspace-canvas:ws:c2", "ws"), false],
    ["a time in its video", videoTab, anchor("media", "doc:x", "x", "v1"), true],
    ["a time in another video", videoTab, anchor("media", "doc:x", "x", "v2"), false],
  ])("%s", (_name, shown, target, expected) => {
    expect(popoutShowsAnchor(shown, target, config, [])).toBe(expected);
  });

  it("goes to the first pop-out that shows it, and brings that window forward", async () => {
    const s = setup();
    await s.popouts.openPopout("ws", "", "g1", pdfTab);
    const winId = s.list.read()[0]!.winId;
    s.sent.length = 0;
    const target = anchor("pdf-region", "pdf-page:d1:3");
    expect(s.popouts.forwardNavigationToPopout("ws", target, config, [])).toBe(true);
    expect(s.sent).toEqual([
      { type: "spatial-link-navigate", workspaceId: "ws", target, targetWinId: winId },
    ]);
    expect(s.windows.focus).toHaveBeenCalledWith(winId);
    const elsewhere = anchor("pdf-region", "pdf-page:d2:1", "d2");
    expect(s.popouts.forwardNavigationToPopout("ws", elsewhere, config, [])).toBe(false);
    expect(s.popouts.forwardNavigationToPopout("other", target, config, [])).toBe(false);
  });
});

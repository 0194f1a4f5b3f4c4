import { afterEach, describe, expect, it } from "vitest";
import type { BusMessage } from "./busMessages";
import {
  BUS_STORAGE_KEY,
  createMultiWindowBus,
  type BusWindow,
  type MultiWindowBus,
} from "./multiWindowBus";

type StorageListener = (event: StorageEvent) => void;

/** Windows of one origin: one shared localStorage whose writes reach the other windows. */
function origin() {
  const data = new Map<string, string>();
  const windows: { listeners: Set<StorageListener> }[] = [];
  function openWindow(options: { channel?: boolean } = {}): BusWindow & { store: Storage } {
    const self = { listeners: new Set<StorageListener>() };
    windows.push(self);
    const store = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => {
        data.set(k, v);
        for (const w of windows) {
          if (w === self) continue;
          for (const l of w.listeners) l({ key: k, newValue: v } as StorageEvent);
        }
      },
      removeItem: (k: string) => void data.delete(k),
      clear: () => data.clear(),
      key: () => null,
      length: 0,
    } as Storage;
    return {
      BroadcastChannel: options.channel === false ? undefined : globalThis.BroadcastChannel,
      localStorage: store,
      store,
      addEventListener: (_t, l) => self.listeners.add(l),
      removeEventListener: (_t, l) => self.listeners.delete(l),
    };
  }
  return {
    openWindow,
    deliverRaw: (w: number, value: string) =>
      windows[w]!.listeners.forEach((l) =>
        l({ key: BUS_STORAGE_KEY, newValue: value } as StorageEvent),
      ),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 30));
const msg = (workspaceId = "ws1"): BusMessage => ({ type: "spatial-links-updated", workspaceId });

const stops: (() => void)[] = [];
afterEach(() => {
  while (stops.length) stops.pop()!();
});

function listen(bus: MultiWindowBus): BusMessage[] {
  const got: BusMessage[] = [];
  stops.push(bus.subscribe((m) => got.push(m)));
  return got;
}

describe("MultiWindowBus", () => {
  it("delivers a message sent on both transports once, and never to its sender", async () => {
    const o = origin();
    const a = createMultiWindowBus(o.openWindow());
    const b = createMultiWindowBus(o.openWindow());
    const gotA = listen(a);
    const gotB = listen(b);
    a.publish(msg());
    await settle();
    expect(gotB).toEqual([msg()]);
    expect(gotA).toEqual([]);
  });

  it("still delivers through storage where no channel exists", async () => {
    const o = origin();
    const a = createMultiWindowBus(o.openWindow({ channel: false }));
    const b = createMultiWindowBus(o.openWindow({ channel: false }));
    const got = listen(b);
    a.publish(msg("w2"));
    expect(got).toEqual([msg("w2")]);
  });

  it("remembers 1,024 ids: the 1,025th evicts the first", () => {
    const o = origin();
    const w = o.openWindow({ channel: false });
    const bus = createMultiWindowBus(w);
    const got = listen(bus);
    const envelope = (n: number) =>
      JSON.stringify({ senderId: "other", id: `other:${n}`, message: msg(`w${n}`) });
    o.deliverRaw(0, envelope(1));
    o.deliverRaw(0, envelope(1));
    expect(got).toHaveLength(1);
    for (let n = 2; n <= 1024; n++) o.deliverRaw(0, envelope(n));
    o.deliverRaw(0, envelope(1));
    expect(got).toHaveLength(1024);
    o.deliverRaw(0, envelope(1025));
    o.deliverRaw(0, envelope(1));
    expect(got).toHaveLength(1026);
    expect(got.at(-1)).toEqual(msg("w1"));
  });

  it.each([
    ["an unknown type", { type: "reload-everything", workspaceId: "w" }],
    ["no workspaceId", { type: "spatial-links-updated" }],
    [
      "a target update without docId",
      { type: "vel-target-updated", workspaceId: "w", targetId: "board:a", updatedAt: 1 },
    ],
    [
      "a clip with a page of 0",
      {
        type: "pdf-clip-created",
        workspaceId: "w",
        targetId: "t",
        sourceDocId: "d",
        pageNumber: 0,
        clipId: "c",
      },
    ],
    [
      "groups that are not a list",
      { type: "main-groups-snapshot", workspaceId: "w", groups: "x", activeGroupId: null },
    ],
    [
      "a merge back to a group that is not a name",
      {
        type: "tab-merge-back",
        workspaceId: "w",
        winId: "p",
        tab: {},
        sourceGroupId: "g",
        targetGroupId: 3,
      },
    ],
    [
      "a pop-out close without a tab",
      { type: "popout-closed", workspaceId: "w", winId: "p", sourceGroupId: "g" },
    ],
    [
      "a page answer addressed to a window that is not a name",
      {
        type: "pdf-page-sync",
        workspaceId: "w",
        docId: "d",
        pageNumber: 3,
        sourceTabId: "t",
        targetWinId: 7,
      },
    ],
  ])("drops %s", (_name, message) => {
    const o = origin();
    const bus = createMultiWindowBus(o.openWindow({ channel: false }));
    const got = listen(bus);
    o.deliverRaw(0, JSON.stringify({ senderId: "x", id: "x:1", message }));
    o.deliverRaw(0, "{not json");
    expect(got).toEqual([]);
  });

  it.each([
    [
      "a merge back to the group the tab came from",
      {
        type: "tab-merge-back",
        workspaceId: "w",
        winId: "popout-1",
        tab: { id: "t" },
        sourceGroupId: "g",
        targetGroupId: null,
      },
    ],
    [
      "a link for the main window that names no window",
      { type: "spatial-link-navigate", workspaceId: "w", target: { targetId: "board:a" } },
    ],
    [
      "a page answer addressed to one window",
      {
        type: "pdf-page-sync",
        workspaceId: "w",
        docId: "d",
        pageNumber: 3,
        sourceTabId: "t",
        targetWinId: "popout-1",
      },
    ],
  ])("keeps %s", async (_name, message) => {
    const o = origin();
    const bus = createMultiWindowBus(o.openWindow({ channel: false }));
    const got = listen(bus);
    o.deliverRaw(0, JSON.stringify({ senderId: "x", id: "x:1", message }));
    expect(got).toEqual([message]);
  });

  it("opens the channel only while someone listens", async () => {
    const o = origin();
    const a = createMultiWindowBus(o.openWindow());
    const b = createMultiWindowBus(o.openWindow({ channel: true }));
    const got: BusMessage[] = [];
    const stop = b.subscribe((m) => got.push(m));
    stop();
    a.publish(msg());
    await settle();
    expect(got).toEqual([]);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { ManualClock } from "../core/clock";
import type { BusMessage } from "../platform/busMessages";
import {
  createMultiWindowBus,
  type BusWindow,
  type MultiWindowBus,
} from "../platform/multiWindowBus";
import {
  enqueueWindowRefresh,
  REFRESH_DELAY_MS,
  REFRESH_RETRY_MS,
  startWindowRefreshLoop,
  type RefreshLoopServices,
} from "./refreshLoop";

// Two windows of one origin talk over Node's real BroadcastChannel.
const busWindow: BusWindow = {
  BroadcastChannel: globalThis.BroadcastChannel,
  addEventListener: () => {},
  removeEventListener: () => {},
};

const targetUpdated = (targetId: string): BusMessage => ({
  type: "vel-target-updated",
  workspaceId: "ws-1",
  targetId,
  docId: "doc-1",
  updatedAt: 1,
});

interface Call {
  readonly at: number;
  readonly targets: readonly string[];
  readonly workspaces: readonly string[];
}

function setup(options: { contentResults?: Array<boolean | Error> } = {}) {
  const clock = new ManualClock();
  const events = new EventTarget();
  const receiver = createMultiWindowBus(busWindow);
  const sender = createMultiWindowBus(busWindow);
  const contentCalls: Call[] = [];
  const libraryCalls: number[] = [];
  const errors: string[] = [];
  const results = [...(options.contentResults ?? [])];
  const services: RefreshLoopServices = {
    bus: receiver,
    clock,
    events,
    reloadLibrary: async () => {
      libraryCalls.push(clock.now());
      return true;
    },
    refreshWindowContent: async (targets, workspaces) => {
      contentCalls.push({ at: clock.now(), targets: [...targets], workspaces: [...workspaces] });
      const next = results.shift() ?? true;
      if (next instanceof Error) throw next;
      return next;
    },
    reportError: (message) => errors.push(message),
  };
  const stop = startWindowRefreshLoop(services);
  stops.push(stop);
  return { clock, events, sender, receiver, contentCalls, libraryCalls, errors, stop };
}

const stops: Array<() => void> = [];
afterEach(() => {
  while (stops.length) stops.shift()!();
});

/** Publishes from the other window and waits until this window has received it. */
async function deliver(sender: MultiWindowBus, receiver: MultiWindowBus, message: BusMessage) {
  const received = new Promise<void>((resolve) => {
    const off = receiver.subscribe(() => {
      off();
      resolve();
    });
  });
  sender.publish(message);
  await received;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const pointer = (type: string, pointerId: number) =>
  Object.assign(new Event(type), { pointerId }) as Event;

describe("window refresh loop", () => {
  it("coalesces ten messages within 5 ms into one refresh 16 ms after the first", async () => {
    const w = setup();
    for (let i = 0; i < 10; i++) {
      await deliver(w.sender, w.receiver, targetUpdated(`board:d${i}`));
      w.clock.advance(0.5);
    }
    expect(w.clock.now()).toBeLessThanOrEqual(5);
    w.clock.advance(REFRESH_DELAY_MS - w.clock.now() - 0.01);
    await settle();
    expect(w.contentCalls).toEqual([]);
    w.clock.advance(0.01);
    await settle();
    expect(w.contentCalls).toHaveLength(1);
    expect(w.contentCalls[0]!.at).toBe(REFRESH_DELAY_MS);
    expect(new Set(w.contentCalls[0]!.targets)).toEqual(
      new Set(Array.from({ length: 10 }, (_, i) => `board:d${i}`)),
    );
    w.clock.advance(1000);
    await settle();
    expect(w.contentCalls).toHaveLength(1);
  });

  it("holds a message that arrives while the pen is down until within 16 ms after pen-up", async () => {
    const w = setup();
    w.events.dispatchEvent(pointer("pointerdown", 7));
    await deliver(w.sender, w.receiver, targetUpdated("board:pen"));
    w.clock.advance(500);
    await settle();
    expect(w.contentCalls).toEqual([]);
    const upAt = w.clock.now();
    w.events.dispatchEvent(pointer("pointerup", 7));
    w.clock.advance(REFRESH_DELAY_MS);
    await settle();
    expect(w.contentCalls).toHaveLength(1);
    expect(w.contentCalls[0]!.at - upAt).toBeLessThanOrEqual(REFRESH_DELAY_MS);
    expect(w.contentCalls[0]!.targets).toEqual(["board:pen"]);
  });

  it("stays held while a second pointer is down, and a window blur releases all", async () => {
    const w = setup();
    w.events.dispatchEvent(pointer("pointerdown", 1));
    w.events.dispatchEvent(pointer("pointerdown", 2));
    await deliver(w.sender, w.receiver, targetUpdated("board:two"));
    w.events.dispatchEvent(pointer("pointercancel", 1));
    w.clock.advance(100);
    await settle();
    expect(w.contentCalls).toEqual([]);
    w.events.dispatchEvent(new Event("blur"));
    w.clock.advance(REFRESH_DELAY_MS);
    await settle();
    expect(w.contentCalls.map((c) => c.targets)).toEqual([["board:two"]]);
  });

  it.each<[string, BusMessage, { targets: string[]; workspaces: string[]; library: number }]>([
    [
      "a surface update",
      targetUpdated("board:a"),
      { targets: ["board:a"], workspaces: [], library: 0 },
    ],
    [
      "a new clip",
      {
        type: "pdf-clip-created",
        workspaceId: "ws-1",
        targetId: "board:c",
        sourceDocId: "p",
        pageNumber: 2,
        clipId: "c1",
      },
      { targets: ["board:c"], workspaces: [], library: 0 },
    ],
    [
      "changed links",
      { type: "spatial-links-updated", workspaceId: "ws-9" },
      { targets: [], workspaces: ["ws-9"], library: 0 },
    ],
    [
      "a workspace change",
      { type: "workspace-state-updated", workspaceId: "ws-1" },
      { targets: [], workspaces: [], library: 1 },
    ],
    [
      "a pop-out message",
      { type: "tab-popped-out", workspaceId: "ws-1", winId: "w", tab: {}, sourceGroupId: "g" },
      { targets: [], workspaces: [], library: 0 },
    ],
  ])("records %s as what it changed", async (_name, message, expected) => {
    const w = setup();
    await deliver(w.sender, w.receiver, message);
    w.clock.advance(REFRESH_DELAY_MS);
    await settle();
    const content = w.contentCalls[0];
    expect(content?.targets ?? []).toEqual(expected.targets);
    expect(content?.workspaces ?? []).toEqual(expected.workspaces);
    expect(w.libraryCalls).toHaveLength(expected.library);
  });

  it("keeps the ids of a failed refresh and retries them without a new message", async () => {
    const w = setup({ contentResults: [new Error("database closed"), true] });
    await deliver(w.sender, w.receiver, targetUpdated("board:lost"));
    w.clock.advance(REFRESH_DELAY_MS);
    await settle();
    expect(w.errors).toEqual(["database closed"]);
    expect(w.contentCalls).toHaveLength(1);
    w.clock.advance(REFRESH_RETRY_MS);
    await settle();
    expect(w.contentCalls).toHaveLength(2);
    expect(w.contentCalls[1]!.targets).toEqual(["board:lost"]);
    w.clock.advance(REFRESH_RETRY_MS * 5);
    await settle();
    expect(w.contentCalls).toHaveLength(2);
  });

  it("a fresh message after a failure refreshes at the next frame, with the kept ids", async () => {
    const w = setup({ contentResults: [new Error("busy"), true] });
    await deliver(w.sender, w.receiver, targetUpdated("board:first"));
    w.clock.advance(REFRESH_DELAY_MS);
    await settle();
    await deliver(w.sender, w.receiver, targetUpdated("board:second"));
    w.clock.advance(REFRESH_DELAY_MS);
    await settle();
    expect(w.contentCalls).toHaveLength(2);
    expect(new Set(w.contentCalls[1]!.targets)).toEqual(new Set(["board:first", "board:second"]));
  });

  it("puts the ids back when the refresh stops early and applies them later", async () => {
    const w = setup({ contentResults: [false, true] });
    await deliver(w.sender, w.receiver, targetUpdated("board:early"));
    w.clock.advance(REFRESH_DELAY_MS * 2);
    await settle();
    w.clock.advance(REFRESH_DELAY_MS);
    await settle();
    expect(w.contentCalls.map((c) => c.targets)).toEqual([["board:early"], ["board:early"]]);
    expect(w.errors).toEqual([]);
  });

  it("offers its direct entry only while it runs, and does nothing after stop", async () => {
    const w = setup();
    const entry = enqueueWindowRefresh();
    expect(entry).not.toBeNull();
    entry!(["board:replayed"], ["ws-2"]);
    w.clock.advance(REFRESH_DELAY_MS);
    await settle();
    expect(w.contentCalls).toEqual([
      { at: REFRESH_DELAY_MS, targets: ["board:replayed"], workspaces: ["ws-2"] },
    ]);
    w.stop();
    expect(enqueueWindowRefresh()).toBeNull();
    await deliver(w.sender, w.receiver, targetUpdated("board:late"));
    w.clock.advance(1000);
    await settle();
    expect(w.contentCalls).toHaveLength(1);
  });
});

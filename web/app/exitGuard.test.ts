import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createExitGuard,
  EXIT_FAILED,
  type ExitDirtyState,
  type ExitGuardAdapter,
  type ExitGuardView,
} from "./exitGuard";

const state = (
  pendingSyncOps: number,
  hasActiveUploads = false,
  dirtyLocalPersistence = false,
) => ({
  pendingSyncOps,
  hasActiveUploads,
  dirtyLocalPersistence,
});

/** A host, store and sync stand-in whose state the test moves. */
function harness(initial: ExitDirtyState, options: { failFirstListen?: boolean } = {}) {
  let failListen = options.failFirstListen === true;
  let current = initial;
  const listeners: (() => void)[] = [];
  const views: (ExitGuardView | null)[] = [];
  let pushResolve: (() => void) | null = null;
  const adapter = {
    listen: vi.fn(async (handler: () => void) => {
      if (failListen) {
        failListen = false;
        throw new Error("no host yet");
      }
      listeners.push(handler);
      return () => {
        const i = listeners.indexOf(handler);
        if (i >= 0) listeners.splice(i, 1);
      };
    }),
    exit: vi.fn(async () => {}),
    readState: vi.fn(async () => current),
    flush: vi.fn(async () => {}),
    push: vi.fn(
      () =>
        new Promise<void>((resolve) => {
          pushResolve = resolve;
        }),
    ),
    persistPending: vi.fn(async (_state: ExitDirtyState) => {}),
  } satisfies ExitGuardAdapter;
  const guard = createExitGuard(adapter, (view) => views.push(view));
  return {
    adapter,
    guard,
    views,
    listeners,
    set: (next: ExitDirtyState) => {
      current = next;
    },
    requestClose: () => listeners.forEach((l) => l()),
    finishPush: () => pushResolve?.(),
    last: () => views.at(-1),
  };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("ExitGuard", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a clean close exits at once and shows no dialog", async () => {
    const h = harness(state(0));
    await settle();
    h.requestClose();
    await settle();
    expect(h.adapter.exit).toHaveBeenCalledTimes(1);
    expect(h.views).toEqual([]);
  });

  it("a dirty close shows the choice, and a second request while shown is ignored", async () => {
    const h = harness(state(2));
    await settle();
    h.requestClose();
    await settle();
    h.requestClose();
    await settle();
    expect(h.adapter.readState).toHaveBeenCalledTimes(1);
    expect(h.last()).toMatchObject({ phase: "choose", secondsLeft: 45, progress: 0 });
    expect(h.adapter.exit).not.toHaveBeenCalled();
  });

  it("waiting with 4 queued ops shows 75 with 1 left, never 100, and exits once the push returned", async () => {
    const h = harness(state(4));
    await settle();
    h.requestClose();
    await settle();
    h.guard.wait();
    await settle();
    expect(h.adapter.push).toHaveBeenCalledTimes(1);
    h.set(state(1));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.last()).toMatchObject({ phase: "waiting", progress: 75 });
    h.set(state(0));
    await vi.advanceTimersByTimeAsync(500);
    // Still pushing: no exit yet, and the bar stops short of full.
    expect(h.adapter.exit).not.toHaveBeenCalled();
    expect(h.last()?.progress).toBe(99);
    h.finishPush();
    await settle();
    expect(h.adapter.exit).toHaveBeenCalledTimes(1);
    expect(h.views.some((v) => v?.progress === 100)).toBe(false);
  });

  it("the baseline grows with the queue, so progress never goes negative", async () => {
    const h = harness(state(2));
    await settle();
    h.requestClose();
    await settle();
    h.guard.wait();
    await settle();
    h.set(state(8));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.last()?.progress).toBe(0);
    h.set(state(2));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.last()?.progress).toBe(75);
    expect(h.views.every((v) => v === null || v.progress >= 0)).toBe(true);
  });

  it("at the deadline it saves locally, writes the pending record and exits", async () => {
    const h = harness(state(3));
    await settle();
    h.requestClose();
    await settle();
    h.guard.wait();
    await settle();
    await vi.advanceTimersByTimeAsync(45_000);
    await settle();
    expect(h.adapter.persistPending).toHaveBeenCalledWith(state(3));
    expect(h.adapter.exit).toHaveBeenCalledTimes(1);
    const zeroes = h.views.filter((v) => v?.phase === "waiting" && v.secondsLeft === 0);
    expect(zeroes.length).toBeLessThanOrEqual(1);
  });

  it("an upload alone pushes nothing and exits as soon as it ends", async () => {
    const h = harness(state(0, true));
    await settle();
    h.requestClose();
    await settle();
    h.guard.wait();
    await settle();
    expect(h.adapter.push).not.toHaveBeenCalled();
    expect(h.adapter.exit).not.toHaveBeenCalled();
    h.set(state(0));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.adapter.exit).toHaveBeenCalledTimes(1);
    expect(h.adapter.persistPending).not.toHaveBeenCalled();
  });

  it("a failed push leaves now: local save, pending record, exit", async () => {
    const h = harness(state(2));
    h.adapter.push.mockRejectedValueOnce(new Error("请先连接云同步"));
    await settle();
    h.requestClose();
    await settle();
    h.guard.wait();
    await settle();
    expect(h.adapter.persistPending).toHaveBeenCalledWith(state(2));
    expect(h.adapter.exit).toHaveBeenCalledTimes(1);
  });

  it("leaving now with local changes still unwritten stays in the dialog", async () => {
    const h = harness(state(1, false, true));
    await settle();
    h.requestClose();
    await settle();
    h.guard.exitNow();
    await settle();
    expect(h.last()).toMatchObject({ phase: "choose", error: "本地更改尚未保存，请重试。" });
    expect(h.adapter.exit).not.toHaveBeenCalled();
  });

  it("a failed exit_app restores the listener and shows the choice again", async () => {
    const h = harness(state(0));
    h.adapter.exit.mockRejectedValueOnce(new Error("refused"));
    await settle();
    expect(h.listeners).toHaveLength(1);
    h.requestClose();
    await settle();
    expect(h.last()).toMatchObject({ phase: "choose", error: EXIT_FAILED });
    expect(h.adapter.listen).toHaveBeenCalledTimes(2);
    expect(h.listeners).toHaveLength(1);
    h.guard.cancel();
    h.requestClose();
    await settle();
    expect(h.adapter.exit).toHaveBeenCalledTimes(2);
  });

  it("a failed registration is tried again after a second; cancel hides the dialog", async () => {
    const h = harness(state(1), { failFirstListen: true });
    await settle();
    expect(h.adapter.listen).toHaveBeenCalledTimes(1);
    expect(h.listeners).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.adapter.listen).toHaveBeenCalledTimes(2);
    h.requestClose();
    await settle();
    expect(h.last()?.phase).toBe("choose");
    h.guard.cancel();
    expect(h.last()).toBeNull();
    h.guard.dispose();
    expect(h.listeners).toHaveLength(0);
  });
});

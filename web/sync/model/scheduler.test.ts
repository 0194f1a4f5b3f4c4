import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferWhileWriting } from "../../core/deferWhileWriting";
import { holdWritingGate, releaseWritingGate } from "../../core/writingGate";
import { makeSyncOp } from "./ops";
import {
  buildExitBody,
  createAutoSyncScheduler,
  KEEPALIVE_MAX_BYTES,
  runWithShareLimit,
  type SchedulerCallbacks,
  type SchedulerEnvironment,
} from "./scheduler";

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

const env = (): SchedulerEnvironment => ({
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as number),
  visible: () => true,
  listen: () => () => {},
  deferWhileWriting,
});

/** A scheduler whose runs fail `failures` times, recording when each run started. */
function harness(failures: number) {
  const starts: number[] = [];
  let attempts = 0;
  const callbacks: SchedulerCallbacks = {
    run: async () => {
      starts.push(Date.now() - 1_000_000);
      if (starts.length <= failures) {
        attempts++;
        return "网络中断";
      }
      attempts = 0;
      return null;
    },
    attempts: () => attempts,
    changed: () => false,
    inFlight: () => false,
    hasConflicts: () => false,
  };
  return { starts, scheduler: createAutoSyncScheduler(callbacks, env()) };
}

describe("the automatic scheduler", () => {
  it("backs off 20, 60, 180, 600 s after failures and stops after the eighth", async () => {
    const { starts, scheduler } = harness(20);
    await vi.advanceTimersByTimeAsync(3 * 3600_000);
    const gaps = starts.slice(1).map((t, i) => t - starts[i]!);
    expect(starts[0]).toBe(150);
    expect(gaps).toEqual([20_000, 60_000, 180_000, 600_000, 600_000, 600_000, 600_000]);
    expect(starts).toHaveLength(8);
    scheduler.close();
  });

  it("runs 2 s after the last of a stream of new operations", async () => {
    const { starts, scheduler } = harness(0);
    await vi.advanceTimersByTimeAsync(200);
    for (let i = 0; i < 5; i++) {
      scheduler.queueChanged(true, i + 1);
      await vi.advanceTimersByTimeAsync(1_000);
    }
    await vi.advanceTimersByTimeAsync(1_000);
    expect(starts).toEqual([150, 200 + 5_000 + 1_000]);
    scheduler.close();
  });

  it("waits for the pen to be up for 500 ms", async () => {
    const { starts, scheduler } = harness(0);
    holdWritingGate();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(starts).toEqual([]);
    releaseWritingGate();
    await vi.advanceTimersByTimeAsync(499);
    expect(starts).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    // The deferred run goes on the next turn of the event loop.
    expect(starts).toHaveLength(1);
    expect(starts[0]! - 10_500).toBeLessThanOrEqual(1);
    scheduler.close();
  });
});

describe("the push before sharing", () => {
  it("gives up after 4 s and aborts the task with the timeout text", async () => {
    let reason: unknown;
    const result = runWithShareLimit(
      (signal) =>
        new Promise((_, reject) =>
          signal.addEventListener("abort", () => reject((reason = signal.reason))),
        ),
    );
    await vi.advanceTimersByTimeAsync(4_000);
    expect(await result).toEqual({ timedOut: true });
    expect((reason as Error).message).toBe("请求超时，请检查网络连接后重试");
  });
});

describe("the keepalive of a closing page", () => {
  it("sends at most the first 75 operations in 65,536 bytes and never a document with a PDF", () => {
    const ops = Array.from({ length: 100 }, (_, i) =>
      makeSyncOp("notes", "doc-1", `n${i}`, { id: `n${i}`, content: "字".repeat(300) }),
    );
    ops.splice(
      3,
      0,
      makeSyncOp("documents", "pdf-1", "pdf-1", {
        kind: "pdf",
        title: "论文",
        sourceSha256: "a".repeat(64),
        updatedAt: 5,
      }),
    );
    const body = buildExitBody(ops, () => false)!;
    const sent = (JSON.parse(body) as { operations: { entityId: string }[] }).operations;
    expect(new TextEncoder().encode(body).length).toBeLessThanOrEqual(KEEPALIVE_MAX_BYTES);
    expect(sent.length).toBeGreaterThan(0);
    expect(sent.length).toBeLessThanOrEqual(75);
    expect(sent.map((o) => o.entityId)).not.toContain("pdf-1");
    expect(sent[0]!.entityId).toBe("n0");
  });
});

import { describe, expect, it } from "vitest";
import { createOnceByKey, mapWithConcurrency } from "./tasks";

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("mapWithConcurrency", () => {
  it.each([0, 2.5, -1, Number.NaN, 2 ** 53])("refuses the limit %s", async (limit) => {
    await expect(mapWithConcurrency([1], async (x) => x, limit)).rejects.toThrow(
      new RangeError("Concurrency must be a positive integer"),
    );
  });

  it("runs at most two at once and keeps input order", async () => {
    let running = 0;
    let peak = 0;
    const delays = [30, 5, 20, 1, 10];
    const results = await mapWithConcurrency(delays, async (delay, index) => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((resolve) => setTimeout(resolve, delay));
      running -= 1;
      return `${index}:${delay}`;
    });
    expect(peak).toBe(2);
    expect(results).toEqual(["0:30", "1:5", "2:20", "3:1", "4:10"]);
  });

  it("fails with the first failure and starts nothing after it", async () => {
    const started: number[] = [];
    const run = mapWithConcurrency(
      [0, 1, 2, 3, 4],
      async (i) => {
        started.push(i);
        await tick();
        if (i === 1) throw new Error("task 1 failed");
        return i;
      },
      2,
    );
    await expect(run).rejects.toThrow("task 1 failed");
    expect(started).toEqual([0, 1, 2]);
  });

  it("answers an empty list without running anything", async () => {
    expect(await mapWithConcurrency([], async () => 1)).toEqual([]);
  });
});

describe("createOnceByKey", () => {
  it("runs a key once, even when called twice at the same time", async () => {
    const run = createOnceByKey();
    let calls = 0;
    const task = async () => {
      calls += 1;
      await tick();
      return "done";
    };
    const [first, second] = await Promise.all([run("k", task), run("k", task)]);
    expect([first, second]).toEqual(["done", undefined]);
    expect(await run("k", task)).toBeUndefined();
    expect(calls).toBe(1);
    expect(await run("other", task)).toBe("done");
    expect(calls).toBe(2);
  });

  it("runs again after a failure, and releases waiters either way", async () => {
    const run = createOnceByKey();
    let calls = 0;
    const failing = async () => {
      calls += 1;
      await tick();
      throw new Error("offline");
    };
    const succeeding = async () => {
      calls += 1;
      return "ok";
    };
    const first = run("k", failing);
    const waiter = run("k", succeeding);
    await expect(first).rejects.toThrow("offline");
    expect(await waiter).toBe("ok");
    expect(await run("k", succeeding)).toBeUndefined();
    expect(calls).toBe(2);
  });

  it("skips keys given as already done", async () => {
    const run = createOnceByKey(["seeded"]);
    expect(await run("seeded", () => "ran")).toBeUndefined();
  });
});

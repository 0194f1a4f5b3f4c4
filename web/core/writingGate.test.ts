import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  holdWritingGate,
  isWritingGateHeld,
  releaseWritingGate,
  subscribeWritingGate,
} from "./writingGate";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  releaseWritingGate(0);
  vi.useRealTimers();
});

describe("writing gate", () => {
  it("stays held for 500 ms after a release and notifies each change once", () => {
    const seen: boolean[] = [];
    const stop = subscribeWritingGate((held) => seen.push(held));
    holdWritingGate();
    holdWritingGate();
    releaseWritingGate();
    vi.advanceTimersByTime(499);
    expect(isWritingGateHeld()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(isWritingGateHeld()).toBe(false);
    expect(seen).toEqual([true, false]);
    stop();
  });

  it("a hold during the delay cancels the pending release", () => {
    holdWritingGate();
    releaseWritingGate();
    vi.advanceTimersByTime(300);
    holdWritingGate();
    vi.advanceTimersByTime(1000);
    expect(isWritingGateHeld()).toBe(true);
  });

  it("a release of 0 clears at once", () => {
    holdWritingGate();
    releaseWritingGate(0);
    expect(isWritingGateHeld()).toBe(false);
  });
});

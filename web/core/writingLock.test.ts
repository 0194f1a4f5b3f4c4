import { describe, expect, it } from "vitest";
import { createWritingLock, LOCK_EXIT_MS } from "./writingLock";

function harness() {
  const log: string[] = [];
  let now = 0;
  const timers: { at: number; run: () => void; live: boolean }[] = [];
  const lock = createWritingLock({
    setTimer(run, ms) {
      const timer = { at: now + ms, run, live: true };
      timers.push(timer);
      return () => (timer.live = false);
    },
    holdGate: () => log.push("hold"),
    releaseGate: () => log.push("release"),
  });
  lock.subscribe({
    entered: (wasHeld) => log.push(wasHeld ? "entered again" : "entered"),
    exitStarted: () => log.push("lifting"),
    released: () => log.push("released"),
  });
  const advance = (ms: number) => {
    now += ms;
    for (const t of timers) {
      if (!t.live || t.at > now) continue;
      t.live = false;
      t.run();
    }
  };
  return { lock, log, advance };
}

describe("the writing lock", () => {
  it("lets go only after the pen has been up for the exit delay", () => {
    const { lock, log, advance } = harness();
    lock.enter();
    lock.exit();
    expect(lock.isWriting && !lock.lockHeld).toBe(true);
    advance(LOCK_EXIT_MS - 1);
    expect(lock.isWriting).toBe(true);
    advance(1);
    expect(lock.isWriting).toBe(false);
    expect(log).toEqual(["hold", "entered", "release", "lifting", "released"]);
  });

  it("stays held through a quick lift between strokes", () => {
    const { lock, log, advance } = harness();
    lock.enter();
    lock.exit();
    advance(LOCK_EXIT_MS / 2);
    lock.enter();
    advance(LOCK_EXIT_MS * 2);
    expect(lock.lockHeld).toBe(true);
    expect(log).toEqual(["hold", "entered", "release", "lifting", "hold", "entered again"]);
  });

  it("ignores an exit without a pen-down and a second exit while lifting", () => {
    const { lock, log, advance } = harness();
    lock.exit();
    lock.enter();
    lock.exit();
    lock.exit();
    advance(LOCK_EXIT_MS);
    expect(log).toEqual(["hold", "entered", "release", "lifting", "released"]);
  });
});

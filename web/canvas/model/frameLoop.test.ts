import { describe, expect, it } from "vitest";
import { FrameLoop, type AnimationFrames } from "./frameLoop";

/** Browser frames stand-in: `tick` runs what was requested before it. */
function steppedFrames() {
  const waiting = new Map<number, (time: number) => void>();
  let next = 1;
  const frames: AnimationFrames = {
    request: (callback) => (waiting.set(next, callback), next++),
    cancel: (handle) => void waiting.delete(handle),
  };
  const tick = () => {
    const due = [...waiting.values()];
    waiting.clear();
    for (const callback of due) callback(16);
  };
  return { frames, tick, pending: () => waiting.size };
}

function loop() {
  const browser = steppedFrames();
  const log: string[] = [];
  let onInput = () => {};
  const frames = new FrameLoop(browser.frames, () => {
    log.push("input");
    onInput();
  });
  return { browser, log, frames, setInput: (run: () => void) => (onInput = run) };
}

describe("FrameLoop", () => {
  it("applies input first, and paints asked for by it in the same frame", () => {
    const { browser, log, frames, setInput } = loop();
    setInput(() => frames.request(() => log.push("paint from input")));
    frames.request(() => log.push("paint"));
    frames.markInput();
    frames.markInput();
    expect(browser.pending()).toBe(1);
    browser.tick();
    expect(log).toEqual(["input", "paint", "paint from input"]);
    expect(browser.pending()).toBe(0);
  });

  it("moves a paint asked for while painting to the next frame", () => {
    const { browser, log, frames } = loop();
    frames.request(() => {
      log.push("first");
      frames.request(() => log.push("second"));
    });
    browser.tick();
    expect(log).toEqual(["first"]);
    browser.tick();
    expect(log).toEqual(["first", "second"]);
  });

  it("applies waiting input at once when flushed, its paints on the next frame", () => {
    const { browser, log, frames, setInput } = loop();
    setInput(() => frames.request(() => log.push("paint")));
    frames.flushInput();
    expect(log).toEqual([]);
    frames.markInput();
    frames.flushInput();
    expect(log).toEqual(["input"]);
    browser.tick();
    expect(log).toEqual(["input", "paint"]);
  });

  it("runs every paint of a frame when one throws, then rethrows", () => {
    const { browser, log, frames } = loop();
    frames.request(() => {
      throw new Error("broken painter");
    });
    frames.request(() => log.push("other"));
    expect(() => browser.tick()).toThrow("broken painter");
    expect(log).toEqual(["other"]);
    frames.request(() => log.push("later"));
    browser.tick();
    expect(log).toEqual(["other", "later"]);
  });

  it("forgets cancelled paints, and starts again after being disposed", () => {
    const { browser, log, frames } = loop();
    const dropped = frames.request(() => log.push("dropped"));
    frames.cancel(dropped);
    frames.markInput();
    frames.dispose();
    expect(browser.pending()).toBe(0);
    frames.request(() => log.push("again"));
    browser.tick();
    expect(log).toEqual(["again"]);
  });
});

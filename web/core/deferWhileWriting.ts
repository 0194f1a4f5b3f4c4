// Background work that can wait (cover captures, indexing) waits while the
// pen writes: one job per key, the newest replacing an older one, run one
// per turn of the event loop once writing has ended.
import { isWritingGateHeld, subscribeWritingGate } from "./writingGate";

const queued = new Map<string, () => void>();
let watching: (() => void) | null = null;
let draining = false;

export function isWriting(): boolean {
  const lock =
    typeof document !== "undefined" ? document.documentElement.getAttribute("data-vel-lock") : null;
  return lock === "writing" || isWritingGateHeld();
}

function drain(): void {
  if (draining) return;
  draining = true;
  const step = () => {
    if (isWriting() || queued.size === 0) {
      draining = false;
      if (queued.size === 0) stopWatching();
      return;
    }
    const [key, job] = queued.entries().next().value as [string, () => void];
    queued.delete(key);
    job();
    setTimeout(step, 0);
  };
  setTimeout(step, 0);
}

function startWatching(): void {
  if (watching) return;
  const stopGate = subscribeWritingGate(() => {
    if (!isWriting()) drain();
  });
  let observer: MutationObserver | null = null;
  if (typeof MutationObserver !== "undefined" && typeof document !== "undefined") {
    observer = new MutationObserver(() => {
      if (!isWriting()) drain();
    });
    observer.observe(document.documentElement, {
      attributes: true,
      attributeFilter: ["data-vel-lock"],
    });
  }
  watching = () => {
    stopGate();
    observer?.disconnect();
  };
}

function stopWatching(): void {
  watching?.();
  watching = null;
}

/** Runs the job now when the pen is not writing, else later; returns the withdrawal. */
export function deferWhileWriting(key: string, job: () => void): () => void {
  if (!isWriting()) {
    queued.delete(key);
    job();
    return () => {};
  }
  queued.set(key, job);
  startWatching();
  return () => {
    if (queued.get(key) === job) queued.delete(key);
  };
}

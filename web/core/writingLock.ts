// The page's writing lock: held from a pen-down until a short while after the
// pen lifts, so a pen that lifts between strokes keeps it. While it is held the
// writing gate keeps background work queued; the glass kit and others follow it
// through `subscribe` to quiet their own work.
import { holdWritingGate, releaseWritingGate } from "./writingGate";

export const LOCK_EXIT_MS = 200;

export interface WritingLockEvents {
  /** The pen went down; `wasHeld` when the lock was still held from the last stroke. */
  entered?(wasHeld: boolean, x?: number, y?: number): void;
  /** A frame of writing, with the pen's client position when known. */
  frame?(time: number, x?: number, y?: number): void;
  /** The pen lifted: the lock lets go after `LOCK_EXIT_MS` unless it writes again. */
  exitStarted?(): void;
  released?(): void;
}

export interface WritingLock {
  readonly isWriting: boolean;
  /** Writing with no exit pending. */
  readonly lockHeld: boolean;
  enter(x?: number, y?: number): void;
  frame(time: number, x?: number, y?: number): void;
  exit(): void;
  subscribe(events: WritingLockEvents): () => void;
}

export interface WritingLockEnvironment {
  setTimer(callback: () => void, ms: number): () => void;
  holdGate(): void;
  releaseGate(): void;
}

export function createWritingLock(env: WritingLockEnvironment): WritingLock {
  let writing = false;
  let cancelExit: (() => void) | undefined;
  const subscribers = new Set<WritingLockEvents>();
  const each = (call: (events: WritingLockEvents) => void) => {
    for (const events of [...subscribers]) call(events);
  };

  const release = () => {
    cancelExit = undefined;
    writing = false;
    each((e) => e.released?.());
  };

  return {
    get isWriting() {
      return writing;
    },
    get lockHeld() {
      return writing && !cancelExit;
    },
    enter(x, y) {
      env.holdGate();
      const wasHeld = writing;
      cancelExit?.();
      cancelExit = undefined;
      writing = true;
      each((e) => e.entered?.(wasHeld, x, y));
    },
    frame(time, x, y) {
      each((e) => e.frame?.(time, x, y));
    },
    exit() {
      if (!writing || cancelExit) return;
      env.releaseGate();
      each((e) => e.exitStarted?.());
      cancelExit = env.setTimer(release, LOCK_EXIT_MS);
    },
    subscribe(events) {
      subscribers.add(events);
      return () => subscribers.delete(events);
    },
  };
}

export const browserWritingLockEnvironment: WritingLockEnvironment = {
  setTimer(callback, ms) {
    const id = setTimeout(callback, ms);
    return () => clearTimeout(id);
  },
  holdGate: holdWritingGate,
  releaseGate: () => releaseWritingGate(),
};

let pageLock: WritingLock | undefined;

/** The page's one writing lock, created on first use. */
export function writingLock(): WritingLock {
  pageLock ??= createWritingLock(browserWritingLockEnvironment);
  return pageLock;
}

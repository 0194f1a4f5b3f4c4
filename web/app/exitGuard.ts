// The quit flow as a small machine: on the host's close request it exits at
// once when nothing is pending, else it lets the user wait for the sync (at
// most 45 s) or leave now, saving locally and recording what is left for the
// next start. It reaches the host, the store and the sync only through its
// adapter.

export interface ExitDirtyState {
  readonly pendingSyncOps: number;
  readonly hasActiveUploads: boolean;
  readonly dirtyLocalPersistence: boolean;
}

export type ExitPhase = "choose" | "waiting" | "saving";

export interface ExitGuardView {
  readonly phase: ExitPhase;
  readonly dirty: ExitDirtyState;
  readonly progress: number;
  readonly secondsLeft: number;
  readonly error: string | null;
}

export interface ExitGuardAdapter {
  listen(handler: () => void): Promise<() => void>;
  exit(): Promise<void>;
  readState(): Promise<ExitDirtyState>;
  flush(): Promise<void>;
  push(): Promise<void>;
  persistPending(state: ExitDirtyState): Promise<void>;
}

export interface ExitGuardTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  now(): number;
}

export interface ExitGuard {
  wait(): void;
  exitNow(): void;
  cancel(): void;
  dispose(): void;
}

export const EXIT_DEADLINE_MS = 45_000;
export const EXIT_POLL_MS = 500;
export const EXIT_LISTEN_RETRY_MS = 1_000;
export const READ_FAILED = "无法读取同步状态，请重试。";
export const SAVE_FAILED = "本地保存失败，请重试。";
export const STILL_UNSAVED = "本地更改尚未保存，请重试。";
export const EXIT_FAILED = "退出失败，请重试。";

export const isDirty = (s: ExitDirtyState) =>
  s.pendingSyncOps > 0 || s.hasActiveUploads || s.dirtyLocalPersistence;
export const workCount = (s: ExitDirtyState) =>
  s.pendingSyncOps + Number(s.hasActiveUploads) + Number(s.dirtyLocalPersistence);

const realTimers: ExitGuardTimers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => globalThis.setInterval(run, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
  now: () => Date.now(),
};

export function createExitGuard(
  adapter: ExitGuardAdapter,
  onChange: (view: ExitGuardView | null) => void,
  timers: ExitGuardTimers = realTimers,
): ExitGuard {
  let disposed = false;
  let checking = false;
  let exiting = false;
  let view: ExitGuardView | null = null;
  let lastState: ExitDirtyState | null = null;
  let unlisten: (() => void) | null = null;
  let listening = false;
  let pollTimer: unknown = null;
  let deadlineTimer: unknown = null;
  let retryTimer: unknown = null;
  let generation = 0;
  let deadline = 0;
  let baseline = 0;
  let polling = false;
  let pushing = false;

  const show = (next: ExitGuardView | null) => {
    view = next;
    onChange(next);
  };

  function stopTimers(): void {
    if (pollTimer !== null) timers.clearInterval(pollTimer);
    if (deadlineTimer !== null) timers.clearTimeout(deadlineTimer);
    pollTimer = null;
    deadlineTimer = null;
    polling = false;
    pushing = false;
    generation += 1;
  }

  function showChoice(state: ExitDirtyState, error: string | null = null): void {
    stopTimers();
    lastState = state;
    show({ phase: "choose", dirty: state, progress: 0, secondsLeft: 45, error });
  }

  function register(): void {
    listening = true;
    adapter.listen(onCloseRequested).then(
      (stop) => {
        if (disposed) stop();
        else unlisten = stop;
      },
      () => {
        listening = false;
        if (disposed) return;
        retryTimer = timers.setTimeout(() => {
          retryTimer = null;
          if (!disposed) register();
        }, EXIT_LISTEN_RETRY_MS);
      },
    );
  }

  function stopListening(): void {
    unlisten?.();
    unlisten = null;
    listening = false;
  }

  async function exit(): Promise<void> {
    stopTimers();
    exiting = true;
    stopListening();
    try {
      await adapter.exit();
    } catch {
      if (disposed) return;
      exiting = false;
      if (!listening) register();
      showChoice(
        lastState ?? { pendingSyncOps: 0, hasActiveUploads: false, dirtyLocalPersistence: true },
        EXIT_FAILED,
      );
    }
  }

  async function onCloseRequested(): Promise<void> {
    if (disposed || checking || exiting || view) return;
    checking = true;
    let state: ExitDirtyState;
    try {
      state = await adapter.readState();
    } catch {
      checking = false;
      if (!disposed) showChoice(lastState ?? emptyState(), READ_FAILED);
      return;
    }
    checking = false;
    if (disposed) return;
    lastState = state;
    if (isDirty(state)) showChoice(state);
    else await exit();
  }

  async function exitNow(): Promise<void> {
    if (disposed || exiting || !view || view.phase === "saving") return;
    stopTimers();
    const mine = generation;
    show({ ...view, phase: "saving", error: null });
    try {
      await adapter.flush();
      const state = await adapter.readState();
      if (mine !== generation || disposed) return;
      lastState = state;
      if (state.dirtyLocalPersistence) {
        showChoice(state, STILL_UNSAVED);
        return;
      }
      if (isDirty(state)) await adapter.persistPending(state);
      if (mine !== generation || disposed) return;
    } catch {
      if (mine === generation && !disposed) showChoice(lastState ?? emptyState(), SAVE_FAILED);
      return;
    }
    await exit();
  }

  async function poll(mine: number): Promise<void> {
    if (polling || mine !== generation) return;
    polling = true;
    let state: ExitDirtyState;
    try {
      state = await adapter.readState();
    } catch {
      polling = false;
      if (mine === generation && !disposed) showChoice(lastState ?? emptyState(), READ_FAILED);
      return;
    }
    polling = false;
    if (mine !== generation || disposed || exiting) return;
    lastState = state;
    if (!pushing && !isDirty(state)) {
      await exit();
      return;
    }
    const work = workCount(state);
    baseline = Math.max(baseline, work, 1);
    show({
      phase: "waiting",
      dirty: state,
      progress: Math.min(99, Math.round((1 - work / baseline) * 100)),
      secondsLeft: Math.max(0, Math.ceil((deadline - timers.now()) / 1000)),
      error: null,
    });
  }

  async function wait(): Promise<void> {
    if (disposed || exiting || view?.phase !== "choose") return;
    stopTimers();
    const mine = generation;
    const shown = view;
    deadline = timers.now() + EXIT_DEADLINE_MS;
    baseline = workCount(shown.dirty);
    show({ ...shown, phase: "waiting", error: null });
    deadlineTimer = timers.setTimeout(() => void exitNow(), EXIT_DEADLINE_MS);
    try {
      await adapter.flush();
    } catch {
      if (mine === generation && !disposed) showChoice(shown.dirty, SAVE_FAILED);
      return;
    }
    if (mine !== generation || disposed) return;
    await poll(mine);
    if (mine !== generation || disposed || exiting) return;
    pollTimer = timers.setInterval(() => void poll(mine), EXIT_POLL_MS);
    if ((view?.dirty.pendingSyncOps ?? 0) > 0) {
      pushing = true;
      try {
        await adapter.push();
      } catch {
        if (mine !== generation || disposed) return;
        pushing = false;
        await exitNow();
        return;
      }
      if (mine !== generation || disposed) return;
      pushing = false;
      await poll(mine);
    }
  }

  function cancel(): void {
    if (exiting || disposed) return;
    stopTimers();
    show(null);
  }

  register();

  return {
    wait: () => void wait(),
    exitNow: () => void exitNow(),
    cancel,
    dispose() {
      disposed = true;
      stopTimers();
      if (retryTimer !== null) timers.clearTimeout(retryTimer);
      retryTimer = null;
      stopListening();
    },
  };
}

function emptyState(): ExitDirtyState {
  return { pendingSyncOps: 0, hasActiveUploads: false, dirtyLocalPersistence: false };
}

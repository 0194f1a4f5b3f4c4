// The lock that keeps sync runs and snapshot restores from overlapping. Web
// Locks span every window of the app; where they are missing (tests, old
// engines) an in-page queue keeps the same order within the page.

export const WORKSPACE_SYNC_LOCK = "velto-workspace-sync";

interface LockManagerLike {
  request<T>(name: string, options: { signal?: AbortSignal }, run: () => Promise<T>): Promise<T>;
}

let tail: Promise<unknown> = Promise.resolve();

function inPageLock<T>(signal: AbortSignal | undefined, run: () => Promise<T>): Promise<T> {
  const turn = tail.then(() => {
    if (signal?.aborted) throw signal.reason ?? new DOMException("Aborted", "AbortError");
    return run();
  });
  tail = turn.catch(() => {});
  return turn;
}

/** Runs `run` while holding the workspace sync lock; waiting ends early when `signal` aborts. */
export function withWorkspaceSyncLock<T>(
  signal: AbortSignal | undefined,
  run: () => Promise<T>,
): Promise<T> {
  const locks = (globalThis.navigator as { locks?: LockManagerLike } | undefined)?.locks;
  if (locks) return locks.request(WORKSPACE_SYNC_LOCK, signal ? { signal } : {}, run);
  return inPageLock(signal, run);
}

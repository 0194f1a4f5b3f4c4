// The page holds at most one pending commit of a wheel-driven preview, so that
// starting one wheel preview (say, scaling a selection) commits the other
// (say, a queued attribute patch) instead of leaving both half-applied.

type WheelCommit = () => void;

let pending: WheelCommit | undefined;

function run(commit: WheelCommit): void {
  // Cleared before running so a commit that registers another is not undone.
  if (pending === commit) pending = undefined;
  commit();
}

export function registerWheelCommit(commit: WheelCommit): void {
  if (pending && pending !== commit) run(pending);
  pending = commit;
}

/** Runs the pending commit unless it is `except`. */
export function flushWheelCommit(except?: WheelCommit): void {
  if (pending && pending !== except) run(pending);
}

export function clearWheelCommit(commit: WheelCommit): void {
  if (pending === commit) pending = undefined;
}

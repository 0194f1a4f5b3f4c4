// The writing gate: while the pen writes, background work that can wait
// (indexing, cover captures, media collection) stays queued. The gate is held
// at once and released after a short delay so a pen that lifts between
// strokes does not start heavy work in the gap.

export const WRITING_GATE_RELEASE_MS = 500;

type Listener = (held: boolean) => void;

let held = false;
let releaseTimer: ReturnType<typeof setTimeout> | undefined;
const listeners = new Set<Listener>();

function set(next: boolean): void {
  if (held === next) return;
  held = next;
  for (const listener of [...listeners]) listener(held);
}

export function holdWritingGate(): void {
  if (releaseTimer !== undefined) {
    clearTimeout(releaseTimer);
    releaseTimer = undefined;
  }
  set(true);
}

export function releaseWritingGate(delayMs = WRITING_GATE_RELEASE_MS): void {
  if (releaseTimer !== undefined) clearTimeout(releaseTimer);
  releaseTimer = undefined;
  if (delayMs <= 0) {
    set(false);
    return;
  }
  releaseTimer = setTimeout(() => {
    releaseTimer = undefined;
    set(false);
  }, delayMs);
}

export function isWritingGateHeld(): boolean {
  return held;
}

export function subscribeWritingGate(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

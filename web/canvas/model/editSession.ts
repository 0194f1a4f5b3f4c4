// Edit sessions keep a sync pull from disturbing a user who is writing: a pull
// waits until every pen is up, the strokes it inserts stay hidden while it
// runs, and they fade in over 400 ms when it ends.
import { FADE_MS, fadeInOpacity } from "../../render/tileTypes";
import { systemClock, type Clock } from "../../core/clock";
import { documentIdOfTarget } from "../../core/targetId";

export const FADE_IN_MS = FADE_MS;

export type EditSessionState =
  | { readonly phase: "EDITING" }
  | {
      readonly phase: "CATCHING_UP";
      /** Stroke ids present when the pull began, plus the user's own new ones. */
      readonly previousIds: ReadonlySet<string>;
      /** Ids the running pulls inserted. */
      readonly pulledIds: ReadonlySet<string>;
    }
  | {
      readonly phase: "FADE_IN_NEW";
      readonly newStrokeIds: ReadonlySet<string>;
      readonly startedAt: number;
    };

const EDITING: EditSessionState = { phase: "EDITING" };

function abortError(): Error {
  return new DOMException("The pull was aborted while waiting for the pen", "AbortError");
}

export class EditSession {
  private state: EditSessionState = EDITING;
  private readonly tokens = new Map<object, unknown>();
  private readonly waiters = new Set<() => void>();
  private readonly subscribers = new Set<(state: EditSessionState) => void>();
  private pulls = 0;
  private fadeTimer: unknown;

  constructor(
    private readonly listStrokeIds: () => Iterable<string>,
    private readonly clock: Clock = systemClock,
  ) {}

  getState(): EditSessionState {
    return this.state;
  }

  /** The session's time, which `startedAt` of a fade is measured in. */
  now(): number {
    return this.clock.now();
  }

  subscribe(listener: (state: EditSessionState) => void): () => void {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  }

  /**
   * Holds pulls off while a stroke is in progress. `owner` (the canvas)
   * lets everything it still holds be released when it goes away.
   */
  beginStroke(owner?: unknown): () => void {
    const token = {};
    this.tokens.set(token, owner);
    return () => {
      if (this.tokens.delete(token)) this.wakeIfIdle();
    };
  }

  /** Releases every token of `owner`, e.g. a canvas unmounted mid-stroke. */
  releaseOwner(owner: unknown): void {
    let released = false;
    for (const [token, holder] of this.tokens) {
      if (holder === owner) released = this.tokens.delete(token) || released;
    }
    if (released) this.wakeIfIdle();
  }

  get pensDown(): boolean {
    return this.tokens.size > 0;
  }

  async begin(signal?: AbortSignal): Promise<void> {
    while (this.tokens.size > 0) {
      if (signal?.aborted) throw abortError();
      await new Promise<void>((resolve) => {
        const wake = () => {
          this.waiters.delete(wake);
          signal?.removeEventListener("abort", wake);
          resolve();
        };
        this.waiters.add(wake);
        signal?.addEventListener("abort", wake, { once: true });
      });
    }
    if (signal?.aborted) throw abortError();
    this.pulls++;
    if (this.pulls === 1) {
      this.stopFade();
      this.set({
        phase: "CATCHING_UP",
        previousIds: new Set(this.listStrokeIds()),
        pulledIds: new Set(),
      });
    }
  }

  /**
   * Marks ids as inserted by the running pull. Only these are hidden and
   * faded: eraser pieces, pastes and undo restores made meanwhile are local.
   */
  recordPulledStrokes(ids: Iterable<string>): void {
    if (this.state.phase !== "CATCHING_UP") return;
    const pulledIds = new Set(this.state.pulledIds);
    for (const id of ids) pulledIds.add(id);
    this.set({ ...this.state, pulledIds });
  }

  recordLocalStroke(id: string): void {
    const state = this.state;
    if (state.phase === "CATCHING_UP") {
      if (state.previousIds.has(id)) return;
      this.set({ ...state, previousIds: new Set(state.previousIds).add(id) });
    } else if (state.phase === "FADE_IN_NEW" && state.newStrokeIds.has(id)) {
      const newStrokeIds = new Set(state.newStrokeIds);
      newStrokeIds.delete(id);
      if (newStrokeIds.size === 0) {
        this.stopFade();
        this.set(EDITING);
      } else {
        this.set({ ...state, newStrokeIds });
      }
    }
  }

  finish(): void {
    const state = this.state;
    if (state.phase !== "CATCHING_UP") return;
    this.pulls = Math.max(0, this.pulls - 1);
    if (this.pulls > 0) return;
    const newStrokeIds = new Set<string>();
    for (const id of this.listStrokeIds()) {
      if (state.pulledIds.has(id) && !state.previousIds.has(id)) newStrokeIds.add(id);
    }
    if (newStrokeIds.size === 0) {
      this.set(EDITING);
      return;
    }
    this.set({ phase: "FADE_IN_NEW", newStrokeIds, startedAt: this.clock.now() });
    this.fadeTimer = this.clock.setTimeout(() => {
      this.fadeTimer = undefined;
      this.set(EDITING);
    }, FADE_IN_MS);
  }

  /** Drops every token and waiter hold, for a workspace view that goes away. */
  dispose(): void {
    this.tokens.clear();
    this.wakeIfIdle();
    this.stopFade();
  }

  private wakeIfIdle(): void {
    if (this.tokens.size > 0) return;
    for (const wake of [...this.waiters]) wake();
  }

  private stopFade(): void {
    if (this.fadeTimer !== undefined) this.clock.clearTimeout(this.fadeTimer);
    this.fadeTimer = undefined;
  }

  private set(state: EditSessionState): void {
    this.state = state;
    for (const listener of [...this.subscribers]) listener(state);
  }
}

/** Whether a stroke is held back while a pull catches up. */
export function isStrokeHidden(state: EditSessionState, id: string): boolean {
  return state.phase === "CATCHING_UP" && state.pulledIds.has(id) && !state.previousIds.has(id);
}

/** Opacity factor of a stroke: eases new strokes in over 400 ms. */
export function fadeInFactor(state: EditSessionState, id: string, now: number): number {
  if (state.phase === "CATCHING_UP") return isStrokeHidden(state, id) ? 0 : 1;
  if (state.phase !== "FADE_IN_NEW" || !state.newStrokeIds.has(id)) return 1;
  return fadeInOpacity(now - state.startedAt);
}

// ---- window-wide registry and the pull coordinator ------------------------------

const registry = new Map<EditSession, ReadonlySet<string>>();

/** Registers a session over the target ids its workspace view shows. */
export function registerEditSession(session: EditSession, targetIds: Iterable<string>): () => void {
  const targets = new Set(targetIds);
  registry.set(session, targets);
  return () => {
    if (registry.get(session) === targets) registry.delete(session);
  };
}

const covers = (targets: ReadonlySet<string>, wanted: Iterable<string>) => {
  for (const id of wanted) if (targets.has(id)) return true;
  return false;
};

/** One per sync pull: begins and finishes the sessions its targets touch. */
export class PullCoordinator {
  private readonly begun = new Set<EditSession>();
  hasCommittedChanges = false;

  needsPreview(targetId: string): boolean {
    for (const [session, targets] of registry) {
      if (!this.begun.has(session) && targets.has(targetId)) return true;
    }
    return false;
  }

  async begin(targetIds: Iterable<string>, signal?: AbortSignal): Promise<void> {
    const wanted = [...targetIds];
    for (const [session, targets] of [...registry]) {
      if (this.begun.has(session) || !covers(targets, wanted)) continue;
      await session.begin(signal);
      this.begun.add(session);
    }
  }

  /** Begins the sessions that show a surface of one of these documents. */
  async beginDocuments(documentIds: ReadonlySet<string>, signal?: AbortSignal): Promise<void> {
    const targets = new Set<string>();
    for (const shown of registry.values())
      for (const target of shown)
        if (documentIds.has(documentIdOfTarget(target))) targets.add(target);
    if (targets.size > 0) await this.begin(targets, signal);
  }

  /** Tells every begun session which stroke ids this pull inserted. */
  recordInserted(ids: Iterable<string>): void {
    const list = [...ids];
    for (const session of this.begun) session.recordPulledStrokes(list);
  }

  finish(): void {
    for (const session of this.begun) session.finish();
    this.begun.clear();
    this.hasCommittedChanges = false;
  }
}

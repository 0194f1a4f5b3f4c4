// Re-reads in this window what other windows wrote to the database. Bus
// messages are coalesced into one refresh per frame, and nothing is re-read
// while a pointer is pressed here, so pen input is never interrupted.
import type { Clock } from "../core/clock";
import type { BusMessage } from "../platform/busMessages";
import { errorText } from "./errorText";

export const REFRESH_DELAY_MS = 16;
/** Wait before retrying a refresh that failed, so a broken read does not spin. */
export const REFRESH_RETRY_MS = 1000;

type KeepGoing = () => boolean;

export interface RefreshLoopServices {
  readonly bus: { subscribe(listener: (message: BusMessage) => void): () => void };
  readonly clock: Clock;
  /** Where pointer and blur events are heard (the window). */
  readonly events: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  /** Resolves true when the library was re-read and applied, false when it stopped early. */
  reloadLibrary(keepGoing: KeepGoing): Promise<boolean>;
  /** Resolves true when the surfaces were re-read and applied, false when it stopped early. */
  refreshWindowContent(
    targetIds: readonly string[],
    workspaceIds: readonly string[],
    keepGoing: KeepGoing,
  ): Promise<boolean>;
  reportError(message: string): void;
}

export type EnqueueWindowRefresh = (
  targetIds: readonly string[],
  workspaceIds: readonly string[],
) => void;

let directEntry: EnqueueWindowRefresh | null = null;

/** The running loop's direct entry (used by the pop-out journal replay), or null. */
export function enqueueWindowRefresh(): EnqueueWindowRefresh | null {
  return directEntry;
}

export function startWindowRefreshLoop(services: RefreshLoopServices): () => void {
  const { clock, events } = services;
  const pressed = new Set<number>();
  const targets = new Set<string>();
  const workspaces = new Set<string>();
  let libraryDirty = false;
  let running = false;
  let disposed = false;
  let timer: unknown = null;
  let timerDue = 0;

  const allowed = () => !disposed && pressed.size === 0;
  const anythingPending = () => libraryDirty || targets.size > 0 || workspaces.size > 0;

  const schedule = (delay = REFRESH_DELAY_MS) => {
    if (running || !allowed()) return;
    const due = clock.now() + delay;
    if (timer !== null) {
      // A retry wait gives way to fresh messages.
      if (timerDue <= due) return;
      clock.clearTimeout(timer);
    }
    timerDue = due;
    timer = clock.setTimeout(() => {
      timer = null;
      void refresh();
    }, delay);
  };

  const refresh = async () => {
    if (running || !allowed() || !anythingPending()) return;
    running = true;
    const reloadLibrary = libraryDirty;
    const takenTargets = [...targets];
    const takenWorkspaces = [...workspaces];
    libraryDirty = false;
    targets.clear();
    workspaces.clear();
    let failed = false;
    try {
      if (reloadLibrary && !(await services.reloadLibrary(allowed))) libraryDirty = true;
      if (takenTargets.length > 0 || takenWorkspaces.length > 0) {
        const applied = await services.refreshWindowContent(takenTargets, takenWorkspaces, allowed);
        if (!applied) restore(false, takenTargets, takenWorkspaces);
      }
    } catch (err) {
      failed = true;
      // Keep the work: dropping it would leave this window stale until the
      // next message, and edits made here would be written over stale data.
      restore(reloadLibrary, takenTargets, takenWorkspaces);
      services.reportError(errorText(err));
    } finally {
      running = false;
    }
    if (!disposed && anythingPending()) schedule(failed ? REFRESH_RETRY_MS : REFRESH_DELAY_MS);
  };

  const restore = (library: boolean, ts: readonly string[], ws: readonly string[]) => {
    if (library) libraryDirty = true;
    for (const id of ts) targets.add(id);
    for (const id of ws) workspaces.add(id);
  };

  const onMessage = (message: BusMessage) => {
    switch (message.type) {
      case "vel-target-updated":
      case "pdf-clip-created":
        targets.add(message.targetId as string);
        break;
      case "spatial-links-updated":
        workspaces.add(message.workspaceId);
        break;
      case "workspace-state-updated":
        libraryDirty = true;
        break;
      default:
        return;
    }
    schedule();
  };

  const onPointerDown = (event: Event) => {
    pressed.add((event as PointerEvent).pointerId);
  };
  const onPointerUp = (event: Event) => {
    pressed.delete((event as PointerEvent).pointerId);
    if (anythingPending()) schedule();
  };
  const onBlur = () => {
    pressed.clear();
    if (anythingPending()) schedule();
  };

  const unsubscribe = services.bus.subscribe(onMessage);
  events.addEventListener("pointerdown", onPointerDown, true);
  events.addEventListener("pointerup", onPointerUp, true);
  events.addEventListener("pointercancel", onPointerUp, true);
  events.addEventListener("blur", onBlur, true);
  const entry: EnqueueWindowRefresh = (targetIds, workspaceIds) => {
    for (const id of targetIds) targets.add(id);
    for (const id of workspaceIds) workspaces.add(id);
    if (anythingPending()) schedule();
  };
  directEntry = entry;

  return () => {
    if (disposed) return;
    disposed = true;
    if (directEntry === entry) directEntry = null;
    unsubscribe();
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    events.removeEventListener("pointerdown", onPointerDown, true);
    events.removeEventListener("pointerup", onPointerUp, true);
    events.removeEventListener("pointercancel", onPointerUp, true);
    events.removeEventListener("blur", onBlur, true);
  };
}

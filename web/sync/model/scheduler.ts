// Sync by itself: shortly after start, 2 s after new local changes, on a slow
// heartbeat with growing pauses after failures, only while the page is
// visible and never during a pen gesture; and the small keepalive push of a
// web page being closed.
import { deferWhileWriting } from "../../core/deferWhileWriting";
import { timeoutError } from "./errors";
import { isRecord, type SyncOp } from "./ops";
import { cloudDocumentOf, PUSH_BATCH_OPS } from "./push";

export const BACKOFF_MS = [20_000, 60_000, 180_000, 600_000] as const;
export const MAX_AUTO_ATTEMPTS = 8;
export const FIRST_TICK_MS = 150;
export const QUEUE_TRIGGER_MS = 2_000;
export const CHANGED_HEARTBEAT_MS = 20_000;
export const IDLE_HEARTBEAT_MS = 60_000;
export const SHARE_LIMIT_MS = 4_000;
export const KEEPALIVE_MAX_BYTES = 65_536;

/** Timers and page state, injectable so a fake clock can drive the scheduler. */
export interface SchedulerEnvironment {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  visible(): boolean;
  /** Subscribes to `online` and to the page becoming visible or hidden. */
  listen(event: "online" | "visibilitychange", fn: () => void): () => void;
  /** Runs the job now, or once the pen has been up long enough. */
  deferWhileWriting(key: string, job: () => void): () => void;
}

export function browserSchedulerEnvironment(): SchedulerEnvironment {
  return {
    now: () => Date.now(),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as number),
    visible: () => typeof document === "undefined" || document.visibilityState === "visible",
    listen: (event, fn) => {
      const target = event === "online" ? window : document;
      target.addEventListener(event, fn);
      return () => target.removeEventListener(event, fn);
    },
    deferWhileWriting,
  };
}

export interface SchedulerCallbacks {
  /** An automatic run: a failure text (or a throw) is a failure. */
  run(): Promise<string | null | undefined | void>;
  attempts(): number;
  changed(): boolean;
  inFlight(): boolean;
  hasConflicts(): Promise<boolean> | boolean;
}

export interface AutoSyncScheduler {
  sync(): void;
  queueChanged(hasNewOperations: boolean, queueSize: number): void;
  close(): void;
}

export function createAutoSyncScheduler(
  callbacks: SchedulerCallbacks,
  env: SchedulerEnvironment = browserSchedulerEnvironment(),
): AutoSyncScheduler {
  let closed = false;
  let running = false;
  let timer: unknown = null;
  let trigger: number | null = null;
  let withdraw: (() => void) | null = null;

  const clearTimer = () => {
    if (timer !== null) env.clearTimeout(timer);
    timer = null;
  };
  const schedule = (ms: number) => {
    clearTimer();
    if (!closed) timer = env.setTimeout(tick, Math.max(0, ms));
  };

  function tick() {
    timer = null;
    if (closed || running || !env.visible()) return;
    withdraw?.();
    withdraw = env.deferWhileWriting("auto-sync", () => {
      withdraw = null;
      void runTick();
    });
  }

  async function runTick() {
    if (closed || running || !env.visible()) return;
    if (!callbacks.inFlight()) trigger = null;
    running = true;
    const failed = await callbacks.run().then(
      (text) => !!text,
      () => true,
    );
    running = false;
    if (closed || !env.visible()) return;
    const attempts = callbacks.attempts();
    if (attempts >= MAX_AUTO_ATTEMPTS || (await callbacks.hasConflicts())) return;
    let delay: number;
    if (failed || attempts > 0) delay = BACKOFF_MS[Math.min(Math.max(0, attempts - 1), 3)]!;
    else delay = callbacks.changed() ? CHANGED_HEARTBEAT_MS : IDLE_HEARTBEAT_MS;
    if (trigger !== null) delay = trigger - env.now();
    schedule(delay);
  }

  const unlisten = [
    env.listen("online", () => schedule(0)),
    env.listen("visibilitychange", () => {
      if (env.visible()) schedule(0);
      else {
        clearTimer();
        withdraw?.();
        withdraw = null;
        trigger = null;
      }
    }),
  ];
  schedule(FIRST_TICK_MS);

  return {
    sync: () => schedule(0),
    queueChanged(hasNew, size) {
      if (size === 0) {
        trigger = null;
        return;
      }
      if (!hasNew || !env.visible()) return;
      trigger = env.now() + QUEUE_TRIGGER_MS;
      if (!running) schedule(QUEUE_TRIGGER_MS);
    },
    close() {
      closed = true;
      clearTimer();
      withdraw?.();
      for (const stop of unlisten) stop();
    },
  };
}

/** Runs a task against the 4 s limit of the push before sharing. */
export async function runWithShareLimit<T>(
  task: (signal: AbortSignal) => Promise<T>,
  setTimer: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
): Promise<{ timedOut: boolean; value?: T }> {
  const controller = new AbortController();
  type Outcome = { kind: "done"; value: T } | { kind: "failed"; error: unknown } | { kind: "late" };
  const limit = new Promise<Outcome>((resolve) =>
    setTimer(() => {
      resolve({ kind: "late" });
      controller.abort(timeoutError());
    }, SHARE_LIMIT_MS),
  );
  const work = task(controller.signal).then(
    (value): Outcome => ({ kind: "done", value }),
    (error: unknown): Outcome => ({ kind: "failed", error }),
  );
  const outcome = await Promise.race([work, limit]);
  if (outcome.kind === "late") return { timedOut: true };
  if (outcome.kind === "failed") throw outcome.error;
  return { timedOut: false, value: outcome.value };
}

const EMPTY_BODY = '{"operations":[]}';
const encoder = new TextEncoder();

/**
 * The body of the keepalive push of a closing page: the first queued
 * operations that fit 65,536 bytes, without anything that needs a blob.
 */
export function buildExitBody(
  ops: readonly SyncOp[],
  skipDocument: (documentId: string) => boolean,
): string | null {
  let bytes = encoder.encode(EMPTY_BODY).length;
  const parts: string[] = [];
  for (const op of ops.slice(0, PUSH_BATCH_OPS)) {
    if (skipDocument(op.documentId) || op.lastConflict) continue;
    if (op.collection === "workspaceSnapshots" || op.collection === "sessionState") continue;
    let sent: SyncOp = op;
    if (op.collection === "documents" && op.action === "put") {
      if (!isRecord(op.value) || op.value.trashedAt) continue;
      if (op.entityId === "default" && !op.value.updatedAt) continue;
      const cloud = cloudDocumentOf(op.value);
      const refersToBlob =
        cloud.sourceSha256 ||
        (isRecord(cloud.workspace) &&
          Array.isArray(cloud.workspace.resources) &&
          cloud.workspace.resources.some((r) => isRecord(r) && (r.blobId || r.sourceSha256)));
      if (refersToBlob) continue;
      sent = { ...op, value: cloud };
    }
    const { ownerAccountId: _owner, cursor: _cursor, ...plain } = sent;
    const text = JSON.stringify(plain);
    const size = encoder.encode(text).length + (parts.length ? 1 : 0);
    if (bytes + size > KEEPALIVE_MAX_BYTES) continue;
    bytes += size;
    parts.push(text);
  }
  return parts.length ? `{"operations":[${parts.join(",")}]}` : null;
}

export interface ExitSyncSource {
  /** The queue's operations in opId order (live). */
  subscribeQueue(listener: (ops: readonly SyncOp[]) => void): () => void;
  skipDocument(documentId: string): boolean;
  /** The keepalive push, or nothing when sync is not usable for this account now. */
  sendKeepalive(body: string): boolean;
  flush(): void;
  hasUnsavedWork(): boolean;
  startSync(): void;
}

/** The web page's exit sync; returns the uninstall. */
export function installExitSync(source: ExitSyncSource, page: Window = window): () => void {
  let prepared: string | null = null;
  let lastSize = 0;
  let waiting: ReturnType<typeof setTimeout> | null = null;
  let latest: readonly SyncOp[] = [];
  const prepare = () => {
    prepared = buildExitBody(latest, source.skipDocument);
  };
  const stop = source.subscribeQueue((ops) => {
    latest = ops;
    if (waiting) clearTimeout(waiting);
    waiting = null;
    if (ops.length <= lastSize) prepared = ops.length ? prepared : null;
    if (ops.length > 0) {
      if (lastSize === 0) prepare();
      else waiting = setTimeout(prepare, 250);
    }
    lastSize = ops.length;
  });
  const beforeUnload = (event: BeforeUnloadEvent) => {
    if (lastSize > 0 || source.hasUnsavedWork()) event.preventDefault();
  };
  const pageHide = () => {
    source.flush();
    if (prepared) source.sendKeepalive(prepared);
  };
  const hidden = () => {
    if (document.visibilityState !== "hidden") return;
    source.flush();
    prepare();
    source.startSync();
  };
  page.addEventListener("beforeunload", beforeUnload);
  page.addEventListener("pagehide", pageHide);
  page.document.addEventListener("visibilitychange", hidden);
  return () => {
    stop();
    if (waiting) clearTimeout(waiting);
    page.removeEventListener("beforeunload", beforeUnload);
    page.removeEventListener("pagehide", pageHide);
    page.document.removeEventListener("visibilitychange", hidden);
  };
}

// Anchors on their way to a pane: handed over at once when the pane that shows
// the resource listens, else kept for a while for a pane that is still opening.
export const PENDING_ANCHOR_MS = 15_000;

export interface PaneAnchor {
  readonly resourceId?: string;
  readonly [field: string]: unknown;
}

export interface AnchorTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

type Handler = (anchor: PaneAnchor) => void;

const keyOf = (workspaceId: string, paneId: string, resourceId: string) =>
  JSON.stringify([workspaceId, paneId, resourceId]);

export class PaneAnchors {
  private readonly pending = new Map<string, { anchor: PaneAnchor; timer: unknown }>();
  private readonly receivers = new Map<string, Handler>();

  constructor(private readonly timers: AnchorTimers = globalThis) {}

  deliver(workspaceId: string, paneId: string, anchor: PaneAnchor): void {
    if (!anchor.resourceId) return;
    const key = keyOf(workspaceId, paneId, anchor.resourceId);
    this.drop(key);
    const receiver = this.receivers.get(key);
    if (receiver) {
      receiver(anchor);
      return;
    }
    const timer = this.timers.setTimeout(() => {
      if (this.pending.get(key)?.timer === timer) this.pending.delete(key);
    }, PENDING_ANCHOR_MS);
    this.pending.set(key, { anchor, timer });
  }

  /** Listens for the pane's anchors; one waiting for it comes in the next microtask. */
  receive(workspaceId: string, paneId: string, resourceId: string, handler: Handler): () => void {
    const key = keyOf(workspaceId, paneId, resourceId);
    this.receivers.set(key, handler);
    queueMicrotask(() => {
      const waiting = this.pending.get(key);
      if (!waiting || this.receivers.get(key) !== handler) return;
      this.drop(key);
      handler(waiting.anchor);
    });
    return () => {
      if (this.receivers.get(key) === handler) this.receivers.delete(key);
    };
  }

  hasPending(workspaceId: string, paneId: string, resourceId: string): boolean {
    return this.pending.has(keyOf(workspaceId, paneId, resourceId));
  }

  private drop(key: string): void {
    const waiting = this.pending.get(key);
    if (!waiting) return;
    this.timers.clearTimeout(waiting.timer);
    this.pending.delete(key);
  }
}

export const paneAnchors = new PaneAnchors();

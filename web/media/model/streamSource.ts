// One playable address per video, shared by every view that shows it: the
// entry resolves the address, renews it before it runs out, tells each viewer
// about a new one, and lets go of it (and of what its opener holds) a few
// seconds after the last viewer left, so a re-docked pane finds it still warm.

/** A playable address; `renew` gives the next one. */
export interface ResolvedSource {
  readonly url: string;
  /** Milliseconds since the epoch. */
  readonly expiresAt?: number;
  readonly renew?: () => Promise<ResolvedSource>;
}

export interface SourceOpener {
  open(signal: AbortSignal): Promise<ResolvedSource>;
  dispose?(): void;
  /** Whether a failed address failed because only the desktop may play it. */
  checkDesktopRequired?(url: string, signal: AbortSignal): Promise<boolean>;
}

export interface SourceViewer {
  /** A new address (told once per address). */
  readonly onUrl: (url: string) => void;
  /** Renewal failed, or the entry failed for good. */
  readonly onError?: (error: unknown) => void;
}

export interface SourceAttachment {
  /** The first address. */
  readonly ready: Promise<string>;
  expiresAt(): number | undefined;
  checkDesktopRequired(url: string): Promise<boolean>;
  /** Leaves the entry; at once, or (keep-alive) after the grace period. */
  dispose(immediately?: boolean): void;
}

export const KEEP_ALIVE_MS = 8_000;
export const MIN_RENEW_DELAY_MS = 100;
const BLOB_RENEW_MARGIN_CAP_MS = 300_000;
const RETRY_MIN_MS = 1_000;
const RETRY_MAX_MS = 30_000;
const STOPPING_STATUSES = new Set([401, 403, 404]);
export const DESKTOP_REQUIRED = "DESKTOP_REQUIRED";

export const statusOf = (error: unknown): number | undefined => {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === "number" ? status : undefined;
};
export const codeOf = (error: unknown): string | undefined => {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === "string" ? code : undefined;
};

/** When an address that runs out at `expiresAt` is renewed. */
export function renewalTime(expiresAt: number, now: number, remote: boolean): number {
  const r = expiresAt - now;
  const margin = remote ? r / 5 : Math.min(BLOB_RENEW_MARGIN_CAP_MS, r / 5);
  return now + Math.max(MIN_RENEW_DELAY_MS, r - margin);
}

/** The wait before a failed renewal is tried again. */
export function retryDelay(remainingMs: number): number {
  if (!(remainingMs > 0)) return RETRY_MAX_MS;
  return Math.min(RETRY_MAX_MS, Math.max(RETRY_MIN_MS, remainingMs / 2));
}

function abortError(): Error {
  return new DOMException("The video source was released", "AbortError");
}

interface ViewerSlot {
  readonly viewer: SourceViewer;
  last?: string;
}

export class StreamEntry {
  private readonly viewers = new Map<symbol, ViewerSlot>();
  private current: ResolvedSource | undefined;
  private pending: Promise<ResolvedSource> | undefined;
  private renewAt: number | undefined;
  private renewTimer: ReturnType<typeof setTimeout> | undefined;
  private disposeTimer: ReturnType<typeof setTimeout> | undefined;
  private failure: unknown;
  private disposed = false;
  readonly controller = new AbortController();

  constructor(
    private readonly opener: SourceOpener,
    readonly remote: boolean,
    private readonly onDisposed: (entry: StreamEntry) => void = () => {},
  ) {}

  get isDisposed(): boolean {
    return this.disposed;
  }

  attach(viewer: SourceViewer, keepAlive: boolean): SourceAttachment {
    if (this.disposed) throw new Error("Attaching to a released video source");
    clearTimeout(this.disposeTimer);
    this.disposeTimer = undefined;
    const id = Symbol("viewer");
    const slot: ViewerSlot = { viewer };
    this.viewers.set(id, slot);
    let ready: Promise<string>;
    const now = Date.now();
    if (this.failure !== undefined) {
      ready = Promise.reject(this.failure);
    } else if (
      this.current &&
      !(this.current.expiresAt !== undefined && this.current.expiresAt <= now)
    ) {
      const url = this.current.url;
      slot.last = url;
      queueMicrotask(() => this.viewers.get(id) === slot && viewer.onUrl(url));
      ready = Promise.resolve(url);
    } else {
      ready = this.resolve().then((r) => r.url);
    }
    ready.catch(() => {});
    this.schedule();
    return {
      ready,
      expiresAt: () => this.current?.expiresAt,
      checkDesktopRequired: (url) => this.checkDesktopRequired(id, url),
      dispose: (immediately = false) => this.detach(id, immediately || !keepAlive),
    };
  }

  private resolve(): Promise<ResolvedSource> {
    if (!this.pending) {
      const signal = this.controller.signal;
      const operation = this.current?.renew ?? (() => this.opener.open(signal));
      const run = (async () => {
        if (signal.aborted) throw abortError();
        const result = await operation();
        if (signal.aborted) throw abortError();
        this.adopt(result);
        return result;
      })();
      this.pending = run;
      const clear = () => {
        if (this.pending === run) this.pending = undefined;
      };
      run.then(clear, clear);
    }
    return this.pending;
  }

  private adopt(result: ResolvedSource): void {
    this.current = result;
    const now = Date.now();
    this.renewAt =
      result.renew && result.expiresAt !== undefined
        ? renewalTime(result.expiresAt, now, this.remote)
        : undefined;
    for (const slot of this.viewers.values()) {
      if (slot.last === result.url) continue;
      slot.last = result.url;
      slot.viewer.onUrl(result.url);
    }
    this.schedule();
  }

  private schedule(): void {
    clearTimeout(this.renewTimer);
    this.renewTimer = undefined;
    if (this.disposed || !this.viewers.size || this.renewAt === undefined) return;
    if (this.failure !== undefined) return;
    const delay = Math.max(MIN_RENEW_DELAY_MS, this.renewAt - Date.now());
    this.renewTimer = setTimeout(() => void this.renew(), delay);
  }

  private async renew(): Promise<void> {
    this.renewTimer = undefined;
    const before = this.current;
    try {
      await this.resolve();
    } catch (error) {
      if (this.disposed || this.controller.signal.aborted) return;
      const now = Date.now();
      if (codeOf(error) === DESKTOP_REQUIRED) {
        this.failure = error;
        this.renewAt = undefined;
        this.tell(error);
        return;
      }
      const expired = before?.expiresAt !== undefined && before.expiresAt <= now;
      const status = statusOf(error);
      if (this.remote && ((status !== undefined && STOPPING_STATUSES.has(status)) || expired)) {
        this.renewAt = undefined;
        this.tell(error);
        return;
      }
      this.renewAt = now + retryDelay((before?.expiresAt ?? now) - now);
      this.schedule();
    }
  }

  private tell(error: unknown): void {
    for (const slot of this.viewers.values()) slot.viewer.onError?.(error);
  }

  private async checkDesktopRequired(id: symbol, url: string): Promise<boolean> {
    if (this.failure !== undefined) return codeOf(this.failure) === DESKTOP_REQUIRED;
    if (!this.viewers.has(id) || !this.opener.checkDesktopRequired) return false;
    const required = await this.opener.checkDesktopRequired(url, this.controller.signal);
    if (!required || !this.viewers.has(id)) return false;
    const error = Object.assign(new Error("Only the desktop application may play this video"), {
      status: 403,
      code: DESKTOP_REQUIRED,
    });
    this.failure = error;
    this.renewAt = undefined;
    this.schedule();
    this.tell(error);
    return true;
  }

  private detach(id: symbol, immediately: boolean): void {
    if (!this.viewers.delete(id) || this.viewers.size) return;
    this.schedule();
    if (immediately) this.dispose();
    else this.disposeTimer = setTimeout(() => this.dispose(), KEEP_ALIVE_MS);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    clearTimeout(this.renewTimer);
    clearTimeout(this.disposeTimer);
    this.onDisposed(this);
    this.controller.abort(abortError());
    this.opener.dispose?.();
  }
}

const shared = new Map<string, { scope: readonly unknown[]; entry: StreamEntry }>();

const sameScope = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

/**
 * The entry of a key when its scope is the same, else a new one (a different
 * scope takes the key over); without a key a private entry.
 */
export function streamEntryFor(
  key: string | undefined,
  scope: readonly unknown[],
  makeOpener: () => SourceOpener,
  remote: boolean,
): StreamEntry {
  if (key === undefined) return new StreamEntry(makeOpener(), remote);
  const found = shared.get(key);
  if (found && !found.entry.isDisposed && sameScope(found.scope, scope)) return found.entry;
  const entry = new StreamEntry(makeOpener(), remote, (gone) => {
    if (shared.get(key)?.entry === gone) shared.delete(key);
  });
  shared.set(key, { scope: [...scope], entry });
  return entry;
}

/** The shared entries held now, by key (for diagnostics and tests). */
export function sharedStreamKeys(): string[] {
  return [...shared.keys()];
}

// The one admission queue for every PDF raster on the page: jobs start by
// priority, two at a time, within a pixel budget that counts both the rasters
// being painted and the finished ones still on screen. Low jobs wait while the
// pen writes; low rasters make room for higher ones. The retained rasters also
// count in the page's shared pixel budget, beside the canvases' tiles.
import { isWritingGateHeld, subscribeWritingGate } from "../../core/writingGate";
import { writingLock } from "../../core/writingLock";
import type { PixelBudget, PixelHolder } from "../../render/pixelBudget";
import { pageRenderResources } from "../../render/renderResources";

export const PdfRasterPriority = {
  Background: 0,
  Thumbnail: 1,
  Overscan: 2,
  Visible: 3,
  FocusedPane: 4,
  FocusedPage: 5,
  Clip: 6,
} as const;
export type PdfRasterPriority = (typeof PdfRasterPriority)[keyof typeof PdfRasterPriority];

/** One on-screen raster slot (a page frame); its priority, when set, overrides its jobs'. */
export interface RasterSurface {
  priority?: number;
}

export type DisposeRaster = (evicted: boolean) => void;

export interface RasterJob<T> {
  readonly pixels: number;
  readonly priority: number;
  readonly surface?: RasterSurface;
  readonly signal?: AbortSignal;
  run(signal: AbortSignal, retain: (dispose: DisposeRaster) => void): Promise<T>;
}

export interface RasterUsage {
  readonly inFlight: number;
  readonly queued: number;
  readonly retainedPixels: number;
  readonly inFlightPixels: number;
  readonly totalPixels: number;
}

/** Whether background rasters must wait, and a way to hear when they may go. */
export interface WritingWatch {
  held(): boolean;
  subscribe(onRelease: () => void): () => void;
}

export interface SchedulerOptions {
  readonly maxInFlight?: number;
  readonly maxPixels?: number;
  readonly replacementPixels?: number;
  readonly writing?: WritingWatch;
  /** The page's shared budget; none in tests that count only this scheduler. */
  readonly budget?: PixelBudget | null;
}

interface QueuedJob {
  pixels: number;
  readonly priority: number;
  readonly surface?: RasterSurface;
  readonly signal: AbortSignal;
  readonly run: RasterJob<unknown>["run"];
  readonly resolve: (value: unknown) => void;
  readonly reject: (reason: unknown) => void;
  onAbort?: () => void;
  retained: boolean;
}

interface Retained {
  readonly pixels: number;
  readonly dispose: DisposeRaster;
  readonly priority: number;
}

const NEVER_ABORTED = new AbortController().signal;

function abortReason(signal: AbortSignal): unknown {
  if (signal.reason !== undefined) return signal.reason;
  const error = new Error("The operation was aborted");
  error.name = "AbortError";
  return error;
}

/** The document is being written on: the lock, the gate that outlasts it, or the root's mark. */
export const pageWritingWatch: WritingWatch = {
  held: () =>
    writingLock().isWriting ||
    isWritingGateHeld() ||
    globalThis.document?.documentElement.getAttribute("data-vel-lock") === "writing",
  subscribe(onRelease) {
    const stops = [
      subscribeWritingGate((held) => !held && onRelease()),
      writingLock().subscribe({ released: onRelease }),
    ];
    const root = globalThis.document?.documentElement;
    if (root && typeof MutationObserver === "function") {
      const observer = new MutationObserver(onRelease);
      observer.observe(root, { attributes: true, attributeFilter: ["data-vel-lock"] });
      stops.push(() => observer.disconnect());
    }
    return () => stops.forEach((stop) => stop());
  },
};

export class PdfRasterScheduler implements PixelHolder {
  readonly maxInFlight: number;
  readonly maxPixels: number;
  readonly replacementPixels: number;
  private readonly queue: QueuedJob[] = [];
  private readonly active = new Set<QueuedJob>();
  private readonly retained = new Map<RasterSurface, Retained>();
  private pumpScheduled = false;
  private stopWatching: (() => void) | null = null;
  private readonly writing: WritingWatch;
  private readonly budget: PixelBudget | null;

  constructor(options: SchedulerOptions = {}) {
    this.maxInFlight = options.maxInFlight ?? 2;
    this.maxPixels = options.maxPixels ?? 48_000_000;
    this.replacementPixels = options.replacementPixels ?? 8_000_000;
    this.writing = options.writing ?? pageWritingWatch;
    this.budget = options.budget ?? null;
  }

  get usage(): RasterUsage {
    const retainedPixels = this.retainedPixels();
    let inFlightPixels = 0;
    for (const job of this.active) inFlightPixels += job.pixels;
    return {
      inFlight: this.active.size,
      queued: this.queue.length,
      retainedPixels,
      inFlightPixels,
      totalPixels: retainedPixels + inFlightPixels,
    };
  }

  schedule<T>(job: RasterJob<T>): { promise: Promise<T> } {
    const signal = job.signal ?? NEVER_ABORTED;
    if (signal.aborted) return { promise: Promise.reject(abortReason(signal)) };
    const limit = job.surface ? this.maxPixels - this.replacementPixels : this.maxPixels;
    if (!Number.isSafeInteger(job.pixels) || job.pixels < 1 || job.pixels > limit) {
      return { promise: Promise.reject(new RangeError("PDF raster exceeds the pixel budget")) };
    }
    const promise = new Promise<T>((resolve, reject) => {
      const queued: QueuedJob = {
        pixels: job.pixels,
        priority: job.priority,
        surface: job.surface,
        signal,
        run: job.run,
        resolve: resolve as (value: unknown) => void,
        reject,
        retained: false,
      };
      queued.onAbort = () => {
        const index = this.queue.indexOf(queued);
        if (index >= 0) this.queue.splice(index, 1);
        reject(abortReason(signal));
        this.wake();
      };
      signal.addEventListener("abort", queued.onAbort, { once: true });
      this.queue.push(queued);
    });
    this.wake();
    return { promise };
  }

  setPriority(surface: RasterSurface, priority: number): void {
    surface.priority = priority;
    this.wake();
  }

  release(surface: RasterSurface): void {
    const entry = this.retained.get(surface);
    if (entry) {
      this.retained.delete(surface);
      entry.dispose(false);
    }
    this.wake();
  }

  // --- the page's pixel budget -------------------------------------------------------------

  pixels(): number {
    return this.retainedPixels();
  }

  /** The budget asks for room: the lowest, then the oldest, idle rasters go first. */
  evictToPixelBudget(pixels: number): void {
    const idle = [...this.retained].filter(([surface]) => !this.isRunning(surface));
    idle.sort((a, b) => this.priorityOfRetained(a) - this.priorityOfRetained(b));
    let held = this.retainedPixels();
    for (const [surface, entry] of idle) {
      if (held <= pixels) break;
      this.retained.delete(surface);
      held -= entry.pixels;
      entry.dispose(true);
    }
  }

  stats(): { tiles: number; bytes: number } {
    return { tiles: this.retained.size, bytes: this.retainedPixels() * 4 };
  }

  clear(): void {
    const all = [...this.retained.values()];
    this.retained.clear();
    for (const entry of all) entry.dispose(true);
  }

  // --- running -----------------------------------------------------------------------------

  private retainedPixels(): number {
    let n = 0;
    for (const entry of this.retained.values()) n += entry.pixels;
    return n;
  }

  private priorityOfRetained([surface, entry]: [RasterSurface, Retained]): number {
    return surface.priority ?? entry.priority;
  }

  private effective(job: QueuedJob): number {
    return job.surface?.priority ?? job.priority;
  }

  private isRunning(surface: RasterSurface): boolean {
    for (const job of this.active) if (job.surface === surface) return true;
    return false;
  }

  private wake(): void {
    if (this.pumpScheduled) return;
    this.pumpScheduled = true;
    queueMicrotask(() => {
      this.pumpScheduled = false;
      this.pump();
    });
  }

  private pump(): void {
    const order = this.queue.map((job, index) => ({ job, index }));
    order.sort((a, b) => this.effective(b.job) - this.effective(a.job) || a.index - b.index);
    this.queue.splice(0, this.queue.length, ...order.map((o) => o.job));
    const writing = this.writing.held();
    while (this.queue.length > 0 && this.active.size < this.maxInFlight) {
      const index = this.queue.findIndex(
        (job) => (!writing || this.effective(job) > PdfRasterPriority.Thumbnail) && this.admit(job),
      );
      if (index < 0) break;
      this.start(this.queue.splice(index, 1)[0]!);
    }
    if (this.queue.length > 0 && writing) {
      this.stopWatching ??= this.writing.subscribe(() => this.wake());
    } else {
      this.stopWatching?.();
      this.stopWatching = null;
    }
  }

  /** Makes room for a job; evicts only when that is enough to admit it. */
  private admit(job: QueuedJob): boolean {
    const p = this.effective(job);
    const running = [...this.active];
    if (
      p <= PdfRasterPriority.Thumbnail &&
      this.maxInFlight > 1 &&
      running.some((other) => this.effective(other) <= PdfRasterPriority.Thumbnail)
    ) {
      return false;
    }
    if (job.surface && running.some((other) => other.surface === job.surface)) return false;
    const net = (j: QueuedJob) =>
      j.surface ? Math.max(0, j.pixels - (this.retained.get(j.surface)?.pixels ?? 0)) : j.pixels;
    const { totalPixels, retainedPixels } = this.usage;
    let excess = totalPixels + job.pixels - this.maxPixels;
    if (job.surface) {
      const runningSurfaceNet = running
        .filter((j) => j.surface)
        .reduce((sum, j) => sum + net(j), 0);
      const surfaceLimit = this.maxPixels - this.replacementPixels;
      excess = Math.max(excess, retainedPixels + runningSurfaceNet + net(job) - surfaceLimit);
    }
    if (excess <= 0) return true;
    const victims: [RasterSurface, Retained][] = [];
    for (const [surface, entry] of this.retained) {
      if (excess <= 0) break;
      const priority = this.priorityOfRetained([surface, entry]);
      if (surface === job.surface || this.isRunning(surface)) continue;
      if (priority > PdfRasterPriority.Overscan || priority >= p) continue;
      victims.push([surface, entry]);
      excess -= entry.pixels;
    }
    if (excess > 0) return false;
    for (const [surface, entry] of victims) {
      this.retained.delete(surface);
      entry.dispose(true);
    }
    return true;
  }

  private start(job: QueuedJob): void {
    this.active.add(job);
    if (job.onAbort) job.signal.removeEventListener("abort", job.onAbort);
    const retain = (dispose: DisposeRaster) => {
      if (!job.surface || job.retained || !this.active.has(job)) {
        throw new Error("No active PDF raster to retain");
      }
      const previous = this.retained.get(job.surface);
      if (previous) {
        this.retained.delete(job.surface);
        previous.dispose(false);
      }
      this.retained.set(job.surface, { pixels: job.pixels, dispose, priority: job.priority });
      job.pixels = 0;
      job.retained = true;
      if (this.budget) {
        this.budget.registerTileRenderer(this, () => {});
        this.budget.enforce();
      }
    };
    void (async () => {
      try {
        if (job.signal.aborted) throw abortReason(job.signal);
        const result = await job.run(job.signal, retain);
        if (job.signal.aborted) throw abortReason(job.signal);
        job.resolve(result);
      } catch (error) {
        job.reject(error);
      } finally {
        this.active.delete(job);
        this.wake();
      }
    })();
  }
}

let pageScheduler: PdfRasterScheduler | undefined;

/** The page's one scheduler, counted in the page's shared pixel budget. */
export function pdfRasterScheduler(): PdfRasterScheduler {
  pageScheduler ??= new PdfRasterScheduler({ budget: pageRenderResources().budget });
  return pageScheduler;
}

const MAX_RASTER_SIDE = 8192;
const MAX_RASTER_PIXELS = 8_000_000;

/** The raster size of a page (points at scale 1) that keeps it under 8,000,000 pixels. */
export function pageRasterSize(
  width: number,
  height: number,
  devicePixelRatio?: number,
): { width: number; height: number; density: number } {
  const ratio = devicePixelRatio || 1;
  const sizeAt = (x: number) => ({
    width: Math.min(MAX_RASTER_SIDE, Math.max(1, Math.ceil(width * x))),
    height: Math.min(MAX_RASTER_SIDE, Math.max(1, Math.ceil(height * x))),
  });
  const fits = (x: number) => {
    const size = sizeAt(x);
    return size.width * size.height <= MAX_RASTER_PIXELS;
  };
  let density = Math.min(
    Math.max(1, ratio),
    MAX_RASTER_SIDE / Math.max(width, height, 1),
    Math.sqrt(MAX_RASTER_PIXELS / Math.max(1, width * height)),
  );
  if (!fits(density)) {
    let lo = 0;
    let hi = density;
    for (let i = 0; i < 24; i++) {
      const mid = (lo + hi) / 2;
      if (fits(mid)) lo = mid;
      else hi = mid;
    }
    density = lo;
  }
  return { ...sizeAt(density), density };
}

/** The scale of a clip capture: 3.5 up to ratio 1.2, 4 above, less for wide or tall clips. */
export function clipCaptureScale(width: number, height: number, devicePixelRatio?: number): number {
  const ratio = devicePixelRatio || 1;
  return Math.min(
    Math.min(4, Math.max(3.5, Math.ceil(ratio * 2.5))),
    2800 / Math.max(1, width),
    2800 / Math.max(1, height),
  );
}

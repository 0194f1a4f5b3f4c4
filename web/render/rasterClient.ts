// Page side of the raster worker: sends each stroke once, names it by id after
// that, resends what the worker lost, and gives the worker up for good on failure.
import {
  encodeDelta,
  STROKE_STORE_LIMIT,
  type PageToWorker,
  type RasterTile,
  type WorkerToPage,
} from "./rasterProtocol";
import type { Stroke } from "../core/stroke";

export type RasterDegradedReason =
  | "worker-unavailable"
  | "offscreen-canvas-unavailable"
  | "offscreen-2d-unavailable"
  | "worker-start-failed"
  | "worker-error"
  | "worker-message-error"
  | "worker-post-failed"
  | "rasterization-failed";

export interface RasterStatus {
  thread: "worker" | "main";
  degraded: boolean;
  reasons: RasterDegradedReason[];
}

export interface RasterRequest {
  tile: RasterTile;
  strokes: readonly Stroke[];
}

/** What the client needs of the platform; tests hand in their own. */
export interface RasterEnvironment {
  hasWorkers(): boolean;
  hasOffscreenCanvas(): boolean;
  offscreen2dWorks(): boolean;
  createWorker(): Worker;
}

const MAX_RESENDS = 2;

/**
 * A stroke's name between page and worker. Ids are unique within a surface
 * only, and every canvas of the page shares the worker: two boards with the
 * same stroke ids must not take each other's records.
 */
export const rasterKey = (stroke: Stroke): string => `${stroke.targetId} ${stroke.id}`;

interface Pending {
  request: RasterRequest;
  attempt: number;
  resolve(bitmap: ImageBitmap | undefined): void;
}

export const browserRasterEnvironment: RasterEnvironment = {
  hasWorkers: () => typeof Worker !== "undefined",
  hasOffscreenCanvas: () => typeof OffscreenCanvas !== "undefined",
  offscreen2dWorks: () => {
    try {
      return new OffscreenCanvas(1, 1).getContext("2d") !== null;
    } catch {
      return false;
    }
  },
  createWorker: () =>
    new Worker(new URL("../workers/velRaster.worker.ts", import.meta.url), { type: "module" }),
};

export class RasterClient {
  private worker: Worker | undefined;
  private started = false;
  private nextId = 0;
  private readonly pending = new Map<number, Pending>();
  /** Stroke key to the record last sent, least recently sent first. */
  private readonly known = new Map<string, Stroke>();
  /** Strokes named by requests in flight: kept in `known` however full it is. */
  private readonly pinned = new Map<string, number>();
  private reasons: RasterDegradedReason[] = [];
  posted = 0;

  constructor(private readonly env: RasterEnvironment = browserRasterEnvironment) {}

  rasterWorkerAvailable(): boolean {
    if (!this.started) this.start();
    return this.worker !== undefined;
  }

  rasterStatus(): RasterStatus {
    return {
      thread: this.worker ? "worker" : "main",
      degraded: this.reasons.length > 0,
      reasons: [...this.reasons],
    };
  }

  /** Nothing when the worker cannot be used: the caller paints on the page thread. */
  requestTileRaster(request: RasterRequest): Promise<ImageBitmap | undefined> | undefined {
    if (!this.rasterWorkerAvailable()) return undefined;
    return new Promise((resolve) => this.send({ request, attempt: 0, resolve }));
  }

  forgetRasterStrokes(strokes: readonly Stroke[]): void {
    const ids: string[] = [];
    for (const s of strokes) {
      const key = rasterKey(s);
      if (this.known.get(key) === s) {
        this.known.delete(key);
        ids.push(key);
      }
    }
    if (ids.length > 0 && this.worker) this.post({ kind: "delete", strokeIds: ids }, []);
  }

  private start(): void {
    this.started = true;
    const reasons: RasterDegradedReason[] = [];
    if (!this.env.hasWorkers()) reasons.push("worker-unavailable");
    if (!this.env.hasOffscreenCanvas()) reasons.push("offscreen-canvas-unavailable");
    else if (!this.env.offscreen2dWorks()) reasons.push("offscreen-2d-unavailable");
    if (reasons.length > 0) return this.giveUp(reasons);
    try {
      const worker = this.env.createWorker();
      worker.addEventListener("error", (event) => {
        event.preventDefault();
        this.giveUp(["worker-error"]);
      });
      worker.addEventListener("messageerror", () => this.giveUp(["worker-message-error"]));
      worker.addEventListener("message", (event: MessageEvent<WorkerToPage>) =>
        this.onReply(event.data),
      );
      this.worker = worker;
    } catch {
      this.giveUp(["worker-start-failed"]);
    }
  }

  private giveUp(reasons: RasterDegradedReason[]): void {
    this.worker?.terminate();
    this.worker = undefined;
    this.reasons = reasons;
    this.known.clear();
    this.pinned.clear();
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const p of pending) p.resolve(undefined);
  }

  private pin(strokes: readonly Stroke[], by: 1 | -1): void {
    for (const s of strokes) {
      const key = rasterKey(s);
      const n = (this.pinned.get(key) ?? 0) + by;
      if (n > 0) this.pinned.set(key, n);
      else this.pinned.delete(key);
    }
  }

  private send(entry: Pending, forced?: ReadonlySet<string>): void {
    if (!this.worker) return entry.resolve(undefined);
    const id = this.nextId++;
    this.pending.set(id, entry);
    this.pin(entry.request.strokes, 1);
    const strokeIds: string[] = [];
    const toSend: Stroke[] = [];
    for (const stroke of entry.request.strokes) {
      const key = rasterKey(stroke);
      strokeIds.push(key);
      if (forced?.has(key) || this.known.get(key) !== stroke) toSend.push({ ...stroke, id: key });
      this.known.delete(key);
      this.known.set(key, stroke);
    }
    this.trimKnown();
    const message: PageToWorker = { kind: "render", id, tile: entry.request.tile, strokeIds };
    const transfer: Transferable[] = [];
    if (toSend.length > 0) {
      message.delta = encodeDelta(toSend);
      transfer.push(message.delta.points.buffer);
    }
    this.post(message, transfer);
  }

  private trimKnown(): void {
    if (this.known.size <= STROKE_STORE_LIMIT) return;
    for (const id of this.known.keys()) {
      if (this.known.size <= STROKE_STORE_LIMIT) break;
      if (!this.pinned.has(id)) this.known.delete(id);
    }
  }

  private post(message: PageToWorker, transfer: Transferable[]): void {
    try {
      this.posted += 1;
      this.worker!.postMessage(message, transfer);
    } catch {
      this.giveUp(["worker-post-failed"]);
    }
  }

  private stillCurrent(request: RasterRequest): boolean {
    return request.strokes.every((s) => this.known.get(rasterKey(s)) === s);
  }

  private take(id: number): Pending | undefined {
    const entry = this.pending.get(id);
    if (!entry) return undefined;
    this.pending.delete(id);
    this.pin(entry.request.strokes, -1);
    return entry;
  }

  private onReply(reply: WorkerToPage): void {
    if (!this.worker) {
      if (reply?.kind === "bitmap") reply.bitmap?.close?.();
      return;
    }
    if (reply?.kind === "missing") {
      const entry = this.take(reply.id);
      if (!entry) return;
      if (!this.stillCurrent(entry.request)) return entry.resolve(undefined);
      if (
        entry.attempt >= MAX_RESENDS ||
        !Array.isArray(reply.strokeIds) ||
        reply.strokeIds.length === 0
      ) {
        entry.resolve(undefined);
        return this.giveUp(["rasterization-failed"]);
      }
      return this.send({ ...entry, attempt: entry.attempt + 1 }, new Set(reply.strokeIds));
    }
    if (reply?.kind === "error") return this.giveUp(["rasterization-failed"]);
    if (reply?.kind !== "bitmap" || typeof reply.bitmap?.close !== "function") {
      return this.giveUp(["worker-message-error"]);
    }
    const entry = this.take(reply.id);
    if (!entry) return reply.bitmap.close();
    if (this.stillCurrent(entry.request)) return entry.resolve(reply.bitmap);
    reply.bitmap.close();
    entry.resolve(undefined);
  }
}

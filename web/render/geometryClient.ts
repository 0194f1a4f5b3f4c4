// The page side of the geometry worker: request ids, pending answers, and the
// permanent fall-back to the page thread once the worker is missing or fails.
import {
  clusterStrokes,
  DEFAULT_CLUSTER_PROXIMITY,
  type ClusterInput,
} from "../ink/clusterStrokes";
import type { Stroke } from "../core/stroke";
import type {
  GeometryRequest,
  GeometryRequestMessage,
  GeometryResponse,
  GeometryResponseMessage,
} from "./geometryProtocol";
import {
  prepareStrokeGeometry,
  type GeometryOptions,
  type StrokeGeometry,
} from "../ink/strokeGeometry";

/** What the client needs of a Worker; a Web Worker satisfies it as is. */
export interface WorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  addEventListener(
    type: "message" | "error" | "messageerror",
    listener: (event: { data?: unknown; preventDefault?: () => void }) => void,
  ): void;
}

export type WorkerFactory = () => WorkerLike | null;

export const browserGeometryWorker: WorkerFactory = () =>
  typeof Worker === "undefined"
    ? null
    : (new Worker(new URL("../workers/velGeometry.worker.ts", import.meta.url), {
        type: "module",
      }) as unknown as WorkerLike);

export class GeometryWorkerClient {
  private worker: WorkerLike | null = null;
  private created = false;
  private failed = false;
  private nextId = 0;
  private pending = new Map<number, (response: GeometryResponse | undefined) => void>();

  constructor(private readonly factory: WorkerFactory = browserGeometryWorker) {}

  /** True once the client has given up on its worker for good. */
  get onPageThread(): boolean {
    return this.failed;
  }

  async prepareGeometryBatch(
    strokes: readonly Stroke[],
    zoom: number,
    options: GeometryOptions,
  ): Promise<StrokeGeometry[]> {
    if (strokes.length === 0) return [];
    const response = await this.request({ kind: "prepare", strokes: [...strokes], zoom, options });
    if (response?.kind === "prepare" && response.geometry.length === strokes.length) {
      return response.geometry;
    }
    return strokes.map((s) => prepareStrokeGeometry(s, zoom, options));
  }

  async clusterIds(
    strokes: readonly ClusterInput[],
    proximityThreshold = DEFAULT_CLUSTER_PROXIMITY,
  ): Promise<(string | null)[]> {
    if (strokes.length === 0) return [];
    const plain = strokes.map(({ bbox, targetId, cluster_id }) => ({ bbox, targetId, cluster_id }));
    const response = await this.request({ kind: "cluster", strokes: plain, proximityThreshold });
    if (response?.kind === "cluster" && response.clusterIds.length === strokes.length) {
      return response.clusterIds;
    }
    return clusterStrokes(plain, proximityThreshold).map((s) => s.cluster_id);
  }

  private ensureWorker(): WorkerLike | null {
    if (this.created) return this.worker;
    this.created = true;
    try {
      this.worker = this.factory();
    } catch {
      this.worker = null;
    }
    if (!this.worker) {
      this.failed = true;
      return null;
    }
    this.worker.addEventListener("message", (event) => this.onMessage(event.data));
    this.worker.addEventListener("error", (event) => {
      event.preventDefault?.();
      this.fail();
    });
    this.worker.addEventListener("messageerror", () => this.fail());
    return this.worker;
  }

  private request(request: GeometryRequest): Promise<GeometryResponse | undefined> {
    const worker = this.failed ? null : this.ensureWorker();
    if (!worker) return Promise.resolve(undefined);
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      try {
        worker.postMessage({ id, request } satisfies GeometryRequestMessage);
      } catch {
        this.pending.delete(id);
        resolve(undefined);
      }
    });
  }

  private onMessage(data: unknown): void {
    const message = data as Partial<GeometryResponseMessage> | null;
    if (!message || typeof message.id !== "number") return;
    const resolve = this.pending.get(message.id);
    if (!resolve) return;
    this.pending.delete(message.id);
    resolve(message.response);
  }

  private fail(): void {
    this.failed = true;
    this.worker?.terminate();
    this.worker = null;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const resolve of waiting) resolve(undefined);
  }
}

let sharedClient: GeometryWorkerClient | null = null;

/** One worker serves the whole page. */
export function prepareGeometryBatch(
  strokes: readonly Stroke[],
  zoom: number,
  options: GeometryOptions,
): Promise<StrokeGeometry[]> {
  sharedClient ??= new GeometryWorkerClient();
  return sharedClient.prepareGeometryBatch(strokes, zoom, options);
}

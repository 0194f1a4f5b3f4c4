// The raster worker's own state and message handling; the module worker is a
// thin shell around it so the same code can be driven in tests.
import { prepareStrokeGeometry, type StrokeGeometry } from "../ink/strokeGeometry";
import {
  decodeDelta,
  STROKE_STORE_LIMIT,
  type PageToWorker,
  type WorkerToPage,
} from "./rasterProtocol";
import { StrokeSegmentCache } from "./segmentCache";
import { offscreenTileCanvas, paintTileStrokes } from "./tilePaint";
import type { Stroke } from "../core/stroke";

interface Known {
  stroke: Stroke;
  geometry?: StrokeGeometry;
  zoom?: number;
}

export interface RasterReply {
  message: WorkerToPage;
  transfer: Transferable[];
}

export class RasterWorkerCore {
  private readonly known = new Map<string, Known>();
  private readonly segments = new StrokeSegmentCache();

  get size(): number {
    return this.known.size;
  }

  handle(message: PageToWorker): RasterReply | undefined {
    if (message.kind === "delete") {
      for (const id of message.strokeIds) this.known.delete(id);
      return undefined;
    }
    const { id, tile, strokeIds } = message;
    let bitmap: ImageBitmap | undefined;
    try {
      if (message.delta) {
        for (const stroke of decodeDelta(message.delta)) {
          this.known.delete(stroke.id);
          this.known.set(stroke.id, { stroke });
        }
      }
      const entries: Known[] = [];
      const missing: string[] = [];
      for (const sid of strokeIds) {
        const entry = this.known.get(sid);
        if (!entry) {
          missing.push(sid);
          continue;
        }
        this.known.delete(sid);
        this.known.set(sid, entry);
        entries.push(entry);
      }
      this.trim(new Set(strokeIds));
      if (missing.length > 0)
        return { message: { kind: "missing", id, strokeIds: missing }, transfer: [] };
      const { canvas, ctx } = offscreenTileCanvas(tile.width, tile.height);
      paintTileStrokes(
        ctx,
        tile,
        entries.map((e) => e.stroke),
        (stroke) => {
          const view = this.segments.get(stroke, tile.zoom, tile.bounds);
          if (view) return view;
          const entry = this.known.get(stroke.id)!;
          if (!entry.geometry || entry.zoom !== tile.zoom) {
            entry.geometry = prepareStrokeGeometry(stroke, tile.zoom, { isFinal: true });
            entry.zoom = tile.zoom;
          }
          return entry.geometry;
        },
      );
      bitmap = canvas.transferToImageBitmap();
      return { message: { kind: "bitmap", id, bitmap }, transfer: [bitmap] };
    } catch {
      bitmap?.close();
      return { message: { kind: "error", id }, transfer: [] };
    }
  }

  /** Drops least recently used strokes, never those of the request being served. */
  private trim(requested: ReadonlySet<string>): void {
    if (this.known.size <= STROKE_STORE_LIMIT) return;
    for (const sid of this.known.keys()) {
      if (this.known.size <= STROKE_STORE_LIMIT) break;
      if (!requested.has(sid)) this.known.delete(sid);
    }
  }
}

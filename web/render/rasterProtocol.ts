// Messages between the page and the raster worker, and the delta of strokes the
// worker does not have yet: six floats per point in one transferred buffer.
import type { BBox, Stroke, StrokePoint } from "../core/stroke";

export interface RasterTile {
  width: number;
  height: number;
  scale: number;
  translateX: number;
  translateY: number;
  darkPaper: boolean;
  zoom: number;
  bounds: BBox;
  opacities: number[];
}

export type StrokeMeta = Omit<Stroke, "points"> & { pointCount: number };

export interface StrokeDelta {
  strokes: StrokeMeta[];
  points: Float64Array;
  extended?: Record<number, StrokePoint>;
}

export type PageToWorker =
  | { kind: "render"; id: number; tile: RasterTile; strokeIds: string[]; delta?: StrokeDelta }
  | { kind: "delete"; strokeIds: string[] };

export type WorkerToPage =
  | { kind: "bitmap"; id: number; bitmap: ImageBitmap }
  | { kind: "missing"; id: number; strokeIds: string[] }
  | { kind: "error"; id: number };

export const STROKE_STORE_LIMIT = 4096;
const FIELDS = ["x", "y", "pressure", "tiltX", "tiltY", "timestamp"] as const;

/** A point fits the array when it has exactly the six fields, all numbers. */
function fitsArray(p: StrokePoint): boolean {
  if (Object.keys(p).length !== FIELDS.length) return false;
  for (const f of FIELDS) if (typeof p[f] !== "number") return false;
  return true;
}

export function encodeDelta(strokes: readonly Stroke[]): StrokeDelta {
  let total = 0;
  for (const s of strokes) total += s.points.length;
  const points = new Float64Array(total * FIELDS.length);
  const metas: StrokeMeta[] = [];
  let extended: Record<number, StrokePoint> | undefined;
  let at = 0;
  for (const stroke of strokes) {
    const { points: pts, ...rest } = stroke;
    metas.push({ ...rest, pointCount: pts.length });
    for (const p of pts) {
      if (fitsArray(p)) {
        points[at] = p.x;
        points[at + 1] = p.y;
        points[at + 2] = p.pressure;
        points[at + 3] = p.tiltX;
        points[at + 4] = p.tiltY;
        points[at + 5] = p.timestamp;
      } else {
        (extended ??= {})[at] = p;
      }
      at += FIELDS.length;
    }
  }
  return extended ? { strokes: metas, points, extended } : { strokes: metas, points };
}

export function decodeDelta(delta: StrokeDelta): Stroke[] {
  const out: Stroke[] = [];
  let at = 0;
  const a = delta.points;
  for (const meta of delta.strokes) {
    const { pointCount, ...rest } = meta;
    const points: StrokePoint[] = new Array(pointCount);
    for (let i = 0; i < pointCount; i++, at += FIELDS.length) {
      const ext = delta.extended?.[at];
      points[i] = ext ?? {
        x: a[at]!,
        y: a[at + 1]!,
        pressure: a[at + 2]!,
        tiltX: a[at + 3]!,
        tiltY: a[at + 4]!,
        timestamp: a[at + 5]!,
      };
    }
    out.push({ ...rest, points });
  }
  if (at !== a.length) throw new Error("Stroke delta point count does not match its buffer");
  return out;
}

// The spatial index of a surface's strokes, with the point hit test used for
// picking, visibility and the eraser.
import RBush from "rbush";
import { strokePolylines } from "./shapeSnapping";
import { pointInShape } from "./shapeTool";
import { segmentDistanceSq } from "./smoothing";
import type { BBox, Point, Stroke } from "../core/stroke";

interface Entry extends BBox {
  stroke: Stroke;
}

const entryOf = (stroke: Stroke): Entry => ({
  minX: stroke.bbox.minX,
  minY: stroke.bbox.minY,
  maxX: stroke.bbox.maxX,
  maxY: stroke.bbox.maxY,
  stroke,
});

/** Distance from p to the nearest segment of the polyline (a one-point polyline: to the point). */
export function polylineDistance(polyline: readonly Point[], p: Point): number {
  if (polyline.length === 0) return Infinity;
  if (polyline.length === 1) return Math.hypot(p.x - polyline[0]!.x, p.y - polyline[0]!.y);
  let best = Infinity;
  for (let i = 1; i < polyline.length; i++) {
    best = Math.min(best, segmentDistanceSq(p, polyline[i - 1]!, polyline[i]!));
  }
  return Math.sqrt(best);
}

export function strokeHitsPoint(stroke: Stroke, p: Point, tolerance: number): boolean {
  const shape = stroke.shape;
  if (shape && (shape.fillMode !== "stroke" || shape.maskReveal) && pointInShape(shape, p))
    return true;
  const reach = tolerance + (shape ? Math.max(0, shape.strokeWidth) / 2 : 0);
  return strokePolylines(stroke).some((line) => polylineDistance(line, p) <= reach);
}

export class StrokeIndex {
  private tree = new RBush<Entry>();
  private byId = new Map<string, Entry>();

  insert(stroke: Stroke): void {
    this.remove(stroke.id);
    const entry = entryOf(stroke);
    this.tree.insert(entry);
    this.byId.set(stroke.id, entry);
  }

  load(strokes: readonly Stroke[]): void {
    this.clear();
    for (const stroke of strokes) this.byId.set(stroke.id, entryOf(stroke));
    this.tree.load([...this.byId.values()]);
  }

  remove(id: string): void {
    const entry = this.byId.get(id);
    if (!entry) return;
    this.tree.remove(entry);
    this.byId.delete(id);
  }

  get(id: string): Stroke | undefined {
    return this.byId.get(id)?.stroke;
  }

  clear(): void {
    this.tree.clear();
    this.byId.clear();
  }

  get size(): number {
    return this.byId.size;
  }

  queryViewport(box: BBox): Stroke[] {
    return this.tree.search(box).map((e) => e.stroke);
  }

  hitTestPoint(x: number, y: number, tolerance: number): Stroke[] {
    if (!Number.isFinite(tolerance) || tolerance < 0) return [];
    const p = { x, y };
    return this.tree
      .search({
        minX: x - tolerance,
        minY: y - tolerance,
        maxX: x + tolerance,
        maxY: y + tolerance,
      })
      .map((e) => e.stroke)
      .filter((stroke) => strokeHitsPoint(stroke, p, tolerance));
  }
}

// The painted geometry of finished strokes at one geometry zoom: whole strokes
// kept per stroke, long glowing or engineering ones cut to a region.
import type { BBox, Stroke } from "../core/stroke";
import { prepareStrokeGeometry, type StrokeGeometry } from "../ink/strokeGeometry";
import { StrokeSegmentCache } from "./segmentCache";

export class StrokeGeometryCache {
  private geometry = new WeakMap<Stroke, StrokeGeometry>();
  private readonly segments = new StrokeSegmentCache();
  private zoom = 1;

  /** The geometry zoom of the frame; another one drops the whole strokes prepared so far. */
  setZoom(g: number): void {
    if (g === this.zoom) return;
    this.geometry = new WeakMap();
    this.zoom = g;
  }

  /** A long glowing or engineering stroke comes from the segment cache for just the region. */
  readonly of = (stroke: Stroke, region?: BBox): StrokeGeometry => {
    const view = this.segments.get(stroke, this.zoom, region);
    if (view) return view;
    let g = this.geometry.get(stroke);
    if (!g) {
      g = prepareStrokeGeometry(stroke, this.zoom, { isFinal: true });
      this.geometry.set(stroke, g);
    }
    return g;
  };

  clear(): void {
    this.geometry = new WeakMap();
    this.segments.clear();
  }

  segmentStats(): { hits: number; recomputations: number } {
    return this.segments.stats();
  }
}

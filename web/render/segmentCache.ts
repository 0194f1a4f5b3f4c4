// Piecewise preparation of very long centre-line strokes (neon, engineering
// arrows): 64-point segments in an R-tree, smoothed with context and reused
// while the stroke grows, so a tile only pays for the segments it touches.
import RBush from "rbush";
import { maxOutlineRadius } from "../ink/brushRadius";
import { pointsBounds } from "../ink/strokeBounds";
import type { BBox, Stroke, StrokePoint } from "../core/stroke";
import type { CenterlinePart } from "../ink/strokeGeometry";
import { smoothingReach, smoothStrokePoints } from "../ink/smoothing";

export const SEGMENT_POINTS = 64;
const MAX_VIEWS = 8;
const SUPPORTED_MAX_SMOOTHING = 0.75;
const SEGMENTED_MIN_ZOOM = 0.75;

interface Segment extends BBox {
  start: number;
  end: number;
  anchor: StrokePoint;
  spanStart: number;
  source: StrokePoint[];
  offset: number;
  count: number;
}

interface Layout {
  smoothing: number;
  radius: number;
  pointCount: number;
  segments: Segment[];
  tree: RBush<Segment>;
  views: Map<string, CenterlinePart[]>;
}

interface Prepared {
  smoothing: number;
  offset: number;
  count: number;
  source: StrokePoint[];
  result: StrokePoint[];
}

export class StrokeSegmentCache {
  private layouts = new WeakMap<readonly StrokePoint[], Layout>();
  private anchors = new WeakSet<StrokePoint>();
  private prepared = new WeakMap<StrokePoint, Prepared>();
  private hits = 0;
  private recomputations = 0;

  supports(stroke: Stroke, zoom: number): boolean {
    const { kind, engineeringSubMode, smoothing: s } = stroke.brush;
    const centreLine =
      kind === "neon" || (kind === "engineering" && engineeringSubMode === "arrow");
    return (
      centreLine &&
      !stroke.shape &&
      !stroke.snappedShape &&
      stroke.points.length > SEGMENT_POINTS &&
      s >= 0 &&
      s <= SUPPORTED_MAX_SMOOTHING &&
      (s === 0 || zoom >= SEGMENTED_MIN_ZOOM)
    );
  }

  get(
    stroke: Stroke,
    zoom: number,
    region?: BBox,
  ): { centerlineParts: CenterlinePart[] } | undefined {
    if (!this.supports(stroke, zoom)) return undefined;
    const layout = this.layoutFor(stroke);
    const segments = region
      ? layout.tree.search(region).sort((a, b) => a.start - b.start)
      : layout.segments;
    const prefix =
      stroke.brush.kind === "engineering" && stroke.brush.engineeringSubMode === "arrow"
        ? "arrow:"
        : "";
    const key = prefix + segments.map((g) => g.start).join(",");
    const cached = layout.views.get(key);
    if (cached) {
      this.hits++;
      return { centerlineParts: cached };
    }
    const parts: CenterlinePart[] = [];
    let current: { part: CenterlinePart; last: Segment } | null = null;
    for (const segment of segments) {
      const points = this.prepare(segment, layout.smoothing);
      if (current && current.last.end === segment.start) {
        // smoothed spans reach one point past their segment: keep one copy of the joint
        const previous = current.last;
        const overlap = Math.max(0, previous.spanStart + previous.count - segment.spanStart);
        for (let i = overlap; i < points.length; i++) current.part.points.push(points[i]!);
        current.last = segment;
      } else {
        current = {
          part: { points: points.slice(), startsPath: segment.start <= 1, endsPath: false },
          last: segment,
        };
        parts.push(current.part);
      }
      current.part.endsPath = segment.end === layout.pointCount;
    }
    layout.views.set(key, parts);
    if (layout.views.size > MAX_VIEWS) layout.views.delete(layout.views.keys().next().value!);
    return { centerlineParts: parts };
  }

  stats(): { hits: number; recomputations: number } {
    return { hits: this.hits, recomputations: this.recomputations };
  }

  clear(): void {
    this.layouts = new WeakMap();
    this.anchors = new WeakSet();
    this.prepared = new WeakMap();
    this.hits = 0;
    this.recomputations = 0;
  }

  private layoutFor(stroke: Stroke): Layout {
    const points = stroke.points;
    const smoothing = stroke.brush.smoothing;
    const radius = maxOutlineRadius(stroke.brush);
    const existing = this.layouts.get(points);
    if (
      existing &&
      existing.smoothing === smoothing &&
      existing.radius === radius &&
      existing.pointCount === points.length
    ) {
      return existing;
    }
    const n = points.length;
    const context = smoothing > 0 ? smoothingReach(smoothing, true) : 0;
    const segments: Segment[] = [];
    let a = 0;
    while (a < n) {
      let end = Math.min(n, a + SEGMENT_POINTS);
      for (let j = a + 2; j < end; j++) {
        if (this.anchors.has(points[j]!)) {
          end = j;
          break;
        }
      }
      this.anchors.add(points[a]!);
      const spanStart = Math.max(0, a - 1);
      const spanEnd = Math.min(n, smoothing > 0 ? end + 1 : end);
      const sourceStart = Math.max(0, spanStart - context);
      const source = points.slice(sourceStart, Math.min(n, spanEnd + context));
      const box = pointsBounds(source, radius);
      segments.push({
        ...box,
        start: a,
        end,
        anchor: points[a]!,
        spanStart,
        source,
        offset: spanStart - sourceStart,
        count: spanEnd - spanStart,
      });
      a = end;
    }
    const tree = new RBush<Segment>();
    tree.load(segments);
    const layout: Layout = {
      smoothing,
      radius,
      pointCount: n,
      segments,
      tree,
      views: new Map(),
    };
    this.layouts.set(points, layout);
    return layout;
  }

  private prepare(segment: Segment, smoothing: number): StrokePoint[] {
    const key = segment.anchor;
    const stored = this.prepared.get(key);
    if (
      stored &&
      stored.smoothing === smoothing &&
      stored.offset === segment.offset &&
      stored.count === segment.count &&
      stored.source.length === segment.source.length &&
      stored.source.every((p, i) => p === segment.source[i])
    ) {
      return stored.result;
    }
    const result = smoothStrokePoints(segment.source, smoothing, undefined, true).slice(
      segment.offset,
      segment.offset + segment.count,
    );
    this.prepared.set(key, {
      smoothing,
      offset: segment.offset,
      count: segment.count,
      source: segment.source,
      result,
    });
    this.recomputations++;
    return result;
  }
}

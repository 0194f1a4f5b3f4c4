// The shown strokes of one view: an R-tree with the paint order of each stroke,
// kept up to date from array differences so that a new stroke on a 100k board
// costs one insertion, not a rebuild.
import type { ContentDiff } from "../../render/tileRenderer";
import { StrokeIndex, strokeHitsPoint } from "../../ink/strokeIndex";
import { boxesMeet } from "../../render/tileGrid";
import type { BBox, Point, Stroke } from "../../core/stroke";

const EMPTY: readonly Stroke[] = [];

export class StrokeViewIndex {
  private readonly tree = new StrokeIndex();
  private strokes: readonly Stroke[] = EMPTY;
  private readonly orders = new Map<string, number>();
  private replacements = new Map<string, readonly Stroke[]>();

  /** Paint order by stroke id; pieces of a stroke being erased sit at fractional orders. */
  get order(): ReadonlyMap<string, number> {
    return this.orders;
  }

  get shown(): readonly Stroke[] {
    return this.strokes;
  }

  /** Takes the new array and returns what changed against the previous one. */
  setStrokes(next: readonly Stroke[]): ContentDiff {
    const prev = this.strokes;
    if (next === prev) return { removed: [], inserted: [] };
    this.strokes = next;
    let common = 0;
    while (common < prev.length && common < next.length && prev[common] === next[common]) common++;
    if (common === prev.length) {
      const inserted = next.slice(common);
      inserted.forEach((s, i) => {
        this.tree.insert(s);
        this.orders.set(s.id, common + i);
      });
      return { removed: [], inserted };
    }
    const kept = new Set(next);
    const before = new Set(prev);
    const removed = prev.filter((s) => !kept.has(s));
    const inserted = next.filter((s) => !before.has(s));
    for (const s of removed) {
      if (this.tree.get(s.id) === s) this.tree.remove(s.id);
    }
    for (const s of inserted) this.tree.insert(s);
    this.renumber();
    return { removed, inserted };
  }

  /** Pieces shown in place of strokes being erased; an empty map ends the preview. */
  setReplacements(replacements: ReadonlyMap<string, readonly Stroke[]>): void {
    this.replacements = new Map(replacements);
    this.renumber();
  }

  private renumber(): void {
    this.orders.clear();
    this.strokes.forEach((s, t) => {
      this.orders.set(s.id, t);
      const pieces = this.replacements.get(s.id);
      pieces?.forEach((p, i) => this.orders.set(p.id, t + i / pieces.length));
    });
  }

  /** Strokes (or their replacement pieces) whose boxes meet the box. */
  queryViewport(box: BBox): Stroke[] {
    const found = this.tree.queryViewport(box);
    if (this.replacements.size === 0) return found;
    return found.flatMap((s) => {
      const pieces = this.replacements.get(s.id);
      return pieces ? pieces.filter((p) => boxesMeet(p.bbox, box)) : [s];
    });
  }

  /** Visible strokes in paint order. */
  visible(box: BBox): Stroke[] {
    return this.queryViewport(box).sort(
      (a, b) => (this.orders.get(a.id) ?? 0) - (this.orders.get(b.id) ?? 0),
    );
  }

  /** The topmost shown stroke within `tolerance` world units of the point. */
  hitTest(p: Point, tolerance: number): Stroke | undefined {
    const box = {
      minX: p.x - tolerance,
      minY: p.y - tolerance,
      maxX: p.x + tolerance,
      maxY: p.y + tolerance,
    };
    const hits = this.visible(box).filter((s) => strokeHitsPoint(s, p, tolerance));
    return hits[hits.length - 1];
  }
}

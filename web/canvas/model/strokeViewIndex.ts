// The shown strokes of one view: an R-tree with the paint order of each stroke,
// kept up to date from array differences so that a new stroke on a 100k board
// costs one insertion, not a rebuild.
import type { ContentDiff } from "../../render/tileRenderer";
import { StrokeIndex, strokeHitsPoint } from "../../ink/strokeIndex";
import { boxesMeet } from "../../render/tileGrid";
import type { BBox, Point, Stroke } from "../../core/stroke";

const EMPTY: readonly Stroke[] = [];

/** A stroke shown in pieces, as the store's erase session publishes it. */
export interface EraseChange {
  readonly original: Stroke;
  /** Its pieces now; just the stroke itself when it shows whole again. */
  readonly current: readonly Stroke[];
}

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
      // A stroke that left the array takes the pieces shown for it along.
      if (!kept.has(s)) this.replacements.delete(s.id);
    }
    for (const s of inserted) this.tree.insert(s);
    this.renumber();
    return { removed, inserted };
  }

  /** Pieces shown in place of strokes being erased; an empty map ends the preview. */
  setReplacements(replacements: ReadonlyMap<string, readonly Stroke[]>): void {
    for (const [id, pieces] of this.replacements) {
      if (!replacements.has(id)) this.place(id, pieces, undefined);
    }
    for (const [id, pieces] of replacements) this.place(id, this.replacements.get(id), pieces);
  }

  /**
   * One stroke's erase change, applied in place: its old pieces leave, the new
   * ones take fractional orders after it. Returns what the tiles must repaint,
   * or nothing when the change does not apply to the strokes shown.
   */
  applyErase(change: EraseChange): ContentDiff | undefined {
    const { original } = change;
    const t = this.orders.get(original.id);
    if (t === undefined || this.strokes[t] !== original) return undefined;
    const shown = this.replacements.get(original.id);
    const restores = change.current.length === 1 && change.current[0] === original;
    if (shown === change.current || (restores && !shown)) return undefined;
    if (
      shown &&
      shown.length === change.current.length &&
      shown.every((p, i) => p === change.current[i])
    )
      return undefined;
    this.place(original.id, shown, restores ? undefined : change.current);
    return {
      removed: shown ?? [original],
      inserted: restores ? [original] : change.current,
    };
  }

  /** Swaps the pieces shown for one stroke; without new pieces the stroke shows whole. */
  private place(
    id: string,
    old: readonly Stroke[] | undefined,
    pieces: readonly Stroke[] | undefined,
  ): void {
    for (const p of old ?? []) if (p.id !== id) this.orders.delete(p.id);
    const t = this.orders.get(id);
    if (!pieces || t === undefined) {
      this.replacements.delete(id);
      return;
    }
    this.replacements.set(id, pieces);
    pieces.forEach((p, i) => this.orders.set(p.id, t + i / pieces.length));
  }

  /** The pieces shown for strokes being erased. */
  get shownReplacements(): ReadonlyMap<string, readonly Stroke[]> {
    return this.replacements;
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

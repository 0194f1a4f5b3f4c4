// The strokes an equals sign and its formula are looked for among: the
// writing strokes of one surface in writing order, found by where their points
// lie. A plain array answers by scanning; `FormulaStrokeIndex` follows a
// surface's array in an R-tree, so a pen-up reads only what is near it.
import RBush from "rbush";
import { changedSpan } from "../../core/changedSpan";
import type { BBox, Stroke } from "../../core/stroke";
import { pointsBounds } from "../../ink/strokeBounds";
import { isWritingStroke, unionBox } from "./glyphRecognizer";

/** A writing stroke; as a box, its points with a snapped line's, which bars are read from. */
export interface PlacedStroke extends BBox {
  readonly stroke: Stroke;
  /** The box of its points. */
  readonly box: BBox;
  /** Its place in writing order. */
  readonly at: number;
}

export interface FormulaStrokes {
  /** The writing stroke with this id. */
  get(id: string): Stroke | undefined;
  /** Up to `count` writing strokes written before the one with this id, newest first. */
  writtenBefore(id: string, count: number): readonly Stroke[];
  /** Writing strokes that may meet the box; callers check `box` themselves. */
  near(box: BBox): readonly PlacedStroke[];
  /** No stroke reaches left of this x. */
  readonly left: number;
}

interface Entry extends PlacedStroke {
  at: number;
}

const meets = (a: BBox, b: BBox) =>
  a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY;

function entryOf(stroke: Stroke, at: number): Entry {
  const box = pointsBounds(stroke.points);
  const line = stroke.snappedShape?.kind === "line" ? stroke.snappedShape.points : [];
  const extent = line.length > 0 ? unionBox(box, pointsBounds(line)) : box;
  return {
    minX: extent.minX,
    minY: extent.minY,
    maxX: extent.maxX,
    maxY: extent.maxY,
    stroke,
    box,
    at,
  };
}

function before(
  strokes: readonly Stroke[],
  from: number,
  count: number,
  take: (s: Stroke) => boolean,
): Stroke[] {
  const found: Stroke[] = [];
  for (let i = from - 1; i >= 0 && found.length < count; i -= 1) {
    const s = strokes[i]!;
    if (take(s)) found.push(s);
  }
  return found;
}

class ArrayStrokes implements FormulaStrokes {
  private readonly entries: Entry[] = [];
  readonly left: number;

  constructor(private readonly strokes: readonly Stroke[]) {
    let left = Infinity;
    strokes.forEach((s, i) => {
      if (!isWritingStroke(s)) return;
      const entry = entryOf(s, i);
      this.entries.push(entry);
      left = Math.min(left, entry.minX);
    });
    this.left = left;
  }

  get(id: string): Stroke | undefined {
    const stroke = this.strokes.find((s) => s.id === id);
    return stroke && isWritingStroke(stroke) ? stroke : undefined;
  }

  writtenBefore(id: string, count: number): readonly Stroke[] {
    const at = this.strokes.findIndex((s) => s.id === id);
    return at < 0 ? [] : before(this.strokes, at, count, isWritingStroke);
  }

  near(box: BBox): readonly PlacedStroke[] {
    return this.entries.filter((entry) => meets(entry, box));
  }
}

/** An array of strokes, scanned on each question. */
export function formulaStrokesOf(strokes: readonly Stroke[]): FormulaStrokes {
  return new ArrayStrokes(strokes);
}

/**
 * The writing strokes of one surface in an R-tree, following the surface's
 * array: a new array costs one identity pass and the changed strokes, so
 * writing on a large board re-reads only what changed.
 */
export class FormulaStrokeIndex {
  private tree = new RBush<Entry>();
  private strokes: readonly Stroke[] = [];
  private readonly entries = new Map<string, Entry>();
  private readonly positions = new Map<string, number>();
  private leftmost = Infinity;

  follow(next: readonly Stroke[]): void {
    const prev = this.strokes;
    if (next === prev) return;
    this.strokes = next;
    const { head, tailPrev, tailNext } = changedSpan(prev, next);
    // Most of the surface changed (a first read, a new surface): build afresh.
    if (tailPrev - head + (tailNext - head) > next.length / 2) return this.reload();
    for (let i = head; i < tailPrev; i++) {
      const s = prev[i]!;
      const entry = this.entries.get(s.id);
      if (entry?.stroke === s) {
        this.tree.remove(entry);
        this.entries.delete(s.id);
      }
      if (this.positions.get(s.id) === i) this.positions.delete(s.id);
    }
    for (let i = head; i < tailNext; i++) this.add(next[i]!, i);
    // Later strokes move when the length changed.
    if (next.length === prev.length) return;
    for (let i = tailNext; i < next.length; i++) {
      const s = next[i]!;
      this.positions.set(s.id, i);
      const entry = this.entries.get(s.id);
      if (entry?.stroke === s) entry.at = i;
    }
  }

  private add(s: Stroke, at: number): void {
    this.positions.set(s.id, at);
    if (!isWritingStroke(s)) return;
    const old = this.entries.get(s.id);
    if (old) this.tree.remove(old);
    const entry = entryOf(s, at);
    this.entries.set(s.id, entry);
    this.tree.insert(entry);
    this.leftmost = Math.min(this.leftmost, entry.minX);
  }

  private reload(): void {
    this.tree.clear();
    this.entries.clear();
    this.positions.clear();
    this.leftmost = Infinity;
    this.strokes.forEach((s, i) => {
      this.positions.set(s.id, i);
      if (!isWritingStroke(s)) return;
      const entry = entryOf(s, i);
      this.entries.set(s.id, entry);
      this.leftmost = Math.min(this.leftmost, entry.minX);
    });
    this.tree = new RBush<Entry>().load([...this.entries.values()]);
  }

  /** The followed strokes that `accept` takes (a layer, shown authors). */
  view(accept: (stroke: Stroke) => boolean): FormulaStrokes {
    const take = (s: Stroke) => isWritingStroke(s) && accept(s);
    return {
      left: this.leftmost,
      get: (id) => {
        const at = this.positions.get(id);
        const s = at === undefined ? undefined : this.strokes[at];
        return s && take(s) ? s : undefined;
      },
      writtenBefore: (id, count) => {
        const at = this.positions.get(id);
        return at === undefined ? [] : before(this.strokes, at, count, take);
      },
      near: (box) => this.tree.search(box).filter((e) => accept(e.stroke)),
    };
  }
}

const inside = (box: BBox, region: BBox) =>
  box.minX >= region.minX &&
  box.maxX <= region.maxX &&
  box.minY >= region.minY &&
  box.maxY <= region.maxY;

/**
 * The strokes, with one read of the region kept: questions inside it are
 * answered from what was read, others go to the strokes again.
 */
export function withRegionRead(strokes: FormulaStrokes, region: BBox): FormulaStrokes {
  const read = strokes.near(region);
  return {
    left: strokes.left,
    get: (id) => strokes.get(id),
    writtenBefore: (id, count) => strokes.writtenBefore(id, count),
    near: (box) => (inside(box, region) ? read.filter((p) => meets(p, box)) : strokes.near(box)),
  };
}

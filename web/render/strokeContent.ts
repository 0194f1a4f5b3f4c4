// What the content gives the tiles: which strokes are shown, in which paint
// order and at which opacity, the world boxes a new content changed, and the
// strokes one tile gathers.
import { maxOutlineRadius } from "../ink/brushRadius";
import type { BBox, Stroke } from "../core/stroke";
import { paintOrder, type PaintRank } from "./framePlan";
import { boxesMeet, growBox, longestIncreasing, TILE_SIZE } from "./tileGrid";
import {
  fadeInOpacity,
  releaseTile,
  type ContentDiff,
  type Tile,
  type TileContent,
} from "./tileTypes";

export function layerOf(c: TileContent, stroke: Stroke): string {
  return c.resolveLayer ? c.resolveLayer(stroke) : stroke.layerId;
}

export function isVisible(c: TileContent, stroke: Stroke): boolean {
  const layer = layerOf(c, stroke);
  return c.layers.has(layer) && (c.layerOpacity.get(layer) ?? 1) > 0 && !c.hidden.has(stroke.id);
}

export function comparePaint(c: TileContent, a: Stroke, b: Stroke): number {
  return paintOrder(
    c.layerOrder.get(layerOf(c, a)) ?? -1,
    c.order.get(a.id) ?? Infinity,
    c.layerOrder.get(layerOf(c, b)) ?? -1,
    c.order.get(b.id) ?? Infinity,
  );
}

export function rankOf(c: TileContent, stroke: Stroke): PaintRank {
  return {
    layer: c.layerOrder.get(layerOf(c, stroke)) ?? -1,
    position: c.order.get(stroke.id) ?? Infinity,
  };
}

export function paintOpacity(c: TileContent, stroke: Stroke, now: () => number): number {
  let o = (c.layerOpacity.get(layerOf(c, stroke)) ?? 1) * (c.strokeOpacity?.(stroke) ?? 1);
  if (c.fade?.ids.has(stroke.id)) o *= fadeInOpacity(now() - c.fade.startedAt);
  return o;
}

/** What a new content changed against the previous one. */
export type ContentChange =
  | { readonly removed: readonly Stroke[]; readonly reset: true }
  | {
      readonly removed: readonly Stroke[];
      readonly reset: false;
      /** World boxes to repaint. */
      readonly boxes: BBox[];
      /** How many times the tiles' revision steps on. */
      readonly revisions: number;
    };

export function contentChange(
  prev: TileContent | undefined,
  next: TileContent,
  diff?: ContentDiff,
): ContentChange {
  // Built only when no diff was given or the hidden set changed: O(n) at 100k strokes.
  let prevMap: Map<string, Stroke> | undefined;
  let nextMap: Map<string, Stroke> | undefined;
  const prevById = () => (prevMap ??= new Map(prev!.strokes.map((s) => [s.id, s])));
  const nextById = () => (nextMap ??= new Map(next.strokes.map((s) => [s.id, s])));
  const removed =
    diff?.removed ?? (prev ? prev.strokes.filter((s) => nextById().get(s.id) !== s) : []);
  if (
    !prev ||
    prev.darkPaper !== next.darkPaper ||
    prev.layerOrder !== next.layerOrder ||
    prev.layerOpacity !== next.layerOpacity ||
    prev.strokeOpacity !== next.strokeOpacity ||
    prev.layers !== next.layers ||
    prev.resolveLayer !== next.resolveLayer
  )
    return { removed, reset: true };
  let revisions = 0;
  const boxes: BBox[] = [];
  if (prev.fade !== next.fade && prev.fade) boxes.push(prev.fade.bounds);
  if (prev.hidden === next.hidden) {
    const inserted = diff?.inserted ?? next.strokes.filter((s) => prevById().get(s.id) !== s);
    if (inserted.length > 0 || removed.length > 0) revisions += 1;
    for (const s of inserted) if (isVisible(next, s)) boxes.push(s.bbox);
    for (const s of removed) if (isVisible(prev, s)) boxes.push(s.bbox);
  } else {
    revisions += 1;
    for (const old of prev.strokes) {
      const now = nextById().get(old.id);
      const wasVisible = isVisible(prev, old);
      const visible = now !== undefined && isVisible(next, now);
      if (wasVisible && (!visible || now !== old)) boxes.push(old.bbox);
      if (now && visible && (!wasVisible || now !== old)) boxes.push(now.bbox);
    }
    for (const s of next.strokes)
      if (!prevById().has(s.id) && isVisible(next, s)) boxes.push(s.bbox);
  }
  // Reordered strokes: everything off a longest run that kept its order moved.
  const common = prev.order === next.order ? [] : next.strokes.filter((s) => prev.order.has(s.id));
  const prevPositions = common.map((s) => prev.order.get(s.id)!);
  const inOrder = prevPositions.every((v, i) => i === 0 || prevPositions[i - 1]! < v);
  const keep = inOrder ? undefined : longestIncreasing(prevPositions);
  if (keep) {
    revisions += 1;
    common.forEach((s, i) => {
      if (!keep.has(i)) boxes.push(s.bbox);
    });
  }
  return { removed, reset: false, boxes, revisions };
}

/** Gathers the visible strokes meeting a tile grown by `margin`, in paint order. */
export function gatherTile(c: TileContent, tile: Tile, margin: number, revision: number): void {
  const bounds = growBox(
    { minX: tile.x, minY: tile.y, maxX: tile.x + TILE_SIZE, maxY: tile.y + TILE_SIZE },
    margin,
  );
  const found = c.index
    .queryViewport(bounds)
    .filter((s) => isVisible(c, s) && boxesMeet(s.bbox, bounds));
  found.sort((a, b) => comparePaint(c, a, b));
  tile.bounds = bounds;
  tile.margin = margin;
  tile.revision = revision;
  const same = found.length === tile.strokes.length && found.every((s, i) => s === tile.strokes[i]);
  if (same) return;
  tile.strokes = found;
  let glow = 0;
  for (const s of found)
    if (s.brush.kind === "neon" && !s.shape) glow = Math.max(glow, maxOutlineRadius(s.brush));
  tile.glowRadius = glow;
  releaseTile(tile);
}

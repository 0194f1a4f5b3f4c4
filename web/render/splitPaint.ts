// A live stroke that sits below other strokes of its tiles: each tile it meets
// is cut at the stroke into the strokes below and those above, the stroke is
// painted between them and what blends with what is below is painted again.
import type { Stroke } from "../core/stroke";
import type { StrokeGeometry } from "../ink/strokeGeometry";
import type { StrokeArea, View } from "./framePlan";
import type { Ctx2D } from "./paintStroke";
import { copyTileSquare } from "./tileBitmap";
import { boxesMeet, deviceBox, type Placement } from "./tileGrid";
import {
  bitmapPixels,
  blendsWithBelow,
  releaseSplit,
  type Frame,
  type OverlayItem,
  type Tile,
  type TileBitmap,
} from "./tileTypes";

/** What a split paint reads of its renderer. */
export interface SplitHost {
  /** The frame being painted. */
  frame(): Frame;
  compare(a: Stroke, b: Stroke): number;
  /** The pixels the renderer holds. */
  pixels(): number;
  /** The most pixels the renderer may hold with the split bitmaps. */
  pixelLimit(): number;
  renderTileStrokes(
    tile: Tile,
    p: Placement,
    s: number,
    g: number,
    from: number,
    to: number,
  ): TileBitmap;
  geometryOf(stroke: Stroke): StrokeGeometry;
  drawStroke(ctx: Ctx2D, stroke: Stroke, geometry: StrokeGeometry): void;
}

/** Paints a region around one live stroke; false when its split bitmaps do not fit. */
export function paintSplit(
  ctx: CanvasRenderingContext2D,
  { box: r, world }: StrokeArea,
  cells: readonly { tile: Tile; placement: Placement }[],
  item: OverlayItem,
  { s, g, ox, oy }: View,
  host: SplitHost,
): boolean {
  const f = host.frame();
  const live = deviceBox(item.bounds, s, ox, oy, f.width, f.height);
  const cut: { tile: Tile; placement: Placement }[] = [];
  for (const cell of cells) {
    const { tile: t, placement: p } = cell;
    const n = t.strokes.length;
    const part = {
      x0: Math.max(r.x0, p.left),
      y0: Math.max(r.y0, p.top),
      x1: Math.min(r.x1, p.left + p.width),
      y1: Math.min(r.y1, p.top + p.height),
    };
    const meets =
      live && part.x0 < live.x1 && live.x0 < part.x1 && part.y0 < live.y1 && live.y0 < part.y1;
    if (!meets || n === 0 || host.compare(t.strokes[n - 1]!, item.stroke) < 0) continue;
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (host.compare(t.strokes[mid]!, item.stroke) < 0) lo = mid + 1;
      else hi = mid;
    }
    const at = lo;
    let replayFrom = at;
    while (replayFrom < n && !blendsWithBelow(t.strokes[replayFrom]!)) replayFrom++;
    if (!t.split || t.split.at !== at || t.split.replayFrom !== replayFrom) {
      releaseSplit(t);
      const area = bitmapPixels(t.bitmap);
      const whole = at === 0 && replayFrom === n;
      const need = (at > 0 ? area : 0) + (!whole && replayFrom > at ? area : 0);
      const limit = host.pixelLimit();
      if (host.pixels() + need > limit) return false;
      try {
        t.split = {
          at,
          replayFrom,
          before: at > 0 ? host.renderTileStrokes(t, p, s, g, 0, at) : undefined,
          after:
            !whole && replayFrom > at
              ? host.renderTileStrokes(t, p, s, g, at, replayFrom)
              : undefined,
        };
      } catch {
        return false;
      }
    }
    cut.push(cell);
  }
  const isCut = new Set(cut.map((c) => c.tile));
  for (const { tile: t, placement: p } of cells) {
    const below = isCut.has(t) ? t.split!.before : t.bitmap;
    if (below) copyTileSquare(ctx, below, p);
  }
  ctx.setTransform(s, 0, 0, s, ox, oy);
  host.drawStroke(ctx, item.stroke, item.geometry);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  for (const { tile: t, placement: p } of cut) {
    const { at, replayFrom, after } = t.split!;
    const above = after ?? (at === 0 && replayFrom === t.strokes.length ? t.bitmap : undefined);
    if (above) copyTileSquare(ctx, above, p);
  }
  for (const { tile: t, placement: p } of cut) {
    const replay = t.strokes.slice(t.split!.replayFrom).filter((st) => boxesMeet(st.bbox, world));
    if (replay.length === 0) continue;
    ctx.save();
    ctx.beginPath();
    ctx.rect(p.left, p.top, p.width, p.height);
    ctx.clip();
    ctx.setTransform(s, 0, 0, s, ox, oy);
    for (const st of replay) host.drawStroke(ctx, st, host.geometryOf(st));
    ctx.restore();
  }
  return true;
}

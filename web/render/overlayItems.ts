// The live strokes a frame paints over its tiles, with their geometry: an
// unchanged stroke keeps the last frame's, a stroke that only grew extends it.
import type { BBox, Stroke } from "../core/stroke";
import { strokeBounds } from "../ink/strokeBounds";
import { prepareStrokeGeometry } from "../ink/strokeGeometry";
import { comparePaint, layerOf } from "./strokeContent";
import { boxesMeet } from "./tileGrid";
import type { OverlayItem, TileContent } from "./tileTypes";

export function prepareOverlay(
  content: TileContent,
  live: readonly Stroke[],
  drawing: Stroke | undefined,
  g: number,
  previous: readonly OverlayItem[],
  reuse: boolean,
  visibleWorld: BBox,
): OverlayItem[] {
  const byId = new Map(reuse ? previous.map((o) => [o.stroke.id, o]) : []);
  const items: OverlayItem[] = [];
  for (const stroke of live) {
    if (!content.layers.has(layerOf(content, stroke))) continue;
    const final = stroke !== drawing;
    const old = byId.get(stroke.id);
    let item: OverlayItem;
    if (
      old &&
      old.points === stroke.points &&
      old.samples === stroke.points.length &&
      old.final === final &&
      old.stroke.snappedShape === stroke.snappedShape &&
      old.stroke.rulerSnap === stroke.rulerSnap
    ) {
      item = old.stroke === stroke ? old : { ...old, stroke };
    } else {
      const grew =
        old &&
        old.points === stroke.points &&
        stroke.points.length > old.samples &&
        !old.stroke.rulerSnap &&
        !stroke.rulerSnap &&
        !old.stroke.snappedShape &&
        !stroke.snappedShape &&
        !stroke.shape;
      item = {
        stroke,
        points: stroke.points,
        samples: stroke.points.length,
        final,
        bounds: strokeBounds(stroke),
        geometry: prepareStrokeGeometry(
          stroke,
          g,
          { isFinal: final },
          grew ? old.geometry : undefined,
        ),
      };
    }
    if (boxesMeet(item.bounds, visibleWorld)) items.push(item);
  }
  items.sort((a, b) => comparePaint(content, a.stroke, b.stroke));
  return items;
}

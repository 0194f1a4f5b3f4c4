// Paints the strokes of one tile bitmap. The raster worker and the page-thread
// fallback both come through here, so their tiles are the same pixels.
import type { StrokeGeometry } from "../ink/strokeGeometry";
import { paintStroke, type Ctx2D } from "./paintStroke";
import type { RasterTile } from "./rasterProtocol";
import type { Stroke } from "../core/stroke";

export function paintTileStrokes(
  ctx: Ctx2D,
  tile: RasterTile,
  strokes: readonly Stroke[],
  geometryOf: (stroke: Stroke) => StrokeGeometry | undefined,
): void {
  ctx.setTransform(tile.scale, 0, 0, tile.scale, tile.translateX, tile.translateY);
  for (let i = 0; i < strokes.length; i++) {
    const opacity = tile.opacities[i] ?? 1;
    if (!(opacity > 0)) continue;
    const stroke = strokes[i]!;
    paintStroke(ctx, stroke, tile.darkPaper, false, geometryOf(stroke), opacity);
  }
}

/** An offscreen canvas with its 2D context, or a thrown error when it has none. */
export function offscreenTileCanvas(
  width: number,
  height: number,
): {
  canvas: OffscreenCanvas;
  ctx: OffscreenCanvasRenderingContext2D;
} {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("OffscreenCanvas 2D context unavailable");
  return { canvas, ctx };
}

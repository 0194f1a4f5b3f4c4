// The selected-strokes canvas: while a transform previews a selection, its
// strokes leave the tiles and are painted here under the preview matrix.
import type { Camera } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { isIdentity, type Transform } from "../../core/transform";
import { paintStroke } from "../../render/paintStroke";
import { boxesMeet } from "../../render/tileGrid";
import { applyTransformToContent } from "../model/transformContent";

export class SelectedStrokesView {
  private canvas: HTMLCanvasElement | null = null;
  private strokes: readonly Stroke[] = [];
  private matrix: Transform | undefined;
  private shown: readonly Stroke[] = [];
  private painted = false;

  attach(canvas: HTMLCanvasElement | null): void {
    this.canvas = canvas;
  }

  /** The strokes to show under `matrix`; nothing clears the canvas. */
  show(strokes: readonly Stroke[], matrix: Transform | undefined): void {
    if (strokes !== this.strokes || matrix !== this.matrix) {
      this.strokes = strokes;
      this.matrix = matrix;
      this.shown =
        matrix && !isIdentity(matrix)
          ? applyTransformToContent({ strokes }, matrix, false, 0).strokes
          : strokes;
    }
  }

  paint(camera: Camera, ratio: number, darkPaper: boolean): void {
    const canvas = this.canvas;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    if (!this.matrix && !this.painted) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    this.painted = false;
    if (!this.matrix) return;
    const z = camera.zoom;
    const view = {
      minX: -camera.x / z,
      minY: -camera.y / z,
      maxX: (canvas.width / ratio - camera.x) / z,
      maxY: (canvas.height / ratio - camera.y) / z,
    };
    ctx.setTransform(ratio * z, 0, 0, ratio * z, ratio * camera.x, ratio * camera.y);
    for (const s of this.shown) if (boxesMeet(s.bbox, view)) paintStroke(ctx, s, darkPaper, false);
    this.painted = true;
  }
}

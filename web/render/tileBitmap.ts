// When a tile bitmap can stand for a placement, and how it is copied there.
// A bitmap made at another sub-pixel phase of the same scale is still the
// right picture, only offset by less than a pixel: until the exact one is made
// it is drawn resampled at the exact position instead of being painted again.
import type { DeviceBox, Placement } from "./tileGrid";
import { PHASE_EPSILON, type TileBitmap } from "./tileTypes";

/**
 * Made at the same scale and geometry zoom, so it holds the placement's square
 * at some sub-pixel offset (rounding may change a side by one pixel).
 */
export function bitmapFits(
  b: TileBitmap | undefined,
  p: Placement,
  s: number,
  g: number,
): b is TileBitmap {
  return (
    b !== undefined &&
    b.scale === s &&
    b.zoom === g &&
    b.gutter === p.gutter &&
    Math.abs(b.width - (p.width + 2 * p.gutter)) <= 1 &&
    Math.abs(b.height - (p.height + 2 * p.gutter)) <= 1
  );
}

/** How a tile's bitmap stands for a placement: pixel for pixel, at another sub-pixel phase, or not at all. */
export type BitmapFit = "exact" | "shifted" | "missing";

export function bitmapFit(
  b: TileBitmap | undefined,
  p: Placement,
  s: number,
  g: number,
): BitmapFit {
  if (bitmapExact(b, p, s, g)) return "exact";
  return bitmapFits(b, p, s, g) ? "shifted" : "missing";
}

/** Made for exactly this placement: copies pixel for pixel. */
export function bitmapExact(
  b: TileBitmap | undefined,
  p: Placement,
  s: number,
  g: number,
): b is TileBitmap {
  return (
    bitmapFits(b, p, s, g) &&
    b.width === p.width + 2 * p.gutter &&
    b.height === p.height + 2 * p.gutter &&
    Math.abs(b.phaseX - p.phaseX) < PHASE_EPSILON &&
    Math.abs(b.phaseY - p.phaseY) < PHASE_EPSILON
  );
}

/**
 * Copies the placement's square out of a fitting bitmap. The source square is
 * offset by the phase difference, so the ink lands where a fresh paint puts it;
 * the gutters hold the neighbours' strokes, so the edges are whole too.
 */
export function copyTileSquare(ctx: CanvasRenderingContext2D, b: TileBitmap, p: Placement): void {
  const sx = b.gutter + offset(b.phaseX - p.phaseX);
  const sy = b.gutter + offset(b.phaseY - p.phaseY);
  ctx.drawImage(b.surface, sx, sy, p.width, p.height, p.left, p.top, p.width, p.height);
}

// Phases equal within the tolerance copy whole pixels, untouched by filtering.
const offset = (d: number) => (Math.abs(d) < PHASE_EPSILON ? 0 : d);

/** A placement's square clipped to a canvas of `w` by `h`. */
export function placementBox(p: Placement, w: number, h: number): DeviceBox {
  return {
    x0: Math.max(0, p.left),
    y0: Math.max(0, p.top),
    x1: Math.min(w, p.left + p.width),
    y1: Math.min(h, p.top + p.height),
  };
}

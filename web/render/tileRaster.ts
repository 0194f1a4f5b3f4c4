// A tile's strokes as a raster record for its placement, painted here or by
// the worker, and whether a bitmap back from the worker replaces the tile's.
import type { Stroke } from "../core/stroke";
import type { StrokeGeometry } from "../ink/strokeGeometry";
import type { RasterTile } from "./rasterProtocol";
import { bitmapExact, bitmapFits } from "./tileBitmap";
import type { Placement } from "./tileGrid";
import { paintTileStrokes } from "./tilePaint";
import { makeSurface, type Frame, type Tile, type TileBitmap } from "./tileTypes";

/** The record of a tile at scale `s` and geometry zoom `g`. */
export function rasterTile(
  tile: Tile,
  p: Placement,
  s: number,
  g: number,
  darkPaper: boolean,
  opacityOf: (stroke: Stroke) => number,
): RasterTile {
  const gw = p.gutter;
  return {
    width: p.width + 2 * gw,
    height: p.height + 2 * gw,
    scale: s,
    translateX: gw + p.phaseX - tile.x * s,
    translateY: gw + p.phaseY - tile.y * s,
    darkPaper,
    zoom: g,
    bounds: {
      minX: tile.x - gw / s,
      minY: tile.y - gw / s,
      maxX: tile.x + (p.width + gw) / s,
      maxY: tile.y + (p.height + gw) / s,
    },
    opacities: tile.strokes.map(opacityOf),
  };
}

/** A tile bitmap made for placement `p` at scale `s` and geometry zoom `g`. */
export function tileBitmap(
  surface: TileBitmap["surface"],
  width: number,
  height: number,
  p: Placement,
  s: number,
  g: number,
): TileBitmap {
  return {
    surface,
    width,
    height,
    scale: s,
    phaseX: p.phaseX,
    phaseY: p.phaseY,
    zoom: g,
    gutter: p.gutter,
  };
}

/** Paints strokes [from, to) of a tile's record into a bitmap here, on the page. */
export function paintTileBitmap(
  tile: Tile,
  record: RasterTile,
  p: Placement,
  from: number,
  to: number,
  geometryOf: (stroke: Stroke) => StrokeGeometry,
): TileBitmap {
  const { surface, ctx } = makeSurface(record.width, record.height);
  paintTileStrokes(
    ctx,
    { ...record, opacities: record.opacities.slice(from, to) },
    tile.strokes.slice(from, to),
    geometryOf,
  );
  return tileBitmap(surface, record.width, record.height, p, record.scale, record.zoom);
}

/**
 * Whether a bitmap back from the worker replaces the tile's: made for an earlier
 * sub-pixel phase of a pan, it still serves shifted; only a bitmap already exact
 * for where the tile is now is better.
 */
export function takesWorkerBitmap(
  tile: Tile,
  made: TileBitmap,
  now: Placement,
  frame: Frame,
): boolean {
  return (
    frame.visible.includes(tile) &&
    bitmapFits(made, now, frame.scale, frame.g) &&
    !(
      bitmapExact(tile.bitmap, now, frame.scale, frame.g) &&
      !bitmapExact(made, now, frame.scale, frame.g)
    )
  );
}

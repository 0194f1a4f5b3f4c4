// World tiles, their screen placement and the boxes a content change touches.
import type { BBox } from "../core/stroke";

export const TILE_SIZE = 512;
export const FRAME_PIXEL_BUDGET = 32_000_000;
export const GLOBAL_PIXEL_BUDGET = 128_000_000;
export const MAX_TILE_SIDE = 4096;
export const MAX_TILES_PER_FRAME = 512;
export const MIN_GUTTER = 32;
export const RASTER_JOBS = 4;

export interface Placement {
  left: number;
  top: number;
  width: number;
  height: number;
  phaseX: number;
  phaseY: number;
  gutter: number;
}

export function tilePlacement(
  x: number,
  y: number,
  s: number,
  ox: number,
  oy: number,
  glowRadius: number,
): Placement {
  const rawLeft = x * s + ox;
  const rawTop = y * s + oy;
  const left = Math.round(rawLeft);
  const top = Math.round(rawTop);
  return {
    left,
    top,
    width: Math.round((x + TILE_SIZE) * s + ox) - left,
    height: Math.round((y + TILE_SIZE) * s + oy) - top,
    phaseX: rawLeft - left,
    phaseY: rawTop - top,
    gutter: Math.max(MIN_GUTTER, Math.ceil(glowRadius * s)),
  };
}

export const tileKey = (col: number, row: number) => `${col}:${row}`;

export function boxesMeet(a: BBox, b: BBox): boolean {
  return a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY;
}

export function unionBox(a: BBox | undefined, b: BBox): BBox {
  if (!a) return b;
  return {
    minX: Math.min(a.minX, b.minX),
    minY: Math.min(a.minY, b.minY),
    maxX: Math.max(a.maxX, b.maxX),
    maxY: Math.max(a.maxY, b.maxY),
  };
}

export function growBox(b: BBox, by: number): BBox {
  return { minX: b.minX - by, minY: b.minY - by, maxX: b.maxX + by, maxY: b.maxY + by };
}

/** Tile columns and rows a world box (grown by margin q) may reach into. */
export function tileRange(b: BBox, q: number): { c0: number; c1: number; r0: number; r1: number } {
  return {
    c0: Math.ceil((b.minX - q) / TILE_SIZE) - 1,
    c1: Math.floor((b.maxX + q) / TILE_SIZE),
    r0: Math.ceil((b.minY - q) / TILE_SIZE) - 1,
    r1: Math.floor((b.maxY + q) / TILE_SIZE),
  };
}

/** Columns and rows of the tiles a canvas of w × h device pixels shows, tile span b. */
export function visibleTileRange(ox: number, oy: number, b: number, w: number, h: number) {
  return {
    c0: Math.floor(-ox / b),
    c1: Math.ceil((w - ox) / b) - 1,
    r0: Math.floor(-oy / b),
    r1: Math.ceil((h - oy) / b) - 1,
  };
}

/** Device-pixel rectangle of a world box: scaled, floored and ceiled, grown by 2, clipped. */
export interface DeviceBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export function deviceBox(
  b: BBox,
  s: number,
  ox: number,
  oy: number,
  w: number,
  h: number,
): DeviceBox | undefined {
  const x0 = Math.max(0, Math.floor(b.minX * s + ox) - 2);
  const y0 = Math.max(0, Math.floor(b.minY * s + oy) - 2);
  const x1 = Math.min(w, Math.ceil(b.maxX * s + ox) + 2);
  const y1 = Math.min(h, Math.ceil(b.maxY * s + oy) + 2);
  return x1 > x0 && y1 > y0 ? { x0, y0, x1, y1 } : undefined;
}

const MAX_REGIONS = 128;

/** Merges overlapping regions until none overlap; too many become their union. */
export function mergeRegions(regions: DeviceBox[]): DeviceBox[] {
  if (regions.length > MAX_REGIONS) {
    return [
      regions.reduce((u, r) => ({
        x0: Math.min(u.x0, r.x0),
        y0: Math.min(u.y0, r.y0),
        x1: Math.max(u.x1, r.x1),
        y1: Math.max(u.y1, r.y1),
      })),
    ];
  }
  const out = [...regions];
  let merged = true;
  while (merged) {
    merged = false;
    for (let i = 0; i < out.length && !merged; i++) {
      for (let j = i + 1; j < out.length; j++) {
        const a = out[i]!;
        const b = out[j]!;
        if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) {
          out[i] = {
            x0: Math.min(a.x0, b.x0),
            y0: Math.min(a.y0, b.y0),
            x1: Math.max(a.x1, b.x1),
            y1: Math.max(a.y1, b.y1),
          };
          out.splice(j, 1);
          merged = true;
          break;
        }
      }
    }
  }
  return out;
}

/** Indices (into `seq`) of a longest strictly increasing run; everything else moved. */
export function longestIncreasing(seq: readonly number[]): Set<number> {
  const tails: number[] = [];
  const prev = new Int32Array(seq.length).fill(-1);
  for (let i = 0; i < seq.length; i++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (seq[tails[mid]!]! < seq[i]!) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) prev[i] = tails[lo - 1]!;
    tails[lo] = i;
  }
  const keep = new Set<number>();
  for (let k = tails.length > 0 ? tails[tails.length - 1]! : -1; k >= 0; k = prev[k]!) keep.add(k);
  return keep;
}

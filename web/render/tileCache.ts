// The renderer's world tiles by key, least recently used first, and their
// release: tiles a change meets, tiles past a frame's count or pixel limit.
import type { BBox } from "../core/stroke";
import { boxesMeet, FRAME_PIXEL_BUDGET, TILE_SIZE, tileKey, tileRange } from "./tileGrid";
import { releaseTile, tilePixels, type Tile } from "./tileTypes";

export const emptyTile = (col: number, row: number): Tile => ({
  key: tileKey(col, row),
  x: col * TILE_SIZE,
  y: row * TILE_SIZE,
  bounds: { minX: 0, minY: 0, maxX: 0, maxY: 0 },
  margin: -1,
  revision: -1,
  strokes: [],
  glowRadius: 0,
  pending: false,
});

export class TileCache {
  private readonly tiles = new Map<string, Tile>();

  get size(): number {
    return this.tiles.size;
  }

  get(key: string): Tile | undefined {
    return this.tiles.get(key);
  }

  values(): IterableIterator<Tile> {
    return this.tiles.values();
  }

  /** Stores the tile as the most recently used. */
  touch(tile: Tile): void {
    this.tiles.delete(tile.key);
    this.tiles.set(tile.key, tile);
  }

  /** Drops the tiles meeting any box; `q` is the world size of a device pixel. */
  dropMeeting(boxes: readonly BBox[], q: number): void {
    if (boxes.length === 0 || this.tiles.size === 0) return;
    let count = 0;
    const ranges = boxes.map((b) => tileRange(b, q));
    for (const r of ranges) count += (r.c1 - r.c0 + 1) * (r.r1 - r.r0 + 1);
    if (count <= this.tiles.size) {
      for (const r of ranges)
        for (let c = r.c0; c <= r.c1; c++)
          for (let row = r.r0; row <= r.r1; row++) this.drop(tileKey(c, row));
      return;
    }
    for (const tile of [...this.tiles.values()]) {
      if (boxes.some((b) => boxesMeet(b, tile.bounds))) this.drop(tile.key);
    }
  }

  drop(key: string): void {
    const tile = this.tiles.get(key);
    if (!tile) return;
    releaseTile(tile);
    this.tiles.delete(key);
  }

  releaseAll(): void {
    for (const tile of this.tiles.values()) releaseTile(tile);
    this.tiles.clear();
  }

  pixels(): number {
    let n = 0;
    for (const t of this.tiles.values()) n += tilePixels(t);
    return n;
  }

  /** Drops least recently used tiles until at most `maxTiles` and `maxPixels` are held. */
  evict(maxTiles: number, maxPixels = FRAME_PIXEL_BUDGET): void {
    let pixels = this.pixels();
    for (const tile of [...this.tiles.values()]) {
      if (this.tiles.size <= maxTiles && pixels <= maxPixels) break;
      pixels -= tilePixels(tile);
      this.drop(tile.key);
    }
  }
}

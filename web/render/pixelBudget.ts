// One pixel budget shared by everything on the page that keeps bitmaps (the
// tile renderers of every canvas; later the PDF page rasters): when together
// they hold more than the budget, the earliest to join let go first.
export interface PixelHolder {
  /** Pixels of the bitmaps held now. */
  pixels(): number;
  /** Lets bitmaps go until at most `pixels` are held. */
  evictToPixelBudget(pixels: number): void;
  stats(): { tiles: number; bytes: number };
  /** Lets every bitmap go. */
  clear(): void;
}

export class PixelBudget {
  /** Each holder with the action that repaints what it let go, in joining order. */
  private readonly holders = new Map<PixelHolder, () => void>();

  constructor(readonly limit: number) {}

  /**
   * Counts a renderer against the budget until it leaves; registering again
   * keeps its place. The returned action unregisters and clears it.
   */
  registerTileRenderer(holder: PixelHolder, repaint: () => void): () => void {
    this.holders.set(holder, repaint);
    return () => {
      this.leave(holder);
      holder.clear();
    };
  }

  leave(holder: PixelHolder): void {
    this.holders.delete(holder);
  }

  /** Pixels held by every holder but this one. */
  pixelsOfOthers(holder: PixelHolder): number {
    let n = 0;
    for (const other of this.holders.keys()) if (other !== holder) n += other.pixels();
    return n;
  }

  /** Shrinks the holders, earliest first, until together they fit. */
  enforce(): void {
    let total = 0;
    for (const holder of this.holders.keys()) total += holder.pixels();
    let excess = total - this.limit;
    for (const holder of this.holders.keys()) {
      if (excess <= 0) break;
      const had = holder.pixels();
      holder.evictToPixelBudget(Math.max(0, had - excess));
      excess -= had - holder.pixels();
    }
  }

  tileCacheTotals(): { entries: number; bytes: number } {
    let entries = 0;
    let bytes = 0;
    for (const holder of this.holders.keys()) {
      const s = holder.stats();
      entries += s.tiles;
      bytes += s.bytes;
    }
    return { entries, bytes };
  }

  /** Clears every holder and repaints what it showed. */
  clearAllTileCaches(): void {
    for (const [holder, repaint] of [...this.holders]) {
      holder.clear();
      repaint();
    }
  }
}

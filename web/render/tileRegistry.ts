// All tile renderers of the page, so the caches together stay within one pixel budget.
import { GLOBAL_PIXEL_BUDGET } from "./tileGrid";
import type { StrokeTileRenderer } from "./tileRenderer";

const registry: { renderer: StrokeTileRenderer; repaint: () => void }[] = [];

export function registerTileRenderer(
  renderer: StrokeTileRenderer,
  repaint: () => void,
): () => void {
  const entry = { renderer, repaint };
  registry.push(entry);
  return () => {
    const i = registry.indexOf(entry);
    if (i >= 0) registry.splice(i, 1);
    renderer.clear();
  };
}

export function tileCacheTotals(): { entries: number; bytes: number } {
  let entries = 0;
  let bytes = 0;
  for (const { renderer } of registry) {
    const s = renderer.stats();
    entries += s.tiles;
    bytes += s.bytes;
  }
  return { entries, bytes };
}

export function clearAllTileCaches(): void {
  for (const { renderer, repaint } of registry) {
    renderer.clear();
    repaint();
  }
}

export function enforceGlobalBudget(): void {
  let total = 0;
  for (const { renderer } of registry) total += renderer.pixels();
  let excess = total - GLOBAL_PIXEL_BUDGET;
  for (const { renderer } of registry) {
    if (excess <= 0) break;
    const had = renderer.pixels();
    renderer.evictToPixelBudget(Math.max(0, had - excess));
    excess -= had - renderer.pixels();
  }
}

/** Pixels held by every registered renderer but this one. */
export function pixelsOfOthers(renderer: StrokeTileRenderer): number {
  let n = 0;
  for (const entry of registry) if (entry.renderer !== renderer) n += entry.renderer.pixels();
  return n;
}

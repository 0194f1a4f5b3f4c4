import { describe, expect, it } from "vitest";
import { PixelBudget, type PixelHolder } from "./pixelBudget";

/** A holder of `held` pixels in tiles of 10 that lets the newest go first. */
function holder(held: number) {
  const h = {
    held,
    repaints: 0,
    pixels: () => h.held,
    evictToPixelBudget: (n: number) => {
      while (h.held > n) h.held -= 10;
    },
    stats: () => ({ tiles: h.held / 10, bytes: h.held * 4 }),
    clear: () => {
      h.held = 0;
    },
  };
  return h satisfies PixelHolder;
}

function joined(limit: number, ...held: number[]) {
  const budget = new PixelBudget(limit);
  const holders = held.map(holder);
  for (const h of holders) budget.registerTileRenderer(h, () => h.repaints++);
  return { budget, holders };
}

describe("pixel budget", () => {
  it.each([
    ["within the budget", 200, [60, 50, 40], [60, 50, 40]],
    ["over by less than the first holds", 100, [60, 50, 40], [10, 50, 40]],
    ["over by more than the first holds", 50, [60, 50, 40], [0, 10, 40]],
    ["a whole tile let go past the excess spares the next", 145, [55, 55, 40], [45, 55, 40]],
  ])("%s: the earliest to join shrink first", (_, limit, held, after) => {
    const { budget, holders } = joined(limit, ...held);
    budget.enforce();
    expect(holders.map((h) => h.held)).toEqual(after);
  });

  it("counts the others, keeps a holder's place when it joins again, forgets it when it leaves", () => {
    const { budget, holders } = joined(60, 30, 20, 10);
    const [a, b, c] = [holders[0]!, holders[1]!, holders[2]!];
    expect(budget.pixelsOfOthers(b)).toBe(40);
    budget.registerTileRenderer(a, () => {});
    budget.enforce();
    expect(holders.map((h) => h.held)).toEqual([30, 20, 10]);
    budget.leave(a);
    expect(budget.pixelsOfOthers(c)).toBe(20);
    expect(budget.tileCacheTotals()).toEqual({ entries: 3, bytes: 120 });
  });

  it("unregisters and clears a renderer through the action its registration returned", () => {
    const { budget, holders } = joined(1000, 30, 20);
    const [a, b] = [holders[0]!, holders[1]!];
    budget.registerTileRenderer(a, () => {})();
    expect(a.held).toBe(0);
    expect(budget.pixelsOfOthers(b)).toBe(0);
  });

  it("clears every holder and repaints each once", () => {
    const { budget, holders } = joined(1000, 30, 20);
    budget.clearAllTileCaches();
    expect(holders.map((h) => [h.held, h.repaints])).toEqual([
      [0, 1],
      [0, 1],
    ]);
  });
});

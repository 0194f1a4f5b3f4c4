import { describe, expect, it } from "vitest";
import {
  gridAspect,
  gridLayout,
  rowsInView,
  thumbnailConcurrency,
  trimResults,
  wantedOrder,
} from "./organizerLayout";

describe("the organizer grid", () => {
  it.each<[number, number, number, number, number, number]>([
    // panel width, size, aspect, columns, cell width, row height
    [1000, 220, 0.75, 4, (968 - 36) / 4, Math.round(((968 - 36) / 4 - 12) / 0.75) + 48],
    [260, 220, 0.72, 1, 228, Math.round(216 / 0.72) + 48],
    [20, 130, 1, 1, 13, 49],
  ])("of %s px at size %s (aspect %s) has %s columns", (width, size, aspect, cols, cell, row) => {
    const grid = gridLayout(width, size, aspect);
    expect(grid.columns).toBe(cols);
    expect(grid.cellWidth).toBeCloseTo(cell);
    expect(grid.rowHeight).toBe(row);
  });

  it.each<[{ width: number; height: number } | null, number]>([
    [{ width: 300, height: 400 }, 0.75],
    [{ width: 100, height: 1000 }, 0.58],
    [{ width: 1000, height: 100 }, 2],
    [null, 0.72],
  ])("takes the aspect of %j as %s", (size, aspect) => {
    expect(gridAspect(size)).toBe(aspect);
  });

  it.each<[unknown, number]>([
    [undefined, 3],
    [0, 3],
    [2.9, 2],
    [8, 3],
    [-1, 1],
  ])("loads with concurrency %s → %s", (setting, n) => {
    expect(thumbnailConcurrency(setting)).toBe(n);
  });

  it("mounts the rows in view with one row on each side and wants the row below before the row above", () => {
    expect(rowsInView(500, 400, 200, 50)).toEqual({ from: 1, to: 5 });
    const items = Array.from({ length: 20 }, (_, i) => i + 1);
    expect(wantedOrder(items, 4, 1, 2)).toEqual([
      5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4,
    ]);
  });

  it("keeps at most 84 results, dropping the oldest unwanted ones", () => {
    const results = new Map(Array.from({ length: 90 }, (_, i) => [i, `r${i}`]));
    trimResults(results, new Set([0, 1, 2]));
    expect(results.size).toBe(84);
    expect([...results.keys()].slice(0, 4)).toEqual([0, 1, 2, 9]);
  });
});

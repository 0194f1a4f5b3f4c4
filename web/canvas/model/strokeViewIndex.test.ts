import { describe, expect, it } from "vitest";
import { StrokeViewIndex } from "./strokeViewIndex";
import { brush, finishStroke, scribble, seeded } from "../../render/testdata/syntheticBoard";
import type { Stroke } from "../../core/stroke";

const at = (id: string, x: number, y: number): Stroke =>
  finishStroke(id, scribble(seeded(x + y), x, y, 8), brush("gel"));
const everywhere = { minX: -1e6, minY: -1e6, maxX: 1e6, maxY: 1e6 };
const ids = (list: readonly Stroke[]) => list.map((s) => s.id);

describe("StrokeViewIndex", () => {
  it("numbers appended strokes only and renumbers after a removal in the middle", () => {
    const index = new StrokeViewIndex();
    const [a, b, c] = [at("a", 0, 0), at("b", 100, 0), at("c", 200, 0)];
    expect(ids(index.setStrokes([a, b]).inserted)).toEqual(["a", "b"]);
    const appended = index.setStrokes([a, b, c]);
    expect([ids(appended.inserted), appended.removed]).toEqual([["c"], []]);
    expect(index.order.get("c")).toBe(2);
    const removed = index.setStrokes([a, c]);
    expect([ids(removed.removed), removed.inserted]).toEqual([["b"], []]);
    expect([...index.order]).toEqual([
      ["a", 0],
      ["c", 1],
    ]);
    expect(ids(index.visible(everywhere))).toEqual(["a", "c"]);
  });

  it("replaces an edited stroke in the tree and keeps paint order on queries", () => {
    const index = new StrokeViewIndex();
    const a = at("a", 0, 0);
    const b = at("b", 1000, 1000);
    index.setStrokes([a, b]);
    const moved = { ...b, ...{ bbox: a.bbox, points: a.points } };
    const diff = index.setStrokes([moved, a]);
    expect([ids(diff.removed), ids(diff.inserted)]).toEqual([["b"], ["b"]]);
    expect(ids(index.visible(a.bbox))).toEqual(["b", "a"]);
    expect(index.queryViewport(b.bbox)).toEqual([]);
  });

  it("shows replacement pieces in their stroke's place at fractional orders", () => {
    const index = new StrokeViewIndex();
    const [a, b] = [at("a", 0, 0), at("b", 0, 0)];
    index.setStrokes([a, b]);
    const pieces = [at("a.0", 0, 0), at("a.1", 0, 0)];
    index.setReplacements(new Map([["a", pieces]]));
    expect(ids(index.visible(everywhere))).toEqual(["a.0", "a.1", "b"]);
    expect(index.order.get("a.1")).toBe(0.5);
    index.setReplacements(new Map());
    expect(ids(index.visible(everywhere))).toEqual(["a", "b"]);
  });

  it("hit-tests the topmost stroke under a point", () => {
    const index = new StrokeViewIndex();
    const a = at("a", 0, 0);
    const b = { ...at("b", 0, 0), points: a.points, bbox: a.bbox };
    index.setStrokes([a, b]);
    const p = a.points[3]!;
    expect(index.hitTest(p, 1)?.id).toBe("b");
    expect(index.hitTest({ x: 5000, y: 5000 }, 1)).toBeUndefined();
  });

  it("applies erase changes in place, without renumbering the board", () => {
    const index = new StrokeViewIndex();
    const strokes = Array.from({ length: 50 }, (_, i) => at(`s${i}`, i * 40, 0));
    index.setStrokes(strokes);
    const target = strokes[10]!;
    const pieces = [at("p0", 400, 0), at("p1", 400, 0)];
    const orderOf20 = index.order.get("s20");
    const diff = index.applyErase({ original: target, current: pieces });
    expect(diff && [ids(diff.removed), ids(diff.inserted)]).toEqual([["s10"], ["p0", "p1"]]);
    expect([index.order.get("p0"), index.order.get("p1"), index.order.get("s20")]).toEqual([
      10,
      10.5,
      orderOf20,
    ]);
    expect(ids(index.visible(target.bbox))).toContain("p1");
    // The same change again, or one for a stroke no longer at its place, does nothing.
    expect(index.applyErase({ original: target, current: pieces })).toBeUndefined();
    expect(index.applyErase({ original: { ...target }, current: [] })).toBeUndefined();
    // Cut again: the old pieces leave.
    const again = index.applyErase({ original: target, current: [pieces[0]!] });
    expect(again && [ids(again.removed), ids(again.inserted)]).toEqual([["p0", "p1"], ["p0"]]);
    expect(index.order.has("p1")).toBe(false);
    // Shown whole again.
    const back = index.applyErase({ original: target, current: [target] });
    expect(back && [ids(back.removed), ids(back.inserted)]).toEqual([["p0"], ["s10"]]);
    expect(index.shownReplacements.size).toBe(0);
    expect(index.applyErase({ original: target, current: [target] })).toBeUndefined();
  });

  it("drops the pieces of a stroke that leaves the array", () => {
    const index = new StrokeViewIndex();
    const [a, b] = [at("a", 0, 0), at("b", 100, 0)];
    index.setStrokes([a, b]);
    index.applyErase({ original: a, current: [] });
    expect(ids(index.visible(everywhere))).toEqual(["b"]);
    const piece = at("a.0", 0, 0);
    index.setStrokes([piece, b]);
    expect(ids(index.visible(everywhere))).toEqual(["a.0", "b"]);
    expect(index.shownReplacements.size).toBe(0);
  });
});

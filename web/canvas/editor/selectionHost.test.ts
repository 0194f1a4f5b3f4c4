import { beforeEach, describe, expect, it } from "vitest";
import type { Stroke } from "../../core/stroke";
import { translation } from "../../core/transform";
import { layersOf } from "../../store/guards";
import { CHILD, freshStore, stroke, TARGET } from "../../store/testSupport";
import { useVelStore } from "../../store/useVelStore";
import { StrokeViewIndex } from "../model/strokeViewIndex";
import { SelectionHost, type SelectionView } from "./selectionHost";

const store = () => useVelStore.getState();

function host(magnetic = true, zoom = 1) {
  const index = new StrokeViewIndex();
  index.setStrokes((store().strokesByTarget[TARGET] ?? []) as unknown as Stroke[]);
  const layers = layersOf(store(), CHILD.id);
  const view: SelectionView = { targetId: TARGET, layers, zoom, index, magnetic };
  return new SelectionHost(() => view);
}

const frame = (id: string, x: number) => ({
  id,
  targetId: TARGET,
  createdAt: 1,
  docId: "pdf1",
  page: 1,
  x,
  y: 0,
  w: 100,
  h: 100,
  z: 0,
});

beforeEach(async () => {
  await freshStore();
});

describe("the selection host", () => {
  it.each([
    [true, 1, 3, 0],
    [true, 2, 1, 0],
    [false, 1, 3, 3],
    [true, 1, 6, 6],
  ])(
    "snaps a page frame moved near another object's edge (magnetic %s, zoom %d): a move of %d becomes %d",
    (magnetic, zoom, dx, x) => {
      expect(store().addPageFrame(frame("moved", 0) as never)).toBe(true);
      expect(store().addPageFrame(frame("still", 100) as never)).toBe(true);
      store().setTargetSelection(TARGET, ["moved"], { recordHistory: false });
      // The moved frame's right edge, 100, is to meet the other's left edge, 100.
      expect(host(magnetic, zoom).alignMove(dx, 50).x).toBeCloseTo(x, 9);
    },
  );

  it("resolves only editable records, strokes in paint order, and commits one step", () => {
    store().addStroke(stroke({ id: "a", layerId: "tool:gel" }), "tool:gel");
    store().addStroke(stroke({ id: "b", layerId: "tool:gel" }), "tool:gel");
    store().setTargetSelection(TARGET, ["b", "a"], { recordHistory: false });
    const h = host();
    expect(h.resolve().content.strokes.map((s) => s.id)).toEqual(["a", "b"]);
    const steps = store().undoByTarget[TARGET]?.length ?? 0;
    expect(h.commit(translation(5, 0), false)).toBe(true);
    expect(store().undoByTarget[TARGET]).toHaveLength(steps + 1);
    store().setLayerLocked("tool:gel", true, CHILD.id);
    expect(host().resolve().content.strokes).toEqual([]);
  });

  it("gives the moved box once the canvas's index holds the moved strokes", () => {
    store().addStroke(stroke({ id: "a", layerId: "tool:gel" }), "tool:gel");
    store().setTargetSelection(TARGET, ["a"], { recordHistory: false });
    const index = new StrokeViewIndex();
    const shown = () => (store().strokesByTarget[TARGET] ?? []) as unknown as Stroke[];
    index.setStrokes(shown());
    const view: SelectionView = {
      targetId: TARGET,
      layers: layersOf(store(), CHILD.id),
      zoom: 1,
      index,
      magnetic: false,
    };
    const h = new SelectionHost(() => view);
    const before = h.resolve().box!;
    expect(h.commit(translation(40, 25), false)).toBe(true);
    // The overlay may read the selection between the store's change and the index's.
    h.resolve();
    index.setStrokes(shown());
    const after = h.resolve().box!;
    expect(after).toEqual(host(false).resolve().box);
    expect(after.minY - before.minY).toBeGreaterThan(20);
  });
});

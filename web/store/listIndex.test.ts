import { beforeEach, describe, expect, it } from "vitest";
import { itemsById } from "./listIndex";
import { TARGET, freshStore, stroke } from "./testSupport";
import { CONTENT_COLLECTIONS, type ContentItem } from "./types";
import { useVelStore } from "./useVelStore";

const store = () => useVelStore.getState();

/** What an index of the list built from nothing holds: the first record of each id. */
function rebuilt(list: readonly ContentItem[]): [string, ContentItem][] {
  const fresh = new Map<string, ContentItem>();
  for (const item of list) if (!fresh.has(item.id)) fresh.set(item.id, item);
  return [...fresh].sort(([a], [b]) => (a < b ? -1 : 1));
}

const carried = (list: readonly ContentItem[]) =>
  [...itemsById(list)].sort(([a], [b]) => (a < b ? -1 : 1));

/** Every list of the store indexed, as idle time does, so the next edit carries each. */
function indexAll(): void {
  for (const collection of CONTENT_COLLECTIONS)
    for (const list of Object.values(store()[collection])) if (list) itemsById(list);
}

function select(ids: readonly string[]): readonly string[] {
  store().setTargetSelection(TARGET, [], { recordHistory: false });
  store().setTargetSelection(TARGET, ids, { recordHistory: false });
  return store().selectionByTarget[TARGET] ?? [];
}

// A small seeded generator, so a failing sequence can be run again.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe("the board's id index", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("selects only what the board holds after edits, undos and a replaced list", () => {
    const [a, b, c] = [stroke(), stroke(), stroke()];
    store().addStroke(a);
    store().addStroke(b);
    expect(select([a.id, b.id, "missing"])).toEqual([a.id, b.id]);
    store().undo(TARGET);
    expect(select([a.id, b.id])).toEqual([a.id]);
    store().redo(TARGET);
    expect(select([b.id, a.id])).toEqual([b.id, a.id]);
    useVelStore.setState({ strokesByTarget: { [TARGET]: [a, c] } });
    expect(select([a.id, b.id, c.id])).toEqual([a.id, c.id]);
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8])(
    "matches an index built from nothing after every step of seeded sequence %i",
    (seed) => {
      const next = random(seed);
      const pick = () => {
        const list = store().strokesByTarget[TARGET] ?? [];
        return list[Math.floor(next() * list.length)];
      };
      for (let step = 0; step < 120; step++) {
        indexAll();
        const roll = next();
        const some = pick();
        if (roll < 0.3) store().addStroke(stroke());
        else if (roll < 0.45 && some) store().eraseStrokeIds(TARGET, [some.id]);
        else if (roll < 0.55 && some)
          store().eraseStrokes(TARGET, { [some.id]: [stroke(), stroke()] });
        else if (roll < 0.7) store().undo(TARGET);
        else if (roll < 0.85) store().redo(TARGET);
        else if (roll < 0.92 && some)
          store().saveLocalTranscription([some as never], {
            clusterId: `c${step}`,
            text: "x",
            updatedAt: step,
          } as never);
        else {
          // A list that arrives whole, as a load or a sync brings it.
          const list = store().strokesByTarget[TARGET] ?? [];
          useVelStore.setState({
            strokesByTarget: {
              ...store().strokesByTarget,
              [TARGET]: [...list.filter(() => next() < 0.8), stroke()],
            },
          });
        }
        const list = store().strokesByTarget[TARGET] ?? [];
        expect(carried(list), `step ${step}`).toEqual(rebuilt(list));
        const ids = list.map((s) => s.id);
        expect(select(ids), `step ${step}`).toEqual(ids);
      }
    },
  );

  it("still selects a stroke its list gained behind the index's back", () => {
    const [a, b] = [stroke(), stroke()];
    store().addStroke(a);
    const list = store().strokesByTarget[TARGET]!;
    indexAll();
    // Lists are never changed in place; one that was must not hide its strokes.
    (list as ContentItem[]).push(b);
    expect(select([a.id, b.id])).toEqual([a.id, b.id]);
    expect(carried(list)).toEqual(rebuilt(list));
  });
});

import { describe, expect, it } from "vitest";
import fc from "fast-check";
import {
  addDockTab,
  activateDockTab,
  applyDockPreset,
  closeDockTab,
  detectDockPreset,
  dropDockTab,
  findDockGroup,
  isSameTabTarget,
  isValidDockTree,
  listAllGroups,
  listDockTabs,
  normaliseDockSizes,
  removeDockGroup,
  reorderDockTab,
  repairDockTree,
  resizeDockSplit,
  splitDockGroup,
  updateDockTab,
} from "./dockTree";
import type { DockNode, DockPreset, DockTab, DockZone } from "./types";
import { group, split, tab } from "./testSupport/fixtures";

// A fixed seed keeps every run the same; raise numRuns locally to explore further.
const PROPERTY_SEED = 20261226;

const sum = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0);

describe("normaliseDockSizes", () => {
  it.each([
    [[90, 5, 5], 3, [76, 12, 12]],
    [[], 4, [25, 25, 25, 25]],
    [[60, 40], 2, [60, 40]],
    [[0, 1], 2, [50, 50]],
    [[NaN, 1], 2, [50, 50]],
    [[1, 1, 1], 0, []],
  ])("%j over %i children gives %j", (weights, n, expected) => {
    const sizes = normaliseDockSizes(weights, n);
    expect(sizes).toHaveLength(expected.length);
    sizes.forEach((s, i) => expect(s).toBeCloseTo(expected[i]!, 9));
  });

  it("lets the last share absorb the rounding so the sum is exactly 100", () => {
    const sizes = normaliseDockSizes([1, 2], 3);
    expect(sizes.slice(0, 2)).toEqual([100 / 3, 100 / 3]);
    expect(sum(sizes)).toBe(100);
  });
});

describe("closing tabs", () => {
  it("leaves an empty group with the same id when the only tab of the only group closes", () => {
    expect(closeDockTab(group("g", [tab("a")]), "g", "a")).toEqual(group("g"));
  });

  it("leaves the other group alone when one half of a split loses its last tab", () => {
    const other = group("h", [tab("b")]);
    expect(closeDockTab(split("s", [group("g", [tab("a")]), other]), "g", "a")).toBe(other);
  });

  it("activates the tab that moves into the closed tab's place", () => {
    const tree = group("g", [tab("a"), tab("b"), tab("c")], "b");
    expect(closeDockTab(tree, "g", "b")).toEqual(group("g", [tab("a"), tab("c")], "c"));
    expect(closeDockTab(group("g", [tab("a"), tab("b")], "b"), "g", "b")).toEqual(
      group("g", [tab("a")], "a"),
    );
  });

  it("turns a split left without any tab into one empty group", () => {
    const tree = split("s", [group("g", [tab("a")]), group("h"), group("k")]);
    expect(closeDockTab(tree, "g", "a")).toEqual(group("g"));
  });

  it("renormalises the survivors of a split that lost a child", () => {
    const tree = split("s", [group("g"), group("h"), group("k")], [20, 20, 60]);
    const next = removeDockGroup(tree, "k") as Extract<DockNode, { type: "split" }>;
    expect(next.sizes).toEqual([50, 50]);
  });
});

describe("dropping tabs", () => {
  const pair = () => split("s", [group("g", [tab("a"), tab("b")]), group("h", [tab("c")])]);

  it("only activates a tab dropped on the centre of its own group", () => {
    const tree = pair();
    expect(dropDockTab(tree, "g", "center", tab("b"), "g")).toEqual(
      split("s", [group("g", [tab("a"), tab("b")], "b"), group("h", [tab("c")])]),
    );
  });

  it("changes nothing when a group's only tab is dropped on that group's edge", () => {
    const tree = pair();
    expect(dropDockTab(tree, "h", "left", tab("c"), "h")).toBe(tree);
  });

  it.each<[DockZone, string, string[]]>([
    ["left", "horizontal", ["dock-group", "h"]],
    ["right", "horizontal", ["h", "dock-group"]],
    ["top", "vertical", ["dock-group", "h"]],
    ["bottom", "vertical", ["h", "dock-group"]],
  ])("splits the target on the %s edge (%s)", (zone, direction, order) => {
    const next = dropDockTab(pair(), "h", zone, tab("a"), "g");
    const inner = (next as Extract<DockNode, { type: "split" }>).children[1]!;
    expect(inner).toMatchObject({ type: "split", direction, sizes: [50, 50] });
    expect(listAllGroups(inner).map((g) => g.id)).toEqual(order);
    expect(findDockGroup(next, "dock-group")?.tabs).toEqual([tab("a")]);
    expect(findDockGroup(next, "g")?.tabs).toEqual([tab("b")]);
  });

  it("replaces the tab with the same target when moving into another group", () => {
    const tree = split("s", [
      group("g", [tab("x", { kind: "pdf", docId: "d" })]),
      group("h", [tab("y", { kind: "pdf", docId: "d" })]),
    ]);
    const next = dropDockTab(tree, "h", "center", tab("x", { kind: "pdf", docId: "d" }), "g");
    expect(next).toEqual(group("h", [tab("x", { kind: "pdf", docId: "d" })], "x"));
  });

  it("splits a group with a PDF into two groups showing the same PDF, the copy suffixed -2", () => {
    const pdf = tab("d", { kind: "pdf", docId: "d", canvasId: undefined });
    const next = splitDockGroup(group("g", [pdf]), "g", "horizontal");
    expect(listDockTabs(next).map((t) => [t.id, t.docId])).toEqual([
      ["d", "d"],
      ["d-2", "d"],
    ]);
  });
});

describe("adding and comparing tabs", () => {
  it("never merges companion tabs of two documents", () => {
    const notes = (docId: string): DockTab => ({
      id: "companion:x",
      kind: "companion-notes",
      docId,
    });
    expect(isSameTabTarget(notes("a"), notes("b"))).toBe(false);
    const next = addDockTab(group("g", [notes("a")]), "g", notes("b"));
    expect(listDockTabs(next).map((t) => [t.id, t.docId])).toEqual([
      ["companion:x", "a"],
      ["companion:x-2", "b"],
    ]);
  });

  it("activates the tab with the same target instead of adding a second", () => {
    const tree = group("g", [tab("a"), tab("b")], "a");
    expect(addDockTab(tree, "g", tab("other", { canvasId: "b" }))).toEqual(
      group("g", [tab("a"), tab("b")], "b"),
    );
  });

  it("keeps the tree when the active tab already shows the target, though another tab does too", () => {
    // A split merged back into one group by the single preset shows one canvas twice.
    let tree: DockNode = group("g0", [tab("t0"), tab("t1")], "t0");
    tree = splitDockGroup(tree, "g0", "horizontal");
    tree = applyDockPreset(tree, "single");
    const [merged] = listAllGroups(tree);
    tree = activateDockTab(tree, merged!.id, merged!.tabs.at(-1)!.id);
    const active = listDockTabs(tree).at(-1)!;
    expect(merged!.tabs.filter((t) => isSameTabTarget(t, active))).toHaveLength(2);
    expect(addDockTab(tree, merged!.id, active)).toBe(tree);
  });
});

describe("resizing", () => {
  it.each([
    [
      [5, 95],
      [12, 88],
    ],
    [
      [95, 5],
      [88, 12],
    ],
    [
      [30, 70],
      [30, 70],
    ],
  ])("a two-child split asked for %j gets %j", (asked, expected) => {
    const next = resizeDockSplit(split("s", [group("g"), group("h")]), "s", 0, asked);
    expect((next as Extract<DockNode, { type: "split" }>).sizes).toEqual(expected);
  });

  it("lets a child of a ten-way split go down to 10 percent", () => {
    const tree = split(
      "s",
      Array.from({ length: 10 }, (_, i) => group(`g${i}`)),
    );
    const next = resizeDockSplit(tree, "s", 0, [1, 19]) as Extract<DockNode, { type: "split" }>;
    expect(next.sizes.slice(0, 2)).toEqual([10, 10]);
  });
});

describe("presets", () => {
  it("spreads two tabs over grid-2x2 as one tab each and two empty groups", () => {
    const next = applyDockPreset(group("g", [tab("a"), tab("b")]), "grid-2x2");
    expect(detectDockPreset(next)).toBe("grid-2x2");
    expect(listAllGroups(next).map((g) => g.tabs.map((t) => t.id))).toEqual([["a"], ["b"], [], []]);
    expect(listAllGroups(next)[0]!.id).toBe("g");
  });

  it("gathers every tab into one group for single", () => {
    const tree = split("s", [group("g", [tab("a")]), group("h", [tab("b"), tab("c")], "c")]);
    expect(applyDockPreset(tree, "single")).toEqual(
      group("g", [tab("a"), tab("b"), tab("c")], "a"),
    );
  });

  it.each<[DockPreset]>([["single"], ["split-2"], ["t-3"], ["cols-3"], ["grid-2x2"]])(
    "%s is detected after it is applied and applying it again changes nothing",
    (preset) => {
      const once = applyDockPreset(group("g", [tab("a"), tab("b"), tab("c"), tab("d")]), preset);
      expect(detectDockPreset(once)).toBe(preset);
      expect(applyDockPreset(once, preset)).toBe(once);
    },
  );
});

describe("isValidDockTree", () => {
  const ok = split("s", [group("g", [tab("a")]), group("h")]);
  it.each<[string, unknown]>([
    ["two tabs with the same id", split("s", [group("g", [tab("a")]), group("h", [tab("a")])])],
    ["a split with one child", split("s", [group("g")], [100])],
    ["a web tab without resourceId", group("g", [{ id: "w", kind: "web" }])],
    ["a node id used twice", split("g", [group("g"), group("h")])],
    ["sizes of another length", { ...ok, sizes: [100] }],
    ["a non-finite size", { ...ok, sizes: [50, Infinity] }],
    ["an unknown tab kind", { ...group("g"), tabs: [{ id: "x", kind: "iframe" }] }],
    ["a pinned page of 0", group("g", [tab("a", { pinnedPage: 0 })])],
    [
      "a tree deeper than the limit",
      Array.from({ length: 70 }).reduce<DockNode>(
        (n, _, i) => split(`s${i}`, [n, group(`x${i}`)]),
        group("g"),
      ),
    ],
    ["a string", "group"],
  ])("refuses %s", (_, value) => {
    expect(isValidDockTree(value)).toBe(false);
  });

  it("accepts a well-formed tree", () => {
    expect(isValidDockTree(ok)).toBe(true);
  });
});

describe("repairDockTree", () => {
  it("points a stale active tab at the first tab and fixes sizes, else keeps the tree", () => {
    const stale = split("s", [group("g", [tab("a")], "gone"), group("h")], [30, 30]);
    expect(repairDockTree(stale)).toEqual(
      split("s", [group("g", [tab("a")]), group("h")], [50, 50]),
    );
    const fine = split("s", [group("g", [tab("a")]), group("h")], [40, 60]);
    expect(repairDockTree(fine)).toBe(fine);
  });
});

// ---- properties -------------------------------------------------------------------------

type Op =
  | { op: "add"; g: number; id: number }
  | { op: "close"; t: number }
  | { op: "drop"; g: number; t: number; zone: DockZone; from: boolean }
  | { op: "split"; g: number; vertical: boolean }
  | { op: "resize"; s: number; i: number; a: number; b: number }
  | { op: "preset"; preset: DockPreset }
  | { op: "reorder"; g: number; from: number; to: number }
  | { op: "remove"; g: number };

const zones: DockZone[] = ["center", "left", "right", "top", "bottom"];
const presets: DockPreset[] = ["single", "split-2", "t-3", "cols-3", "grid-2x2"];
const small = fc.nat(12);
const opArb: fc.Arbitrary<Op> = fc.oneof(
  fc.record({ op: fc.constant("add" as const), g: small, id: fc.nat(20) }),
  fc.record({ op: fc.constant("close" as const), t: small }),
  fc.record({
    op: fc.constant("drop" as const),
    g: small,
    t: small,
    zone: fc.constantFrom(...zones),
    from: fc.boolean(),
  }),
  fc.record({ op: fc.constant("split" as const), g: small, vertical: fc.boolean() }),
  fc.record({
    op: fc.constant("resize" as const),
    s: small,
    i: fc.nat(4),
    a: fc.double({ min: -50, max: 150, noNaN: true }),
    b: fc.double({ min: -50, max: 150, noNaN: true }),
  }),
  fc.record({ op: fc.constant("preset" as const), preset: fc.constantFrom(...presets) }),
  fc.record({ op: fc.constant("reorder" as const), g: small, from: fc.nat(5), to: fc.nat(5) }),
  fc.record({ op: fc.constant("remove" as const), g: small }),
);

function splits(tree: DockNode): Extract<DockNode, { type: "split" }>[] {
  return tree.type === "group" ? [] : [tree, ...tree.children.flatMap(splits)];
}

const pick = <T>(list: readonly T[], i: number): T | undefined =>
  list.length ? list[i % list.length] : undefined;

function apply(tree: DockNode, o: Op): DockNode {
  const groups = listAllGroups(tree);
  const tabs = listDockTabs(tree);
  const g = pick(groups, "g" in o ? o.g : 0)!;
  switch (o.op) {
    case "add":
      return addDockTab(tree, g.id, tab(`t${o.id}`));
    case "close": {
      const t = pick(tabs, o.t);
      const holder = t && groups.find((x) => x.tabs.includes(t));
      return t && holder ? closeDockTab(tree, holder.id, t.id) : tree;
    }
    case "drop": {
      const t = pick(tabs, o.t);
      if (!t) return tree;
      const holder = groups.find((x) => x.tabs.includes(t))!;
      return o.from
        ? dropDockTab(tree, g.id, o.zone, t, holder.id)
        : dropDockTab(tree, g.id, o.zone, t);
    }
    case "split":
      return splitDockGroup(tree, g.id, o.vertical ? "vertical" : "horizontal");
    case "resize": {
      const s = pick(splits(tree), o.s);
      return s ? resizeDockSplit(tree, s.id, o.i % (s.children.length - 1), [o.a, o.b]) : tree;
    }
    case "preset":
      return applyDockPreset(tree, o.preset);
    case "reorder":
      return reorderDockTab(tree, g.id, o.from, o.to);
    case "remove":
      return removeDockGroup(tree, g.id) ?? tree;
  }
}

function expectSound(tree: DockNode) {
  expect(isValidDockTree(tree)).toBe(true);
  for (const s of splits(tree)) {
    expect(sum(s.sizes)).toBeCloseTo(100, 6);
    const min = Math.min(12, 100 / s.children.length);
    for (const size of s.sizes) expect(size).toBeGreaterThanOrEqual(min - 1e-6);
  }
  for (const g of listAllGroups(tree)) {
    if (g.activeTabId !== null) expect(g.tabs.map((t) => t.id)).toContain(g.activeTabId);
  }
}

describe("random edit sequences", () => {
  it("keep the tree valid with sizes summing to 100 and none below the minimum share", () => {
    fc.assert(
      fc.property(fc.array(opArb, { maxLength: 40 }), (ops) => {
        let tree: DockNode = group("g0", [tab("t0"), tab("t1")]);
        for (const o of ops) {
          tree = apply(tree, o);
          expectSound(tree);
        }
      }),
      { numRuns: 300, seed: PROPERTY_SEED },
    );
  });

  it("return the very same tree for edits that change nothing", () => {
    fc.assert(
      fc.property(fc.array(opArb, { maxLength: 25 }), (ops) => {
        const tree = ops.reduce<DockNode>(apply, group("g0", [tab("t0"), tab("t1")]));
        const [first] = listAllGroups(tree);
        const active = first!.tabs.find((t) => t.id === first!.activeTabId);
        expect(updateDockTab(tree, first!.id, active?.id ?? "none", {})).toBe(tree);
        if (active) expect(addDockTab(tree, first!.id, active)).toBe(tree);
        if (active) expect(activateDockTab(tree, first!.id, active.id)).toBe(tree);
        expect(closeDockTab(tree, first!.id, "missing")).toBe(tree);
        expect(repairDockTree(tree)).toBe(tree);
        for (const s of splits(tree)) expect(resizeDockSplit(tree, s.id, 0, s.sizes)).toBe(tree);
        const preset = detectDockPreset(tree);
        if (preset) {
          const rebuilt = applyDockPreset(tree, preset);
          expect(applyDockPreset(rebuilt, preset)).toBe(rebuilt);
        }
      }),
      { numRuns: 200, seed: PROPERTY_SEED },
    );
  });
});

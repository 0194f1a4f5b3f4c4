import { describe, expect, it } from "vitest";
import {
  dividerKeyDelta,
  dividerValueText,
  dockDropZone,
  dockInsertionIndex,
  dragDelta,
  equalisedSizes,
  layoutDock,
  movedSizes,
  wheelSizes,
} from "./dockGeometry";
import type { DockGroup, DockNode, DockSplit } from "./types";

const group = (id: string): DockGroup => ({ type: "group", id, tabs: [], activeTabId: null });
const split = (
  sizes: number[],
  direction: DockSplit["direction"] = "horizontal",
  children: DockNode[] = sizes.map((_, i) => group(`g${i}`)),
): DockSplit => ({ type: "split", id: "s", direction, children, sizes });

describe("dock geometry", () => {
  it("frames a t-3 tree and marks groups under a vertical split's later child as lower", () => {
    const tree = split([60, 40], "horizontal", [split([50, 50], "vertical"), group("right")]);
    const { groups, dividers } = layoutDock(tree);
    expect(groups.map((g) => [g.group.id, g.frame, g.lower])).toEqual([
      ["g0", { left: 0, top: 0, width: 60, height: 50 }, false],
      ["g1", { left: 0, top: 50, width: 60, height: 50 }, true],
      ["right", { left: 60, top: 0, width: 40, height: 100 }, false],
    ]);
    expect(dividers.map((d) => [d.split.direction, d.index, d.extent, d.frame])).toEqual([
      ["vertical", 0, 100, { left: 0, top: 50, width: 60, height: 0 }],
      ["horizontal", 0, 100, { left: 60, top: 0, width: 0, height: 100 }],
    ]);
  });

  it.each([
    [30, 50, "center"],
    [10, 50, "left"],
    [25, 50, "center"],
    [95, 50, "right"],
    [50, 5, "top"],
    [50, 80, "bottom"],
    // A corner: the nearest edge, left before top when equal.
    [5, 5, "left"],
  ])("a pointer at %d %% / %d %% of a body drops in %s", (x, y, zone) => {
    expect(
      dockDropZone(100 + x * 4, 20 + y * 2, { left: 100, top: 20, width: 400, height: 200 }),
    ).toBe(zone);
  });

  it("an empty body drops in the centre", () => {
    expect(dockDropZone(5, 5, { left: 0, top: 0, width: 0, height: 10 })).toBe("center");
  });

  it.each([
    [5, 0],
    [60, 1],
    [130, 2],
    [260, 3],
  ])("a pointer at x = %d inserts at %d among tabs centred at 50, 120, 200", (x, index) => {
    expect(dockInsertionIndex(x, [50, 120, 200])).toBe(index);
  });

  it.each<[string, number[], number, boolean, number[] | undefined]>([
    ["down from 40/60", [40, 60], 1, false, [50, 50]],
    ["down from 50/50", [50, 50], 1, false, [67, 33]],
    ["down past the last stop", [70, 30], 1, false, undefined],
    ["up from 50/50", [50, 50], -1, false, [33, 67]],
    ["Shift down", [40, 60], 1, true, [42, 58]],
    ["Shift up", [40, 60], -1, true, [38, 62]],
    ["no movement", [40, 60], 0, false, undefined],
  ])("the wheel %s", (_, sizes, deltaY, shift, expected) => {
    const next = wheelSizes(split(sizes), 0, 0, deltaY, shift);
    if (expected === undefined) expect(next).toBeUndefined();
    else expected.forEach((size, i) => expect(next![i]).toBeCloseTo(size, 9));
  });

  it("the wheel takes the horizontal delta when there is no vertical one", () => {
    expect(wheelSizes(split([40, 60]), 0, 3, 0, false)).toEqual([50, 50]);
  });

  it("arrow keys move by 3 and never push a child below min(12, 100 / n)", () => {
    const horizontal = split([20, 80]);
    expect(dividerKeyDelta("ArrowLeft", horizontal)).toBe(-3);
    expect(dividerKeyDelta("ArrowUp", horizontal)).toBeUndefined();
    expect(dividerKeyDelta("ArrowDown", split([50, 50], "vertical"))).toBe(3);
    let sizes: readonly number[] = horizontal.sizes;
    for (let i = 0; i < 5; i++) sizes = movedSizes(split([...sizes]), 0, -3);
    expect(sizes).toEqual([12, 88]);
    // Nine children: the floor is 100 / 9 (< 12).
    const nine = split(Array.from({ length: 9 }, () => 100 / 9));
    expect(movedSizes(nine, 0, -3)).toEqual(nine.sizes);
    const ten = split([14, ...Array.from({ length: 9 }, () => 86 / 9)]);
    expect(movedSizes(ten, 0, -6)[0]).toBeCloseTo(10, 9);
  });

  it("a double-click equalises 30/70 to 50/50; the value text shows both shares", () => {
    expect(equalisedSizes(split([30, 70]), 0)).toEqual([50, 50]);
    expect(dividerValueText(split([20, 30, 50]), 1)).toBe("38% · 63%");
  });

  it("a drag converts pixels to points of the split's extent", () => {
    expect(dragDelta(80, 800, 50)).toBe(20);
  });
});

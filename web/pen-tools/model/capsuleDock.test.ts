import { describe, expect, it } from "vitest";
import { droppedSlotIndex, nearestDock, NEXT_DOCK } from "./capsuleDock";
import { arcWheelStep, nextSlotIndex, SlotWheelAccumulator } from "./wheelGestures";

const wheel = (deltaY: number, deltaMode = 0) => ({
  deltaX: 0,
  deltaY,
  deltaMode,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  clientX: 0,
  clientY: 0,
});

describe("the capsule's dock", () => {
  it("cycles bottom → left → right → bottom on a grip click", () => {
    expect([NEXT_DOCK.bottom, NEXT_DOCK.left, NEXT_DOCK.right]).toEqual([
      "left",
      "right",
      "bottom",
    ]);
  });

  it.each([
    // x, y in a 1000 × 700 area
    [970, 350, "right"], // 30 px from the right edge
    [20, 350, "left"],
    [500, 690, "bottom"],
    [500, 350, "bottom"], // 500 / 500 / 350: the bottom is nearest
    [350, 350, "left"], // a tie of left and bottom goes left
    [650, 350, "right"], // a tie of right and bottom goes right
  ] as const)("a release at (%d, %d) docks %s", (x, y, dock) => {
    expect(nearestDock(x, y, 1000, 700)).toBe(dock);
  });
});

describe("a slot drop", () => {
  it.each([
    ["3", 3, 8, 3],
    ["0", 0, 8, 0],
    ["7", 7, 8, 7],
    ["3", null, 8, null], // text dropped from another application
    ["2", 3, 8, null], // text that is not this drag's
    ["3.0", 3, 8, null],
    ["-1", 3, 8, null],
    ["12", 3, 8, null],
    ["5", 5, 4, null], // beyond the wheel's slots
    ["javascript:alert(1)", 3, 8, null],
  ] as const)(
    "of %j after a drag from %j over %d slots moves %j",
    (text, started, count, moved) => {
      expect(droppedSlotIndex(text, started, count)).toBe(moved);
    },
  );
});

describe("wheel steps of the wheel", () => {
  it("moves one slot per 36 px turned within 350 ms, and starts over after a pause", () => {
    const acc = new SlotWheelAccumulator();
    expect(acc.push(20, 0, 0)).toBe(0);
    expect(acc.push(20, 0, 100)).toBe(1);
    expect(acc.push(20, 1, 200)).toBe(0);
    expect(acc.push(20, 1, 600)).toBe(0); // 400 ms later: only 20 again
    expect(acc.push(-60, 1, 650)).toBe(-1); // 20 - 60: upward turns go back
  });

  it("wraps and starts from the ends with no active slot", () => {
    expect([nextSlotIndex(7, 1, 8), nextSlotIndex(0, -1, 8)]).toEqual([0, 7]);
    expect([nextSlotIndex(-1, 1, 8), nextSlotIndex(-1, -1, 8)]).toEqual([0, 7]);
  });

  it.each([
    [-100, 0, 1],
    [50, 0, -0.5],
    [-3, 1, 1], // three lines: at least one step
    [-300, 1, 3],
    [1, 2, -1],
  ])("a delta of %d in mode %d is a step of %d", (delta, mode, step) => {
    expect(arcWheelStep(wheel(delta, mode))).toBeCloseTo(step, 9);
  });
});

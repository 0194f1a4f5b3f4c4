import { describe, expect, it } from "vitest";
import {
  extendTypeAhead,
  findTypeAheadMatch,
  placeMenu,
  type MenuPlacementInput,
} from "./selectLogic";

const viewport = { viewportWidth: 1000, viewportHeight: 800 };
function trigger(top: number, left = 100, width = 200, height = 32) {
  return { left, right: left + width, top, bottom: top + height, width };
}
function input(overrides: Partial<MenuPlacementInput>): MenuPlacementInput {
  return {
    trigger: trigger(100),
    menuWidth: 200,
    neededHeight: 300,
    align: "start",
    rtl: false,
    ...viewport,
    ...overrides,
  };
}

describe("placeMenu", () => {
  it.each([
    // trigger top, needed height, expected placement
    [100, 300, "bottom"], // plenty below
    [600, 300, "top"], // 155 below, 587 above
    [600, 150, "bottom"], // fits below, although more room above
    [385, 500, "top"], // fits neither way: 372 above beats 370 below
    [380, 500, "bottom"], // 375 below beats 367 above
  ] as const)("a trigger at top %s needing %s px opens %s", (top, neededHeight, placement) => {
    expect(placeMenu(input({ trigger: trigger(top), neededHeight })).placement).toBe(placement);
  });

  it("records the edge and the available height of each side", () => {
    expect(placeMenu(input({ trigger: trigger(100) }))).toMatchObject({
      edge: 137,
      availableHeight: 792 - 137,
    });
    expect(placeMenu(input({ trigger: trigger(700) }))).toMatchObject({
      edge: 695,
      availableHeight: 687,
    });
  });

  it("clamps a menu wider than the viewport minus 16 px", () => {
    const placed = placeMenu(input({ menuWidth: 2000, viewportWidth: 500 }));
    expect(placed.width).toBe(484);
    expect(placed.left).toBe(8);
  });

  it("is at least as wide as the trigger (and 128 px)", () => {
    expect(placeMenu(input({ menuWidth: 50 })).width).toBe(200);
    expect(placeMenu(input({ menuWidth: 50, trigger: trigger(100, 100, 60) })).width).toBe(128);
  });

  it.each([
    ["start", false, 100],
    ["end", false, 100 + 200 - 240],
    ["end", true, 100],
    ["start", true, 100 + 200 - 240],
  ] as const)("align %s (rtl %s) anchors at %s", (align, rtl, left) => {
    expect(placeMenu(input({ align, rtl, menuWidth: 240 })).left).toBe(left);
  });

  it("keeps the menu inside the right margin", () => {
    expect(placeMenu(input({ trigger: trigger(100, 900, 90), menuWidth: 240 })).left).toBe(
      1000 - 8 - 240,
    );
  });
});

describe("type-ahead", () => {
  const options = [
    { text: "Alpha" },
    { text: "beta" },
    { text: "Bravo" },
    { text: "Blocked", disabled: true },
    { text: "Charlie" },
  ];

  it('"b" twice within 500 ms reaches the second "b" option', () => {
    let highlight = 0;
    const first = extendTypeAhead(undefined, "b", 1000);
    highlight = findTypeAheadMatch(options, highlight, first);
    expect(highlight).toBe(1);
    const second = extendTypeAhead({ text: first, at: 1000 }, "b", 1200);
    expect(second).toBe("b");
    highlight = findTypeAheadMatch(options, highlight, second);
    expect(highlight).toBe(2);
    // skips the disabled one and wraps to the first "b"
    expect(findTypeAheadMatch(options, highlight, "b")).toBe(1);
  });

  it.each([
    [{ text: "b", at: 0 }, "r", 400, "br"],
    [{ text: "b", at: 0 }, "r", 501, "r"],
    [{ text: "br", at: 0 }, "a", 100, "bra"],
    [{ text: "a", at: 0 }, "A", 100, "A"],
  ])("extendTypeAhead(%j, %s at %s) is %s", (state, key, now, text) => {
    expect(extendTypeAhead(state, key, now)).toBe(text);
  });

  it("a longer text matches from the highlight itself", () => {
    expect(findTypeAheadMatch(options, 2, "bra")).toBe(2);
    expect(findTypeAheadMatch(options, 0, "zz")).toBe(-1);
  });
});

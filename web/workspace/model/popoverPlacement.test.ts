import { describe, expect, it } from "vitest";
import { placeBeside, placePopover } from "./popoverPlacement";

const VIEW = { width: 1000, height: 600 };
const SIZE = { width: 300, height: 190 };
const at = (left: number, top: number, width = 100, height = 24) => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});

describe("placePopover", () => {
  it.each([
    ["under the trigger, aligned left", at(100, 100), { left: 100, top: 130 }],
    // 650 + 300 = 950 still leaves 50 to the edge; 700 + 300 ends 0 from it.
    ["still aligned left 50 from the edge", at(650, 100), { left: 650, top: 130 }],
    ["ending at the trigger's right near the right edge", at(700, 100), { left: 500, top: 130 }],
    ["one pixel inside the margin flips", at(693, 100), { left: 493, top: 130 }],
    ["above near the bottom when it fits", at(100, 500), { left: 100, top: 304 }],
    // Neither below (406 + 190 > 592) nor above (−96) fits: below, pushed 8 inside.
    [
      "below, kept 8 inside, when above does not fit",
      at(100, 100, 100, 300),
      { left: 100, top: 402 },
    ],
    ["kept 8 from the left edge", at(-50, 100), { left: 8, top: 130 }],
    [
      "kept 8 from the right of a narrow trigger near the edge",
      at(990, 10, 30),
      { left: 692, top: 40 },
    ],
  ])("%s", (_, trigger, place) => {
    expect(placePopover(trigger, SIZE, VIEW)).toEqual(place);
  });

  it("keeps a card taller than the window at the top margin", () => {
    expect(placePopover(at(100, 100), { width: 300, height: 700 }, VIEW).top).toBe(8);
  });
});

describe("placeBeside", () => {
  it.each([
    ["left of a row at the window's right", at(650, 100, 300), { left: 344, top: 100 }],
    ["right of a row without room on the left", at(100, 100, 300), { left: 406, top: 100 }],
    ["kept 8 above the bottom", at(650, 500, 300), { left: 344, top: 402 }],
  ])("%s", (_, row, place) => {
    expect(placeBeside(row, SIZE, VIEW)).toEqual(place);
  });
});

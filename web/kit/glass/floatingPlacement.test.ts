import { describe, expect, it } from "vitest";
import { placeFloating, pointRect, type FloatingOptions } from "./floatingPlacement";

const VIEW = { width: 1000, height: 700 };
const SIZE = { width: 200, height: 150 };
const box = (left: number, top: number, width = 30, height = 24) => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});

describe("placeFloating", () => {
  it.each<[string, ReturnType<typeof box>, FloatingOptions, { left: number; top: number }, string]>(
    [
      ["below, start-aligned", box(100, 50), {}, { left: 100, top: 80 }, "below"],
      ["below, end-aligned", box(500, 50), { align: "end" }, { left: 330, top: 80 }, "below"],
      ["centred", box(500, 50), { align: "center" }, { left: 415, top: 80 }, "below"],
      // No room below, more above: it turns over.
      ["turned above", box(100, 600), {}, { left: 100, top: 444 }, "above"],
      [
        "above when asked",
        box(100, 330, 30, 40),
        { side: "above" },
        { left: 100, top: 174 },
        "above",
      ],
      ["right of it", box(100, 300), { side: "right" }, { left: 136, top: 300 }, "right"],
      ["turned left", box(900, 300), { side: "right" }, { left: 694, top: 300 }, "left"],
      // An end-aligned menu of a trigger at the left edge does not leave the window.
      ["clamped left", box(10, 50), { align: "end" }, { left: 8, top: 80 }, "below"],
      ["clamped right", box(980, 50), {}, { left: 792, top: 80 }, "below"],
    ],
  )("%s", (_, anchor, options, at, side) => {
    const placed = placeFloating(anchor, SIZE, VIEW, options);
    expect({ left: placed.left, top: placed.top }).toEqual(at);
    expect(placed.side).toBe(side);
  });

  it("keeps a context menu at a point inside the window and reports the room it has", () => {
    const placed = placeFloating(pointRect(990, 690), SIZE, VIEW, { gap: 0 });
    expect(placed).toMatchObject({ left: 792, top: 540, side: "above" });
    expect(placed.maxHeight).toBe(682);
  });

  it("pins a panel larger than the window to the margin", () => {
    const placed = placeFloating(box(100, 50), { width: 1200, height: 900 }, VIEW);
    expect({ left: placed.left, top: placed.top }).toEqual({ left: 8, top: 8 });
  });
});

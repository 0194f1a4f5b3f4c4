import { describe, expect, it } from "vitest";
import type { DockNode } from "../model/types";
import { COVER_HEIGHT, COVER_WIDTH, layoutDock } from "./coverCapture";

const group = (id: string): DockNode => ({ type: "group", id, tabs: [], activeTabId: null });
const full = { x: 0, y: 0, width: COVER_WIDTH, height: COVER_HEIGHT };
const sizesOf = (node: DockNode) =>
  layoutDock(node, full).map(({ groupId, rect }) => [
    groupId,
    Math.round(rect.x),
    Math.round(rect.y),
    Math.round(rect.width),
    Math.round(rect.height),
  ]);

describe("the cover's dock layout", () => {
  it.each([
    [
      "split-2 at 54/46",
      {
        type: "split",
        id: "s",
        direction: "horizontal",
        sizes: [54, 46],
        children: [group("a"), group("b")],
      },
      [
        ["a", 0, 0, 864, 900],
        ["b", 864, 0, 736, 900],
      ],
    ],
    [
      "a column split inside the right half",
      {
        type: "split",
        id: "s",
        direction: "horizontal",
        sizes: [50, 50],
        children: [
          group("a"),
          {
            type: "split",
            id: "t",
            direction: "vertical",
            sizes: [1, 2],
            children: [group("b"), group("c")],
          },
        ],
      },
      [
        ["a", 0, 0, 800, 900],
        ["b", 800, 0, 800, 300],
        ["c", 800, 300, 800, 600],
      ],
    ],
  ] as const)("%s", (_name, tree, rects) => {
    expect(sizesOf(tree as unknown as DockNode)).toEqual(rects);
  });
});

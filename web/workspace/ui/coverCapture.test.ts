import { describe, expect, it } from "vitest";
import type { DockNode } from "../model/types";
import { COVER_HEIGHT, COVER_SIZES, COVER_WIDTH, layoutDock } from "./coverCapture";
import { docxTileSize } from "./docxCoverTile";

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

describe("cover sizes", () => {
  const split: DockNode = {
    type: "split",
    id: "s",
    direction: "horizontal",
    sizes: [54, 46],
    children: [group("a"), group("b")],
  };
  it.each([
    ["normal", 1600, 900, [864, 736]],
    ["large", 2400, 1350, [1296, 1104]],
  ] as const)("%s is %i × %i, split-2 at 54/46 giving %j", (size, width, height, halves) => {
    expect(COVER_SIZES[size]).toEqual({ width, height });
    const rects = layoutDock(split, { x: 0, y: 0, width, height }).map((g) => [
      Math.round(g.rect.width),
      Math.round(g.rect.height),
    ]);
    expect(rects).toEqual(halves.map((w) => [w, height]));
  });

  it.each([
    ["a tall tab: the page's width fills it", { width: 736, height: 1350 }, [736, 1041]],
    ["a wide tab: the page's height fills it", { width: 864, height: 900 }, [636, 900]],
    ["a sliver keeps a pixel", { width: 1, height: 1 }, [1, 1]],
  ])("a DOCX page in %s", (_name, rect, size) => {
    expect(docxTileSize(rect)).toEqual({ width: size[0], height: size[1] });
  });
});

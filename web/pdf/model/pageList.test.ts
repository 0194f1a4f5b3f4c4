import { describe, expect, it } from "vitest";
import { buildPageList } from "./pageList";

const ids = (...args: Parameters<typeof buildPageList>) => buildPageList(...args).map((p) => p.id);
const note = (id: unknown, afterPage: unknown) => ({ id, afterPage, paper: "grid" });

describe("buildPageList", () => {
  it.each<[string, Parameters<typeof buildPageList>, number[]]>([
    [
      "inserts, appends and hides",
      [5, [note(6, 0), note(7, 3), note(8, 9)], [2]],
      [6, 1, 3, 7, 4, 5, 8],
    ],
    [
      "ignores an id within the PDF and a repeated id",
      [5, [note(4, 0), note(6, 1), note(6, 2)]],
      [1, 6, 2, 3, 4, 5],
    ],
    [
      "ignores ids that are not safe integers",
      [2, [note(2.5, 0), note("7", 0), note(2 ** 53, 0)]],
      [1, 2],
    ],
    ["keeps note pages when every PDF page is hidden", [2, [note(3, 2)], [1, 2]], [3]],
    ["chains note pages after note pages", [1, [note(2, 1), note(3, 2)]], [1, 2, 3]],
    ["puts a note after a hidden page where that page stood", [3, [note(4, 2)], [2]], [1, 4, 3]],
    ["treats a bad count as no pages", [-1, [note(1, 0)]], [1]],
  ])("%s", (_, args, expected) => {
    expect(ids(...args)).toEqual(expected);
  });

  it("marks note pages with their paper and leaves PDF pages plain", () => {
    expect(buildPageList(1, [note(2, 1)])).toEqual([{ id: 1 }, { id: 2, paper: "grid" }]);
  });
});

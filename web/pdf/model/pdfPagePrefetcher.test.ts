import { describe, expect, it } from "vitest";
import { buildPageList } from "./pageList";
import { prefetchOrder } from "./pdfPagePrefetcher";

describe("read-ahead", () => {
  const list = buildPageList(10, [{ id: 11, afterPage: 5, paper: "grid" }]);
  it.each<[number, number[]]>([
    [1, [2, 3, 4]],
    [5, [4, 6, 3, 7, 2]],
    [6, [6, 5, 7, 4, 8, 3]],
  ])("around position %s reads %j and never a note page", (position, pages) => {
    expect(prefetchOrder(list, position)).toEqual(pages);
  });
});

import { describe, expect, it } from "vitest";
import { formatPageRanges, parsePageBox, parsePageRanges } from "./pageInputs";

describe("the page box", () => {
  it.each<[string, number | null]>([
    ["13", null],
    ["3/11", null],
    ["3/12", 3],
    ["3 / 12", 3],
    [" 7 ", 7],
    ["0", null],
    ["3/", null],
    ["x", null],
    ["12", 12],
  ])("reads %j of a 12-page list as %s", (text, page) => {
    expect(parsePageBox(text, 12)).toBe(page);
  });
});

describe("page ranges", () => {
  it.each<[string, number, number[]]>([
    ["5-3, 2, x, 99", 10, [2]],
    ["1,3,5-9,12", 12, [1, 3, 5, 6, 7, 8, 9, 12]],
    ["0-2, 9 - 40", 10, [1, 2, 9, 10]],
    ["", 10, []],
  ])("%j of %s pages selects %j", (text, count, pages) => {
    expect(parsePageRanges(text, count)).toEqual(pages);
  });

  it("counts only the pages that may be chosen", () => {
    expect(parsePageRanges("1-5", 5, new Set([1, 3, 5]))).toEqual([1, 3, 5]);
  });

  it.each<[number[], string]>([
    [[1, 2, 3, 5, 7, 8], "1-3,5,7-8"],
    [[4], "4"],
    [[], ""],
  ])("writes %j as %j", (pages, text) => {
    expect(formatPageRanges(pages)).toBe(text);
  });
});

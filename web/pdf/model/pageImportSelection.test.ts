import { describe, expect, it } from "vitest";
import { importedPages, toggleImportPage, type ImportSelection } from "./pageImportSelection";

const shownOf = (count: number, hidden: readonly number[] = []) =>
  new Set(Array.from({ length: count }, (_, i) => i + 1).filter((p) => !hidden.includes(p)));
const sel = (text: string, ticked: readonly number[] = []): ImportSelection => ({
  text,
  ticked: new Set(ticked),
});

describe("importedPages", () => {
  it.each([
    [
      "the text and the ticks together",
      sel("1,3,5-9,12", [2, 12]),
      20,
      [],
      [1, 2, 3, 5, 6, 7, 8, 9, 12],
    ],
    ["a reversed range, a word and a page past the end", sel("5-3, 2, x, 99"), 10, [], [2]],
    ["ranges clamped to the document", sel("0-3, 9 - 40"), 10, [], [1, 2, 3, 9, 10]],
    ["hidden pages never count", sel("1-5", [4]), 10, [2, 4], [1, 3, 5]],
  ])("%s", (_, selection, count, hidden, pages) => {
    expect(importedPages(selection, count, shownOf(count, hidden))).toEqual(pages);
  });
});

describe("toggleImportPage", () => {
  const shown = shownOf(20);
  it.each([
    ["ticks an unselected page", sel("1-3"), 7, "1-3", [7], true],
    ["unticks a ticked page, the text unchanged", sel("1-3", [7]), 7, "1-3", [], false],
    [
      "writes the text again without a page it names",
      sel("1,3,5-9,12"),
      7,
      "1,3,5-6,8-9,12",
      [],
      false,
    ],
    ["keeps a run together when rewriting", sel("2-6"), 2, "3-6", [], false],
    ["drops the text's words when rewriting", sel("x, 4-5, 40"), 5, "4", [], false],
    ["takes a page both name from both", sel("4", [4]), 4, "", [], false],
  ])("%s", (_, selection, page, text, ticked, selected) => {
    const next = toggleImportPage(selection, page, 20, shown);
    expect(next.text).toBe(text);
    expect([...next.ticked]).toEqual(ticked);
    expect(importedPages(next, 20, shown).includes(page)).toBe(selected);
  });
});

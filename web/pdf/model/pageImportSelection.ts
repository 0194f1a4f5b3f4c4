// The organizer's import selection: the pages a range text names and the
// ticked cells together, among the PDF pages the list shows.
import { formatPageRanges, parsePageRanges, unionPages } from "./pageInputs";

export interface ImportSelection {
  /** What the user typed into "原始 PDF 页码". */
  readonly text: string;
  readonly ticked: ReadonlySet<number>;
}

export const EMPTY_IMPORT_SELECTION: ImportSelection = { text: "", ticked: new Set() };

/** The selected pages in ascending order. */
export function importedPages(
  selection: ImportSelection,
  pageCount: number,
  shown: ReadonlySet<number>,
): number[] {
  const ticked = [...selection.ticked].filter((page) => shown.has(page));
  return unionPages(parsePageRanges(selection.text, pageCount, shown), ticked);
}

/**
 * A cell's tick: an unselected page is ticked; a selected one is unticked and,
 * when the text names it, the text is written again without it.
 */
export function toggleImportPage(
  selection: ImportSelection,
  page: number,
  pageCount: number,
  shown: ReadonlySet<number>,
): ImportSelection {
  const fromText = parsePageRanges(selection.text, pageCount, shown);
  const selected = selection.ticked.has(page) || fromText.includes(page);
  const ticked = new Set(selection.ticked);
  if (!selected) {
    ticked.add(page);
    return { text: selection.text, ticked };
  }
  ticked.delete(page);
  const text = fromText.includes(page)
    ? formatPageRanges(fromText.filter((p) => p !== page))
    : selection.text;
  return { text, ticked };
}

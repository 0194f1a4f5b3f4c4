// What a user types about pages: the page box ("3", "3/12", "3 / 12") and the
// organizer's page ranges ("1,3,5-9,12"), and the ranges written back.

/** The page a page-box entry names, or null when it is to be ignored. */
export function parsePageBox(text: string, pageCount: number): number | null {
  const match = /^\s*(\d+)\s*(?:\/\s*(\d+)\s*)?$/.exec(text);
  if (!match) return null;
  const page = Number(match[1]);
  if (match[2] !== undefined && Number(match[2]) !== pageCount) return null;
  return Number.isSafeInteger(page) && page >= 1 && page <= pageCount ? page : null;
}

/**
 * The pages of a range text: comma-separated numbers and ranges a-b, within
 * 1..pageCount and among the pages that may be chosen; other parts are ignored.
 */
export function parsePageRanges(
  text: string,
  pageCount: number,
  allowed?: ReadonlySet<number>,
): number[] {
  const pages = new Set<number>();
  const take = (page: number) => {
    if (page >= 1 && page <= pageCount && (!allowed || allowed.has(page))) pages.add(page);
  };
  for (const raw of text.split(",")) {
    const part = raw.trim();
    const single = /^\d+$/.exec(part);
    if (single) {
      take(Number(part));
      continue;
    }
    const range = /^(\d+)\s*-\s*(\d+)$/.exec(part);
    if (!range) continue;
    const from = Math.max(1, Number(range[1]));
    const to = Math.min(pageCount, Number(range[2]));
    for (let page = from; page <= to; page++) take(page);
  }
  return [...pages].sort((a, b) => a - b);
}

/** Numbers written comma-separated, runs of consecutive numbers as a-b. */
export function formatPageRanges(pages: Iterable<number>): string {
  const sorted = [...new Set(pages)].sort((a, b) => a - b);
  const parts: string[] = [];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j]! + 1) j++;
    parts.push(j > i ? `${sorted[i]}-${sorted[j]}` : String(sorted[i]));
    i = j + 1;
  }
  return parts.join(",");
}

/** The selection: the text's pages and the ticked ones. */
export function unionPages(...lists: Iterable<number>[]): number[] {
  const all = new Set<number>();
  for (const list of lists) for (const page of list) all.add(page);
  return [...all].sort((a, b) => a - b);
}

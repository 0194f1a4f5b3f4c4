// Page ranges typed by the user and the pages each export scope takes.
import { buildPageList } from "../../pdf/model/pageList";

export type PageScope = "all" | "current" | "range" | "annotated" | "selected";

const SEPARATORS = /[,，\s]+/;
const PART = /^(\d+)(?:[-–~](\d+))?$/;

/** The dialog's strict reading: every part must be a page or a range within the count. */
export function parsePageRange(
  text: string,
  pageCount: number,
): { pages: number[]; error?: string } {
  const pages = new Set<number>();
  for (const part of text.split(SEPARATORS)) {
    if (!part) continue;
    const m = PART.exec(part);
    if (!m) return { pages: [], error: `无法识别「${part}」` };
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : Number(m[2]);
    if (a < 1 || b < a) return { pages: [], error: `无效范围「${part}」` };
    if (pageCount > 0 && b > pageCount) return { pages: [], error: `超出总页数 ${pageCount}` };
    for (let p = a; p <= b; p++) pages.add(p);
  }
  return { pages: [...pages].sort((x, y) => x - y) };
}

/**
 * The engine's lenient reading: the same parts as the dialog (so what it previewed is what is
 * exported), clamped to 1..count, reversed pairs taken in order, anything else skipped.
 */
export function rangePages(text: string, pageCount: number): number[] {
  const pages = new Set<number>();
  if (pageCount < 1) return [];
  const clamp = (n: number) => Math.min(pageCount, Math.max(1, n));
  for (const part of text.split(SEPARATORS)) {
    const m = PART.exec(part);
    if (!m) continue;
    const a = clamp(Number(m[1]));
    const b = m[2] === undefined ? a : clamp(Number(m[2]));
    for (let p = Math.min(a, b); p <= Math.max(a, b); p++) pages.add(p);
  }
  return [...pages].sort((x, y) => x - y);
}

export interface PageScopeInput {
  pageScope: PageScope;
  range?: string;
  selectedPages?: readonly number[];
  /** The page being read (the tab's, else the reading state's). */
  currentPage?: number;
  /** Whether the page at a 1-based position carries visible content. */
  hasContent?: (position: number) => boolean;
}

/** Ascending 1-based positions in a list of `count` pages. */
export function pagesForScope(count: number, input: PageScopeInput): number[] {
  const all = Array.from({ length: Math.max(0, count) }, (_, i) => i + 1);
  switch (input.pageScope) {
    case "selected":
      return [...new Set(input.selectedPages ?? [])]
        .filter((p) => Number.isInteger(p) && p >= 1 && p <= count)
        .sort((a, b) => a - b);
    case "range":
      return rangePages(input.range ?? "", count);
    case "current":
      if (count < 1) return [];
      return [Math.min(count, Math.max(1, Math.floor(input.currentPage ?? 1)))];
    case "annotated":
      return all.filter((p) => input.hasContent?.(p) ?? false);
    case "all":
      return all;
  }
}

/**
 * The position the reader shows for the page whose drawing target ends in `id` (targets name
 * page ids, scopes count positions); the id itself when the document's list lacks it.
 */
export function pagePositionOf(
  doc: { pageCount?: unknown; virtualPages?: unknown; hiddenPages?: unknown },
  id: number,
): number {
  const list = buildPageList(
    typeof doc.pageCount === "number" ? doc.pageCount : 0,
    Array.isArray(doc.virtualPages) ? doc.virtualPages : [],
    Array.isArray(doc.hiddenPages) ? doc.hiddenPages : [],
  );
  const at = list.findIndex((e) => e.id === id);
  return at >= 0 ? at + 1 : id;
}

// Splits a converted document's HTML into fixed pages by measuring it in a
// hidden page box. The box lives in a shadow root that holds only the page
// stylesheet, so the app's base styles (which restyle images, lists and
// tables) never change a measurement.
import {
  DOCX_BREAK_CLASS,
  DOCX_CONTENT_STYLES,
  DOCX_PAGE_CLASS,
  DOCX_PAGE_HEIGHT,
} from "./docxPage";

/** Pages between two yields to the event loop. */
export const PAGES_PER_YIELD = 8;
/** Room kept below a page's foot before a piece is taken as fitting without measuring it. */
const FIT_SAFETY_PX = 2;
/** Long words are split every this many characters. */
export const LONG_WORD_STEP = 64;

const INLINE_TOP_LEVEL = new Set(["IMG", "BR", "A", "SPAN"]);
const FORCED_BREAK = Symbol("page break");
type Piece = Element | typeof FORCED_BREAK;

/** A place inside a piece to split at: in a text node, or right after an element. */
type Boundary =
  | { readonly node: Text; readonly offset: number }
  | { readonly after: Element }
  | { readonly before: Element };

const hasVisibleText = (node: Node) => /\S/.test(node.textContent ?? "");

/** Nothing to show: no text and no break, image, rule or table. */
function isEmptyPiece(el: Element): boolean {
  if (hasVisibleText(el)) return false;
  if (["BR", "IMG", "HR", "TABLE"].includes(el.nodeName)) return false;
  return el.querySelector("br, img, hr, table") === null;
}

function rangeClone(
  piece: Element,
  from: Boundary | null,
  to: Boundary | null,
  dropId: boolean,
): Element {
  const range = piece.ownerDocument.createRange();
  if (from === null) range.setStart(piece, 0);
  else if ("after" in from) range.setStartAfter(from.after);
  else if ("before" in from) range.setStartBefore(from.before);
  else range.setStart(from.node, from.offset);
  if (to === null) range.setEnd(piece, piece.childNodes.length);
  else if ("after" in to) range.setEndAfter(to.after);
  else if ("before" in to) range.setEndBefore(to.before);
  else range.setEnd(to.node, to.offset);
  const out = piece.cloneNode(false) as Element;
  out.append(range.cloneContents());
  if (dropId) out.removeAttribute("id");
  return out;
}

/** The element cut at its hard page breaks: the parts with a forced page end between them. */
function splitAtBreaks(el: Element): Piece[] {
  const pieces: Piece[] = [];
  let rest = el;
  for (;;) {
    const marker = rest.querySelector(`br.${DOCX_BREAK_CLASS}`);
    if (!marker) break;
    pieces.push(rangeClone(rest, null, { before: marker }, false), FORCED_BREAK);
    rest = rangeClone(rest, { after: marker }, null, true);
  }
  pieces.push(rest);
  return pieces;
}

let segmenter: Intl.Segmenter | null | undefined;
function wordSegmenter(): Intl.Segmenter | null {
  if (segmenter === undefined)
    segmenter =
      typeof Intl !== "undefined" && "Segmenter" in Intl
        ? new Intl.Segmenter(undefined, { granularity: "word" })
        : null;
  return segmenter;
}

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** Ends of the words of a text, with every 64 characters inside longer words. */
function textBoundaries(text: string): number[] {
  const out: number[] = [];
  const segments = wordSegmenter()?.segment(text);
  const parts = segments
    ? Array.from(segments, (s) => ({ index: s.index, length: s.segment.length }))
    : text.split(/(?<=\s)/).reduce<{ index: number; length: number }[]>((acc, part) => {
        const index = acc.length ? acc[acc.length - 1]!.index + acc[acc.length - 1]!.length : 0;
        acc.push({ index, length: part.length });
        return acc;
      }, []);
  for (const { index, length } of parts) {
    for (let at = LONG_WORD_STEP; at < length; at += LONG_WORD_STEP) {
      let cut = index + at;
      if (isLowSurrogate(text.charCodeAt(cut))) cut -= 1;
      out.push(cut);
    }
    out.push(index + length);
  }
  return out;
}

/** Every word boundary of a piece, and the place after each image and break. */
function wordBoundaries(piece: Element): Boundary[] {
  const out: Boundary[] = [];
  const walker = piece.ownerDocument.createTreeWalker(
    piece,
    NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT,
  );
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) {
      const text = node as Text;
      for (const offset of textBoundaries(text.data)) out.push({ node: text, offset });
    } else if (node.nodeName === "IMG" || node.nodeName === "BR") {
      out.push({ after: node as Element });
    }
  }
  return out;
}

/** A table as its rows `from`..`to` (exclusive), sections and caption kept where they hold rows. */
function tableRows(table: HTMLTableElement, from: number, to: number): HTMLTableElement {
  const copy = table.cloneNode(true) as HTMLTableElement;
  if (from > 0) {
    copy.removeAttribute("id");
    copy.querySelector(":scope > caption")?.remove();
  }
  Array.from(copy.rows).forEach((row, i) => {
    if (i < from || i >= to) row.remove();
  });
  for (const section of Array.from(copy.querySelectorAll(":scope > thead, :scope > tbody"))) {
    if (section.children.length === 0) section.remove();
  }
  return copy;
}

function listItems(list: Element, from: number, to: number): Element {
  const copy = list.cloneNode(false) as Element;
  const items = Array.from(list.children).filter((c) => c.nodeName === "LI");
  copy.append(...items.slice(from, to).map((li) => li.cloneNode(true)));
  if (from > 0) {
    copy.removeAttribute("id");
    if (list.nodeName === "OL") {
      const start = Number(list.getAttribute("start") ?? "1");
      copy.setAttribute("start", String((Number.isFinite(start) ? start : 1) + from));
    }
  }
  return copy;
}

class PageBoxes {
  readonly host: HTMLDivElement;
  /** The page being filled. */
  readonly box: HTMLDivElement;
  /** A second box for measuring a piece alone. */
  private readonly alone: HTMLDivElement;

  constructor(doc: Document) {
    this.host = doc.createElement("div");
    Object.assign(this.host.style, {
      position: "fixed",
      left: "-10000px",
      top: "0",
      visibility: "hidden",
      pointerEvents: "none",
    });
    this.host.setAttribute("aria-hidden", "true");
    const root = this.host.attachShadow({ mode: "closed" });
    const style = doc.createElement("style");
    style.textContent = DOCX_CONTENT_STYLES;
    this.box = doc.createElement("div");
    this.box.className = DOCX_PAGE_CLASS;
    this.alone = doc.createElement("div");
    this.alone.className = DOCX_PAGE_CLASS;
    root.append(style, this.box, this.alone);
    doc.body.append(this.host);
  }

  /** Appends the node and keeps it when the page still fits. */
  tryAppend(node: Element): boolean {
    this.box.append(node);
    if (this.box.scrollHeight <= DOCX_PAGE_HEIGHT) return true;
    node.remove();
    return false;
  }

  fits(node: Element): boolean {
    const ok = this.tryAppend(node);
    node.remove();
    return ok;
  }

  fitsAlone(node: Element): boolean {
    this.alone.append(node);
    const ok = this.alone.scrollHeight <= DOCX_PAGE_HEIGHT;
    node.remove();
    return ok;
  }

  /**
   * Lays the pieces out in one flow and answers the room each takes on a page
   * (its height and bottom margin): one layout for the whole document.
   */
  flowHeights(pieces: readonly Element[]): number[] {
    const sentinel = this.alone.ownerDocument.createElement("div");
    this.alone.append(...pieces, sentinel);
    const tops = [...pieces, sentinel].map((el) => el.getBoundingClientRect().top);
    this.alone.replaceChildren();
    return pieces.map((_, i) => tops[i + 1]! - tops[i]!);
  }

  /** The page's height as it stands. */
  get height(): number {
    return this.box.scrollHeight;
  }

  get empty(): boolean {
    return this.box.childNodes.length === 0;
  }

  dispose(): void {
    this.host.remove();
  }
}

/** The largest `k` in 1..n-1 for which `make(k)` fits, or 0. */
function largestFitting(n: number, fits: (k: number) => boolean): number {
  let lo = 1;
  let hi = n - 1;
  let best = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (fits(mid)) {
      best = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return best;
}

/** The piece cut so that its first part fits the page's remaining room, or null. */
function splitToFit(boxes: PageBoxes, piece: Element): [Element, Element] | null {
  if (piece instanceof HTMLTableElement) {
    const n = piece.rows.length;
    const k = largestFitting(n, (k) => boxes.fits(tableRows(piece, 0, k)));
    if (k > 0) return [tableRows(piece, 0, k), tableRows(piece, k, n)];
  } else if (piece.nodeName === "OL" || piece.nodeName === "UL") {
    const n = Array.from(piece.children).filter((c) => c.nodeName === "LI").length;
    const k = largestFitting(n, (k) => boxes.fits(listItems(piece, 0, k)));
    if (k > 0) return [listItems(piece, 0, k), listItems(piece, k, n)];
  }
  const bounds = wordBoundaries(piece);
  const parts = (i: number) =>
    [
      rangeClone(piece, null, bounds[i]!, false),
      rangeClone(piece, bounds[i]!, null, true),
    ] as const;
  // Both parts must hold something; binary search over the boundaries for the largest first part.
  let lo = 0;
  let hi = bounds.length - 1;
  let best: [Element, Element] | null = null;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const [first, second] = parts(mid);
    if (isEmptyPiece(first)) {
      lo = mid + 1;
      continue;
    }
    if (boxes.fits(first)) {
      if (!isEmptyPiece(second)) best = [first, second];
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return best;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The top-level nodes as block elements: loose text and inline elements get a paragraph each. */
function topLevelElements(doc: Document, html: string): Element[] {
  const template = doc.createElement("template");
  template.innerHTML = html;
  const out: Element[] = [];
  for (const node of Array.from(template.content.childNodes)) {
    const adopted = doc.adoptNode(node);
    if (adopted.nodeType !== Node.ELEMENT_NODE) {
      if (adopted.nodeType !== Node.TEXT_NODE || !hasVisibleText(adopted)) continue;
    } else if (!INLINE_TOP_LEVEL.has(adopted.nodeName)) {
      out.push(adopted as Element);
      continue;
    }
    const p = doc.createElement("p");
    p.append(adopted);
    out.push(p);
  }
  return out;
}

/**
 * The HTML (already sanitised, images sized) as the inner HTML of fixed pages.
 * An empty document gives one empty page.
 *
 * The whole document is laid out once in a page-wide flow; a piece whose
 * room there plainly fits or plainly overflows the page is placed by that
 * alone. Near a page's foot, and wherever a piece must be split, the page
 * itself is built in the page box and measured as the rules say.
 */
export interface PaginateOptions {
  readonly signal?: AbortSignal;
  /** Measure every piece in the page box (the rules word for word; slower, for comparison). */
  readonly measureEveryPiece?: boolean;
}

export async function paginateHtml(
  html: string,
  { signal, measureEveryPiece = false }: PaginateOptions = {},
  doc: Document = document,
): Promise<string[]> {
  const boxes = new PageBoxes(doc);
  const pages: string[] = [];
  let current: Element[] = [];
  const empty = boxes.height;
  let filled = empty;
  const flush = async () => {
    pages.push(current.map((el) => el.outerHTML).join(""));
    current = [];
    filled = empty;
    if (pages.length % PAGES_PER_YIELD === 0) {
      await nextTask();
      signal?.throwIfAborted();
    }
  };
  /** The exact rules, in the page box: the page so far, then the piece, split as needed. */
  const place = async (start: Element) => {
    boxes.box.replaceChildren(...current);
    const take = () => {
      current = Array.from(boxes.box.children);
      boxes.box.replaceChildren();
    };
    const flushBox = async () => {
      take();
      await flush();
    };
    let piece = start;
    if (!boxes.tryAppend(piece)) {
      if (!boxes.empty && boxes.fitsAlone(piece)) {
        await flushBox();
        boxes.box.append(piece);
      } else {
        for (;;) {
          if (boxes.tryAppend(piece)) break;
          const split = splitToFit(boxes, piece);
          if (split) {
            boxes.box.append(split[0]);
            await flushBox();
            piece = split[1];
          } else if (boxes.empty) {
            boxes.box.append(piece);
            break;
          } else {
            await flushBox();
          }
        }
      }
    }
    filled = boxes.height;
    take();
  };
  const limit = DOCX_PAGE_HEIGHT - FIT_SAFETY_PX;
  try {
    const pieces = topLevelElements(doc, html)
      .flatMap(splitAtBreaks)
      .filter((p) => p === FORCED_BREAK || !isEmptyPiece(p));
    const blocks = pieces.filter((p): p is Element => p !== FORCED_BREAK);
    const heights = boxes.flowHeights(blocks);
    const room = new Map(blocks.map((el, i) => [el, heights[i]!] as [Element, number]));
    for (const piece of pieces) {
      if (piece === FORCED_BREAK) {
        await flush();
        continue;
      }
      const h = room.get(piece)!;
      if (measureEveryPiece) {
        await place(piece);
      } else if (filled + h <= limit) {
        current.push(piece);
        filled += h;
      } else if (
        current.length > 0 &&
        filled + h > DOCX_PAGE_HEIGHT + FIT_SAFETY_PX &&
        empty + h <= limit
      ) {
        // Plainly past this page's foot and plainly within a page of its own.
        await flush();
        current.push(piece);
        filled += h;
      } else {
        await place(piece);
      }
    }
    if (current.length > 0 || pages.length === 0) await flush();
    return pages;
  } finally {
    boxes.dispose();
  }
}

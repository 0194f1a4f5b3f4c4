// The DOCX reader's fixed page geometry: every page is an A4 sheet with one
// writing margin beside it and one below, so frames, the current page and the
// saved reading place follow from the page number alone.
import { pageOffsetRatioOf } from "../../canvas/model/scrollFollow";
import { clamp, type ReaderLayout } from "../../pdf/model/readerLayout";
import { DOCX_PAGE_HEIGHT, DOCX_PAGE_WIDTH } from "./docxPage";

export const DOCX_PAGE_GAP = 42;
export const DOCX_HALF_GAP = 21;
export const DOCX_MAX_MARGIN = 320;

export const clampDocxMargin = (px: unknown) =>
  typeof px === "number" && Number.isFinite(px) ? clamp(px, 0, DOCX_MAX_MARGIN) : 0;

export interface DocxGeometry {
  readonly frameWidth: number;
  readonly frameHeight: number;
  readonly step: number;
}

export function docxGeometry(zoom: number, margin: number): DocxGeometry {
  const frameWidth = (DOCX_PAGE_WIDTH + 2 * margin) * zoom;
  const frameHeight = (DOCX_PAGE_HEIGHT + margin) * zoom;
  return { frameWidth, frameHeight, step: frameHeight + DOCX_PAGE_GAP };
}

/** Top of page `page` (1-based). */
export const docxPageTop = (g: DocxGeometry, page: number) => DOCX_PAGE_GAP + (page - 1) * g.step;

/** The frames as the reader's layout record, for the helpers the PDF reader shares. */
export function docxLayout(pageCount: number, zoom: number, margin: number): ReaderLayout {
  const g = docxGeometry(zoom, margin);
  const frames = Array.from({ length: pageCount }, (_, i) => ({
    top: docxPageTop(g, i + 1),
    contentWidth: DOCX_PAGE_WIDTH * zoom,
    contentHeight: DOCX_PAGE_HEIGHT * zoom,
    width: g.frameWidth,
    height: g.frameHeight,
  }));
  return {
    frames,
    width: g.frameWidth + 40,
    height: pageCount * g.step + DOCX_HALF_GAP,
    scaledMargin: margin * zoom,
    zoom,
  };
}

/** Pages to mount (1-based, inclusive): one past the visible ones on each side. */
export function docxMountedPages(
  g: DocxGeometry,
  pageCount: number,
  scrollTop: number,
  viewportHeight: number,
): { from: number; to: number } {
  const first = Math.floor(scrollTop / g.step);
  const last = Math.floor((scrollTop + viewportHeight) / g.step);
  return { from: clamp(first, 1, pageCount), to: clamp(last + 2, 1, pageCount) };
}

/** The page the reader calls current. */
export function docxCurrentPage(
  g: DocxGeometry,
  pageCount: number,
  scrollTop: number,
  viewportHeight: number,
): number {
  const line = scrollTop + Math.min(viewportHeight / 3, 180) - DOCX_HALF_GAP;
  return clamp(Math.floor(line / g.step) + 1, 1, Math.max(1, pageCount));
}

/** The viewport the room gets: that of the page under the view's middle, where followers centre. */
export function docxRoomViewport(
  g: DocxGeometry,
  pageCount: number,
  view: { readonly top: number; readonly left: number; readonly height: number },
  zoom: number,
) {
  const middle = view.top + view.height / 2 - DOCX_HALF_GAP;
  const page = clamp(Math.floor(middle / g.step) + 1, 1, Math.max(1, pageCount));
  const top = docxPageTop(g, page);
  return {
    page,
    viewport: {
      x: view.left,
      y: view.top - top,
      zoom,
      scrollY: view.top,
      pageOffsetRatio: pageOffsetRatioOf(view.top, view.height, { top, height: g.frameHeight }),
    },
  };
}

export interface DocxReading {
  readonly page: number;
  readonly offsetRatio: number;
  readonly scrollY: number;
  readonly cameraX: number;
  readonly cameraY: number;
}

export function docxReadingAt(
  g: DocxGeometry,
  page: number,
  scrollTop: number,
  scrollLeft: number,
): DocxReading {
  const top = docxPageTop(g, page);
  return {
    page,
    offsetRatio: clamp((scrollTop - top) / g.frameHeight, 0, 1),
    scrollY: scrollTop,
    cameraX: scrollLeft,
    cameraY: scrollTop - top,
  };
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Where a saved reading place puts the scroll position. */
export function docxRestoredScroll(
  g: DocxGeometry,
  pageCount: number,
  saved: Readonly<Record<string, unknown>> | null | undefined,
): { top: number; left: number; page: number } {
  const s = saved ?? {};
  const page = clamp(finite(s.page) ? Math.trunc(s.page) : 1, 1, Math.max(1, pageCount));
  const top = docxPageTop(g, page);
  const left = finite(s.cameraX) ? Math.max(0, s.cameraX) : 0;
  const scrollY = finite(s.scrollY) ? s.scrollY : 0;
  const ratio = s.offsetRatio;
  const cameraY = finite(s.cameraY) ? s.cameraY : 0;
  if (ratio === undefined || (ratio === 0 && cameraY === 0))
    return { top: Math.max(0, scrollY), left, page };
  if (!finite(ratio) || (ratio === 0 && cameraY < 0))
    return { top: scrollY === 0 ? 0 : Math.max(0, top + cameraY), left, page };
  return { top: Math.max(0, top + clamp(ratio, 0, 1) * g.frameHeight), left, page };
}

/** Fit width: the page and both margins across the viewport. */
export const docxFitZoom = (viewportWidth: number, margin: number) =>
  clamp((viewportWidth - 40) / (DOCX_PAGE_WIDTH + 2 * margin), 0.1, 5);

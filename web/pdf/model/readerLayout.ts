// The reader pane's geometry: where each page frame lies at a zoom and a
// margin, which frames the viewport meets (by binary search, so a thousand
// pages cost nothing), which page is current, the reading state that is saved
// and restored, and where a jump or a zoom anchor puts the scroll position.
import { PdfRasterPriority } from "./pdfRasterScheduler";
import type { PageListEntry } from "./pageList";
import type { PageSize } from "./pdfPageSizes";

export const PAGE_GAP = 42;
export const FIRST_TOP = 44;
export const HALF_GAP = 21;
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 5;
export const MAX_MARGIN_PX = 320;
export const NOTE_PAGE_SIZE: PageSize = { width: 595.28, height: 841.89 };

export interface LayoutFrame {
  readonly top: number;
  readonly contentWidth: number;
  readonly contentHeight: number;
  readonly width: number;
  readonly height: number;
}

export interface ReaderLayout {
  readonly frames: readonly LayoutFrame[];
  readonly width: number;
  readonly height: number;
  readonly scaledMargin: number;
  readonly zoom: number;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const clampZoom = (zoom: number) =>
  Number.isFinite(zoom) ? clamp(zoom, MIN_ZOOM, MAX_ZOOM) : 1;
export const clampMargin = (px: unknown) =>
  typeof px === "number" && Number.isFinite(px) ? clamp(px, 0, MAX_MARGIN_PX) : 0;

/** The size of a list entry at scale 1: A4 for note pages, else measured, else page 1's. */
export function entrySize(
  entry: PageListEntry,
  measured: ReadonlyMap<number, PageSize>,
  defaultSize: PageSize,
): PageSize {
  if (entry.paper !== undefined) return NOTE_PAGE_SIZE;
  return measured.get(entry.id) ?? defaultSize;
}

/**
 * The measured sizes that differ from the default, which are all the layout
 * reads: `previous` itself when they are the same, so a document whose pages
 * all measure the default size keeps its layout while its pages are measured.
 */
export function sizesApartFromDefault(
  measured: ReadonlyMap<number, PageSize>,
  defaultSize: PageSize,
  previous: ReadonlyMap<number, PageSize>,
): ReadonlyMap<number, PageSize> {
  // forEach, not for…of: no entry pair is made per page, on every page measured.
  let count = 0;
  let same = true;
  measured.forEach((size, id) => {
    if (size.width === defaultSize.width && size.height === defaultSize.height) return;
    count++;
    const before = previous.get(id);
    if (!before || before.width !== size.width || before.height !== size.height) same = false;
  });
  if (same && count === previous.size) return previous;
  const apart = new Map<number, PageSize>();
  measured.forEach((size, id) => {
    if (size.width !== defaultSize.width || size.height !== defaultSize.height) apart.set(id, size);
  });
  return apart;
}

/**
 * The frames of a page list. A frame of `previous` at the same index that
 * comes out the same is kept as it is: a page measured while scrolling makes
 * new frames only from itself down, and the frames above keep their identity.
 */
export function computeLayout(
  entries: readonly PageListEntry[],
  defaultSize: PageSize,
  measured: ReadonlyMap<number, PageSize>,
  zoom: number,
  marginPx: number,
  previous?: readonly LayoutFrame[],
): ReaderLayout {
  const scaledMargin = marginPx * zoom;
  const frames: LayoutFrame[] = new Array<LayoutFrame>(entries.length);
  let top = FIRST_TOP;
  let widest = 0;
  for (let i = 0; i < entries.length; i++) {
    const size = entrySize(entries[i]!, measured, defaultSize);
    const contentWidth = size.width * zoom;
    const contentHeight = size.height * zoom;
    const width = contentWidth + 2 * scaledMargin;
    const before = previous?.[i];
    frames[i] =
      before &&
      before.top === top &&
      before.contentWidth === contentWidth &&
      before.contentHeight === contentHeight &&
      before.width === width &&
      before.height === contentHeight
        ? before
        : { top, contentWidth, contentHeight, width, height: contentHeight };
    widest = Math.max(widest, width);
    top += contentHeight + PAGE_GAP;
  }
  const last = frames[frames.length - 1];
  return {
    frames,
    width: widest + 40,
    height: last ? last.top + last.height + HALF_GAP : FIRST_TOP,
    scaledMargin,
    zoom,
  };
}

/**
 * A layout function that hands each call the frames of its last one, so a
 * view's layouts share what did not change; the result is still a function of
 * the arguments alone.
 */
export function layoutKeepingFrames(): typeof computeLayout {
  let last: readonly LayoutFrame[] | undefined;
  return (entries, defaultSize, measured, zoom, marginPx) => {
    const layout = computeLayout(entries, defaultSize, measured, zoom, marginPx, last);
    last = layout.frames;
    return layout;
  };
}

/** The left edge of a frame: frames are centred in the wider of the layout and the viewport. */
export const frameLeft = (layout: ReaderLayout, frame: LayoutFrame, viewportWidth: number) =>
  Math.max(0, (Math.max(layout.width, viewportWidth) - frame.width) / 2);

/** The first frame whose bottom + 21 is not above `edge`; the last frame when none. */
function firstReaching(frames: readonly LayoutFrame[], edge: number): number {
  let lo = 0;
  let hi = frames.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const f = frames[mid]!;
    if (f.top + f.height + HALF_GAP < edge) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface VisibleRange {
  readonly first: number;
  readonly last: number;
  /** The mounted frames: one more on each side. */
  readonly mountFrom: number;
  readonly mountTo: number;
}

export function visibleRange(
  frames: readonly LayoutFrame[],
  scrollTop: number,
  viewportHeight: number,
): VisibleRange | null {
  if (frames.length === 0) return null;
  const first = firstReaching(frames, scrollTop);
  const last = Math.max(first, firstReaching(frames, scrollTop + Math.max(0, viewportHeight)));
  return {
    first,
    last,
    mountFrom: Math.max(0, first - 1),
    mountTo: Math.min(frames.length - 1, last + 1),
  };
}

export const intersects = (frame: LayoutFrame, top: number, height: number) =>
  frame.top < top + height && frame.top + frame.height > top;

/** The raster priority of a mounted frame (index) of a pane. */
export function framePriority(
  frame: LayoutFrame,
  index: number,
  currentIndex: number,
  focused: boolean,
  scrollTop: number,
  viewportHeight: number,
): number {
  const inView =
    viewportHeight > 0 ? intersects(frame, scrollTop, viewportHeight) : index === currentIndex;
  if (!inView) return PdfRasterPriority.Overscan;
  if (!focused) return PdfRasterPriority.Visible;
  return index === currentIndex ? PdfRasterPriority.FocusedPage : PdfRasterPriority.FocusedPane;
}

export interface ScrollView {
  readonly scrollTop: number;
  readonly scrollLeft: number;
  readonly viewportHeight: number;
  readonly viewportWidth: number;
  readonly scrollHeight: number;
}

/** The current page's index: the very bottom selects the last page, else the middle line's page. */
export function currentIndexFor(frames: readonly LayoutFrame[], view: ScrollView): number {
  if (frames.length === 0) return 0;
  const { scrollTop, viewportHeight, scrollHeight } = view;
  if (
    scrollTop > 0 &&
    scrollHeight > viewportHeight &&
    scrollTop + viewportHeight >= scrollHeight - 1
  ) {
    return frames.length - 1;
  }
  const middle = scrollTop + viewportHeight / 2;
  const at = firstReaching(frames, middle);
  const frame = frames[at]!;
  if (frame.top <= middle && middle <= frame.top + frame.height) return at;
  let best = 0;
  let bestDistance = Infinity;
  for (const i of [at - 1, at, at + 1]) {
    const f = frames[i];
    if (!f) continue;
    const distance = Math.abs(f.top + f.height / 2 - middle);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

export interface SavedReading {
  readonly page: number;
  readonly offsetRatio: number;
  readonly scrollY: number;
  readonly cameraX: number;
  readonly cameraY: number;
}

export function readingStateAt(
  frames: readonly LayoutFrame[],
  index: number,
  scrollTop: number,
  scrollLeft: number,
): SavedReading | null {
  const frame = frames[index];
  if (!frame) return null;
  return {
    page: index + 1,
    offsetRatio: frame.height > 0 ? clamp((scrollTop - frame.top) / frame.height, 0, 1) : 0,
    scrollY: scrollTop,
    cameraX: scrollLeft,
    cameraY: scrollTop - frame.top,
  };
}

export interface RestoreInput {
  readonly page?: unknown;
  readonly offsetRatio?: unknown;
  readonly scrollY?: unknown;
  readonly cameraX?: unknown;
  readonly cameraY?: unknown;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The scroll position a saved reading state gives on a layout. */
export function restoredScroll(
  frames: readonly LayoutFrame[],
  saved: RestoreInput | null | undefined,
): { top: number; left: number; index: number } {
  if (frames.length === 0 || !saved) return { top: 0, left: 0, index: 0 };
  const page = finite(saved.page) ? Math.trunc(saved.page) : 1;
  const index = clamp(page - 1, 0, frames.length - 1);
  const frame = frames[index]!;
  const ratio = saved.offsetRatio;
  const cameraY = finite(saved.cameraY) ? saved.cameraY : 0;
  let top: number;
  if (finite(ratio) && !(ratio === 0 && cameraY < 0)) {
    top = Math.max(0, frame.top + clamp(ratio, 0, 1) * frame.height);
  } else if (!finite(saved.scrollY) || saved.scrollY === 0) {
    top = 0;
  } else {
    top = Math.max(0, frame.top + cameraY);
  }
  return { top, left: finite(saved.cameraX) ? Math.max(0, saved.cameraX) : 0, index };
}

export interface BoxInPage {
  readonly minX: number;
  readonly minY: number;
  readonly maxX: number;
  readonly maxY: number;
}

export function isBox(value: unknown): value is BoxInPage {
  if (typeof value !== "object" || value === null) return false;
  const b = value as Record<string, unknown>;
  return finite(b.minX) && finite(b.minY) && finite(b.maxX) && finite(b.maxY);
}

/** Where a jump to a frame (and optionally a box on it) scrolls. */
export function jumpScroll(
  layout: ReaderLayout,
  index: number,
  view: Pick<ScrollView, "viewportWidth" | "viewportHeight" | "scrollLeft">,
  bbox?: BoxInPage,
): { top: number; left: number } {
  const frame = layout.frames[index]!;
  const { viewportWidth, viewportHeight } = view;
  if (bbox) {
    const left = Math.max(
      0,
      (Math.max(layout.width, viewportWidth) - frame.width) / 2 +
        layout.scaledMargin +
        ((bbox.minX + bbox.maxX) * layout.zoom) / 2 -
        viewportWidth / 2,
    );
    const top = Math.max(
      0,
      frame.top + ((bbox.minY + bbox.maxY) * layout.zoom) / 2 - viewportHeight / 2,
    );
    return { top, left };
  }
  return {
    top: Math.max(0, frame.top - Math.max(HALF_GAP, (viewportHeight - frame.height) / 2)),
    left: view.scrollLeft,
  };
}

/** An organizer jump: the page centred when it fits, else its top 21 px below the viewport top. */
export function organizerJumpScroll(frame: LayoutFrame, viewportHeight: number): number {
  if (frame.height < viewportHeight) {
    return Math.max(0, frame.top - (viewportHeight - frame.height) / 2);
  }
  return Math.max(0, frame.top - HALF_GAP);
}

/** A point of a page held under a screen position while the layout changes. */
export interface ZoomAnchor {
  readonly index: number;
  readonly pageX: number;
  readonly pageY: number;
  /** The point's position in the viewport. */
  readonly screenX: number;
  readonly screenY: number;
}

/**
 * The anchor under a viewport point; without one, the middle of the viewport
 * width and, vertically, 0 near the top, else min(120, half the height).
 */
export function captureAnchor(
  layout: ReaderLayout,
  view: ScrollView,
  currentIndex: number,
  point?: { x: number; y: number },
): ZoomAnchor | null {
  if (layout.frames.length === 0) return null;
  const screenX = point?.x ?? view.viewportWidth / 2;
  const screenY =
    point?.y ?? (view.scrollTop < PAGE_GAP ? 0 : Math.min(120, view.viewportHeight / 2));
  const y = view.scrollTop + screenY;
  const index = clamp(
    point ? firstReaching(layout.frames, y) : currentIndex,
    0,
    layout.frames.length - 1,
  );
  const frame = layout.frames[index]!;
  const left = frameLeft(layout, frame, view.viewportWidth) + layout.scaledMargin;
  return {
    index,
    pageX: (view.scrollLeft + screenX - left) / layout.zoom,
    pageY: (y - frame.top) / layout.zoom,
    screenX,
    screenY,
  };
}

/** The scroll position that puts an anchor back under its screen position. */
export function applyAnchor(
  layout: ReaderLayout,
  anchor: ZoomAnchor,
  viewportWidth: number,
): { top: number; left: number } | null {
  const frame = layout.frames[anchor.index];
  if (!frame) return null;
  const left = frameLeft(layout, frame, viewportWidth) + layout.scaledMargin;
  return {
    top: Math.max(0, frame.top + anchor.pageY * layout.zoom - anchor.screenY),
    left: Math.max(0, left + anchor.pageX * layout.zoom - anchor.screenX),
  };
}

/** Fit width: the current frame (margins included) fills the viewport less 40 px. */
export function fitWidthZoom(layout: ReaderLayout, index: number, viewportWidth: number): number {
  const frame = layout.frames[index];
  if (!frame || layout.zoom <= 0) return layout.zoom;
  return clampZoom((viewportWidth - 40) / (frame.width / layout.zoom));
}

/** The viewport a focused pane reports to a connected room. */
export function roomViewport(
  frames: readonly LayoutFrame[],
  index: number,
  view: ScrollView,
  zoom: number,
) {
  const frame = frames[index];
  if (!frame) return null;
  return {
    x: view.scrollLeft,
    y: view.scrollTop - frame.top,
    zoom,
    scrollY: view.scrollTop,
    pageOffsetRatio:
      frame.height > 0
        ? clamp((view.scrollTop + view.viewportHeight / 2 - frame.top) / frame.height, 0, 1)
        : 0,
  };
}

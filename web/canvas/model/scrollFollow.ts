// Following another participant in a scrolling reader (PDF, DOCX): where the
// scroller goes for a followed viewport, and the eased steps that take it there.
import type { RoomViewport } from "../../collab/model/liveMessages";
import { followStep } from "./collabFollow";

export interface ScrollPosition {
  readonly left: number;
  readonly top: number;
}

/** The followed page's place in this reader's scroller. */
export interface PageBox {
  readonly top: number;
  readonly height: number;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** Where the view's middle sits in its page, 0..1. */
export function pageOffsetRatioOf(scrollTop: number, clientHeight: number, page: PageBox): number {
  if (!(page.height > 0)) return 0;
  return clamp01((scrollTop + clientHeight / 2 - page.top) / page.height);
}

/** The scroll position that shows the followed viewport, or none for an unusable report. */
export function followedScroll(
  viewport: RoomViewport,
  page: PageBox | undefined,
  clientHeight: number,
): ScrollPosition | undefined {
  if (!finite(viewport.x) || !finite(viewport.y)) return undefined;
  const left = Math.max(0, viewport.x);
  const ratio = viewport.pageOffsetRatio;
  if (page && finite(ratio))
    return { left, top: Math.max(0, page.top + clamp01(ratio) * page.height - clientHeight / 2) };
  if (viewport.scrollY === 0) return { left, top: 0 };
  if (page) return { left, top: Math.max(0, page.top + viewport.y) };
  const scrollY = finite(viewport.scrollY) ? viewport.scrollY : viewport.y;
  return { left, top: Math.max(0, scrollY) };
}

/** One frame of the approach, `dt` ms after the previous one (the canvas's easing). */
export function scrollFollowStep(
  current: ScrollPosition,
  wanted: ScrollPosition,
  dt: number,
  reduced: boolean,
): ScrollPosition {
  const next = followStep(
    { x: current.left, y: current.top, zoom: 1 },
    { x: wanted.left, y: wanted.top, zoom: 1 },
    dt,
    reduced,
  );
  return { left: next.x, top: next.y };
}

// The reader's scroll view: what the viewport shows, the current page it
// yields (held for a moment after a jump or an edit), the reading place it
// saves, and where the scroll lands when the layout changes under it (the
// place restored at open, a zoom or size anchor, an inserted page, a page
// list edit).
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type Dispatch,
  type RefObject,
  type SetStateAction,
} from "react";
import {
  applyAnchor,
  currentIndexFor,
  HALF_GAP,
  readingStateAt,
  restoredScroll,
  type ReaderLayout,
  type SavedReading,
  type ScrollView,
  type ZoomAnchor,
} from "../model/readerLayout";
import type { PageListEntry } from "../model/pageList";
import { useLatest } from "./useLatest";

const FIXED_MS = 650;
const SCROLLING_MS = 150;

export interface ViewState extends ScrollView {
  readonly known: boolean;
}

const EMPTY_VIEW: ViewState = {
  known: false,
  scrollTop: 0,
  scrollLeft: 0,
  viewportHeight: 0,
  viewportWidth: 0,
  scrollHeight: 0,
};

export interface ReaderScrollInput {
  readonly scrollRef: RefObject<HTMLDivElement | null>;
  readonly layout: ReaderLayout;
  readonly entries: readonly PageListEntry[];
  /** A note page just inserted: the scroll lands on it once the layout has it. */
  readonly insertedIdRef: RefObject<number | null>;
  readonly readingState: Readonly<Record<string, unknown>> | undefined;
  readonly currentIndex: number;
  readonly setCurrentIndex: Dispatch<SetStateAction<number>>;
  readonly scheduleSave: (reading: SavedReading) => void;
  readonly marginDragging: boolean;
  /** Set while a pan gesture moves the scroll. */
  readonly panningRef: RefObject<boolean>;
  /** Set while a jump animates the scroll. */
  readonly jumpInFlightRef: RefObject<boolean>;
  /** A jump was asked for before the reader opened: it, not the saved place, wins. */
  readonly jumpAtMountRef: RefObject<boolean>;
  /** Where the next layout puts the scroll after a zoom, margin or size change. */
  readonly pendingAnchorRef: RefObject<ZoomAnchor | null>;
  /** Set when the next recomputation must not save the reading place. */
  readonly skipNextSaveRef: RefObject<boolean>;
}

export function useReaderScroll(input: ReaderScrollInput) {
  const { scrollRef, layout, entries, insertedIdRef, currentIndex, setCurrentIndex } = input;
  const { scheduleSave, marginDragging, panningRef, jumpInFlightRef, jumpAtMountRef } = input;
  const { pendingAnchorRef, skipNextSaveRef } = input;
  const layoutRef = useLatest(layout);
  const currentRef = useLatest(currentIndex);
  const [view, setView] = useState<ViewState>(EMPTY_VIEW);
  const viewRef = useLatest(view);
  const readView = useCallback((): ViewState => {
    const el = scrollRef.current;
    if (!el) return EMPTY_VIEW;
    return {
      known: el.clientHeight > 0,
      scrollTop: el.scrollTop,
      scrollLeft: el.scrollLeft,
      viewportHeight: el.clientHeight,
      viewportWidth: el.clientWidth,
      scrollHeight: el.scrollHeight,
    };
  }, [scrollRef]);

  const fixed = useRef<{ index: number; until: number } | null>(null);
  const restored = useRef(false);

  /** Recomputes the current page (and saves the reading state) from the scroll position. */
  const recompute = useCallback(
    (save = true) => {
      const v = readView();
      setView(v);
      const frames = layoutRef.current.frames;
      if (frames.length === 0) return;
      const now = performance.now();
      let index: number;
      if (fixed.current && fixed.current.until > now) index = fixed.current.index;
      else index = currentIndexFor(frames, v);
      index = Math.min(index, frames.length - 1);
      setCurrentIndex(index);
      if (!save || jumpInFlightRef.current) return;
      if (skipNextSaveRef.current) {
        skipNextSaveRef.current = false;
        return;
      }
      const reading = readingStateAt(frames, index, v.scrollTop, v.scrollLeft);
      if (reading) scheduleSave(reading);
    },
    [layoutRef, readView, scheduleSave, setCurrentIndex, jumpInFlightRef, skipNextSaveRef],
  );

  const marginDraggingRef = useLatest(marginDragging);
  const frameScheduled = useRef(false);
  const [scrolling, setScrolling] = useState(false);
  const scrollingTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onScroll = useCallback(() => {
    setScrolling(true);
    clearTimeout(scrollingTimer.current);
    scrollingTimer.current = setTimeout(() => setScrolling(false), SCROLLING_MS);
    if (frameScheduled.current) return;
    frameScheduled.current = true;
    requestAnimationFrame(() => {
      frameScheduled.current = false;
      if (marginDraggingRef.current || jumpInFlightRef.current) {
        setView(readView());
        return;
      }
      recompute(!panningRef.current);
    });
  }, [marginDraggingRef, recompute, readView, jumpInFlightRef, panningRef]);
  // The first recomputation after a margin drag ends is not saved.
  useEffect(() => {
    if (!marginDragging) skipNextSaveRef.current = true;
  }, [marginDragging, skipNextSaveRef]);
  useEffect(() => () => clearTimeout(scrollingTimer.current), []);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => recompute(false));
    observer.observe(el);
    return () => observer.disconnect();
  }, [recompute, scrollRef]);

  // ---- anchors across layout changes ----
  const previousEntries = useRef<readonly PageListEntry[] | null>(null);
  const previousCurrent = useRef<{ id: number; offset: number } | null>(null);
  const setScroll = useCallback(
    (top: number, left?: number) => {
      const el = scrollRef.current;
      if (!el) return;
      el.scrollTop = top;
      if (left !== undefined) el.scrollLeft = left;
    },
    [scrollRef],
  );
  const fixCurrent = useCallback(
    (index: number) => {
      fixed.current = { index, until: performance.now() + FIXED_MS };
      setCurrentIndex(index);
    },
    [setCurrentIndex],
  );

  const readingState = input.readingState;
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const frames = layout.frames;
    const v = readView();
    if (panningRef.current) {
      recompute(false);
      previousEntries.current = entries;
      return;
    }
    if (!restored.current) {
      restored.current = true;
      if (!jumpAtMountRef.current) {
        const at = restoredScroll(frames, readingState as never);
        setScroll(at.top, at.left);
        setCurrentIndex(at.index);
      }
    } else if (pendingAnchorRef.current) {
      const at = applyAnchor(layout, pendingAnchorRef.current, v.viewportWidth);
      pendingAnchorRef.current = null;
      if (at) setScroll(at.top, at.left);
    }
    const inserted = insertedIdRef.current;
    if (inserted !== null) {
      insertedIdRef.current = null;
      const index = entries.findIndex((e) => e.id === inserted);
      if (index >= 0) {
        setScroll(Math.max(0, frames[index]!.top - HALF_GAP));
        fixCurrent(index);
      }
    } else if (
      previousEntries.current &&
      previousEntries.current !== entries &&
      !jumpInFlightRef.current &&
      previousCurrent.current
    ) {
      const { id, offset } = previousCurrent.current;
      let index = entries.findIndex((e) => e.id === id);
      let top: number;
      if (index >= 0) top = frames[index]!.top - offset;
      else {
        index = Math.min(currentRef.current, frames.length - 1);
        top = (frames[index]?.top ?? 0) - HALF_GAP;
      }
      setScroll(Math.max(0, top));
      fixCurrent(Math.max(0, index));
    }
    previousEntries.current = entries;
    recompute(false);
  }, [
    layout,
    entries,
    readView,
    recompute,
    setScroll,
    fixCurrent,
    readingState,
    currentRef,
    insertedIdRef,
    scrollRef,
    panningRef,
    jumpAtMountRef,
    jumpInFlightRef,
    setCurrentIndex,
    pendingAnchorRef,
  ]);

  // The current page's place, for keeping it when the page list changes.
  useEffect(() => {
    const frame = layout.frames[currentIndex];
    const entry = entries[currentIndex];
    if (frame && entry)
      previousCurrent.current = { id: entry.id, offset: frame.top - view.scrollTop };
  }, [layout, entries, currentIndex, view.scrollTop]);

  return {
    view,
    viewRef,
    readView,
    layoutRef,
    currentRef,
    recompute,
    onScroll,
    scrolling,
    setScroll,
    fixCurrent,
  };
}

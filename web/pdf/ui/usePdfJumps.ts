// Jumps asked of the store (page box, links, search hits, other panes): the
// pane meant scrolls smoothly to the page (at once when opening or when
// reduced motion is asked for), holds the current page meanwhile and pulses
// the page or the region it was sent to.
import { useCallback, useEffect, useRef, useState } from "react";
import { useVelStore } from "../../store/useVelStore";
import { isBox, jumpScroll, type ReaderLayout, type ScrollView } from "../model/readerLayout";
import type { PulseMark } from "./PdfPageFrame";

const JUMP_SETTLE_MS = 550;

const prefersReducedMotion = () =>
  typeof window !== "undefined" && window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;

interface JumpOptions {
  readonly docId: string;
  readonly paneId: string | undefined;
  /** Jumps without a document go to the focused pane of the active document. */
  readonly mine: boolean;
  readonly scrollerRef: React.RefObject<HTMLDivElement | null>;
  readonly layoutRef: React.RefObject<ReaderLayout>;
  readonly readView: () => ScrollView;
  readonly panningRef: React.RefObject<boolean>;
  /** Set while a smooth jump is under way: scrolling then saves nothing. */
  readonly inFlightRef: React.RefObject<boolean>;
  /** A jump waiting when the pane opened wins over the saved reading place. */
  readonly atMountRef: React.RefObject<boolean>;
  readonly hold: (index: number) => void;
  readonly land: (index: number, top: number, left: number) => void;
  readonly cancelSave: () => void;
}

export function usePdfJumps(options: JumpOptions) {
  const { docId, paneId, mine, scrollerRef, layoutRef, readView } = options;
  const { panningRef, inFlightRef, atMountRef } = options;
  const { hold, land, cancelSave } = options;
  const [pulse, setPulse] = useState<{ index: number; mark: PulseMark } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const request = useVelStore((s) => s.pdfJumpRequest);
  useEffect(() => {
    if (!request) return;
    if (request.paneId !== undefined && request.paneId !== paneId) return;
    if (request.docId !== undefined ? request.docId !== docId : !mine) return;
    const opening = atMountRef.current;
    atMountRef.current = false;
    useVelStore.getState().clearPdfJumpRequest(request.nonce);
    const el = scrollerRef.current;
    const frames = layoutRef.current.frames;
    if (panningRef.current || frames.length === 0 || !el) return;
    const index = Math.max(0, Math.min(Math.trunc(request.page), frames.length) - 1);
    const bbox = isBox(request.bbox) ? request.bbox : undefined;
    const target = jumpScroll(layoutRef.current, index, readView(), bbox);
    clearTimeout(timer.current);
    if (opening || prefersReducedMotion()) land(index, target.top, target.left);
    else {
      cancelSave();
      inFlightRef.current = true;
      hold(index);
      el.scrollTo({ top: target.top, left: target.left, behavior: "smooth" });
      timer.current = setTimeout(() => {
        inFlightRef.current = false;
        // Pages measured during the flight move the page: land where it is now.
        const at = jumpScroll(layoutRef.current, index, readView(), bbox);
        land(index, at.top, at.left);
      }, JUMP_SETTLE_MS);
    }
    setPulse({ index, mark: { nonce: request.nonce, ...(bbox ? { bbox } : {}) } });
  }, [
    request,
    paneId,
    docId,
    mine,
    scrollerRef,
    layoutRef,
    readView,
    panningRef,
    inFlightRef,
    atMountRef,
    hold,
    land,
    cancelSave,
  ]);
  useEffect(() => () => clearTimeout(timer.current), []);

  /** The user took over (keys, wheel): the smooth jump is left where it is. */
  const stopJump = useCallback(() => {
    if (!inFlightRef.current) return;
    clearTimeout(timer.current);
    inFlightRef.current = false;
  }, [inFlightRef]);
  const clearPulse = useCallback(() => setPulse(null), []);
  return { pulse, clearPulse, stopJump };
}

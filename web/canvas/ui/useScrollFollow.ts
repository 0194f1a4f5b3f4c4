// A focused scrolling reader in its workspace's room: it reports its
// viewport, scrolls to the followed participant's, and pauses following when
// the user scrolls, wheels, presses or types in it.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import type { RoomViewport } from "../../collab/model/liveMessages";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { canvasInRoom } from "../model/collabSend";
import { browserFrames, type AnimationFrames } from "../model/frameLoop";
import { sendToRoom } from "../model/roomSend";
import { followedScroll, scrollFollowStep, type PageBox } from "../model/scrollFollow";
import { pauseFollowOnUserMove } from "./useCollabView";

export interface ScrollFollowInputs {
  readonly scrollRef: RefObject<HTMLElement | null>;
  readonly workspaceId: string | undefined;
  readonly focused: boolean;
  /** The page box of a surface this reader shows, or none when it is not one of its own. */
  readonly pageOf: (targetId: string, page: number | undefined) => PageBox | undefined;
  readonly frames?: AnimationFrames;
  readonly reducedMotion?: () => boolean;
}

export interface ReaderViewportReport {
  readonly targetId: string;
  readonly page: number;
  readonly viewport: RoomViewport;
}

const prefersReducedMotion = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

const followingNow = () => {
  const room = useCollabStore.getState();
  return room.followingClientId !== null && !room.followPaused;
};

/** Sends a reader's viewport, or only keeps it while this window follows somebody. */
export function sendReaderViewport(report: ReaderViewportReport): void {
  sendToRoom(followingNow() ? "viewport-remember" : "viewport", {
    activeTargetId: report.targetId,
    viewport: report.viewport,
    page: report.page,
  });
}

const USER_MOVES = ["wheel", "pointerdown", "touchstart", "keydown"] as const;

export function useScrollFollow(inputs: ScrollFollowInputs): void {
  const { scrollRef, workspaceId, focused } = inputs;
  const latest = useRef(inputs);
  useLayoutEffect(() => {
    latest.current = inputs;
  });

  // The user's own moves in the scroller pause following.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || !focused) return;
    for (const type of USER_MOVES) el.addEventListener(type, pauseFollowOnUserMove);
    return () => {
      for (const type of USER_MOVES) el.removeEventListener(type, pauseFollowOnUserMove);
    };
  }, [scrollRef, focused]);

  const followed = useCollabStore((s) => s.followedViewport);
  const followingId = useCollabStore((s) => s.followingClientId);
  const paused = useCollabStore((s) => s.followPaused);
  useEffect(() => {
    if (!focused || !followed || !followingId || paused) return;
    if (followed.clientId !== followingId || !canvasInRoom(workspaceId)) return;
    const el = scrollRef.current;
    const page = latest.current.pageOf(followed.activeTargetId, followed.page);
    if (!el || !page) return;
    const wanted = followedScroll(followed.viewport, page, el.clientHeight);
    if (!wanted) return;
    const frames = latest.current.frames ?? browserFrames;
    const reduced = latest.current.reducedMotion ?? prefersReducedMotion;
    let frame = 0;
    let last: number | undefined;
    const tick = (time: number) => {
      const room = useCollabStore.getState();
      if (room.followPaused || room.followingClientId !== followingId) return;
      const dt = last === undefined ? 16 : time - last;
      last = time;
      const before = { left: el.scrollLeft, top: el.scrollTop };
      const next = scrollFollowStep(before, wanted, dt, reduced());
      el.scrollLeft = next.left;
      el.scrollTop = next.top;
      // A scroller at its end cannot move further: it has arrived as far as it can.
      const moved = el.scrollLeft !== before.left || el.scrollTop !== before.top;
      const reached = next.left === wanted.left && next.top === wanted.top;
      if (moved && !reached) frame = frames.request(tick);
    };
    frame = frames.request(tick);
    return () => frames.cancel(frame);
  }, [focused, followed, followingId, paused, workspaceId, scrollRef]);
}

// A plain board (no dock tree, no layout) keeps its cover while it is shown:
// 5 s after its content settles, once the pen is not writing, its canvas is
// captured and stored on this device only.
import { useEffect } from "react";
import { useVelStore } from "../store/useVelStore";
import type { VelState } from "../store/types";
import { captureBoardCover, surfaceContentOf } from "../workspace/ui/coverCapture";
import { deferWhileWriting } from "../core/deferWhileWriting";

const SETTLE_MS = 5_000;

function boardInputs(state: VelState, boardId: string): readonly unknown[] {
  const doc = state.documents.find((d) => d.id === boardId);
  const content = surfaceContentOf(state, `board:${boardId}`);
  return [...Object.values(content), doc?.paperOverride, doc?.artboard, doc?.layers];
}

const idle = (run: () => void) =>
  typeof requestIdleCallback === "function" ? requestIdleCallback(run) : (run(), 0);

export function BoardCoverRefresher({ boardId }: { boardId: string }) {
  useEffect(() => {
    let waiting: ReturnType<typeof setTimeout> | null = null;
    let withdraw: (() => void) | null = null;
    let capturing: Promise<void> = Promise.resolve();
    let latest = 0;
    const capture = () => {
      const mine = ++latest;
      capturing = capturing.then(async () => {
        const url = await captureBoardCover(boardId).catch(() => null);
        if (url && mine === latest) {
          await useVelStore
            .getState()
            .updateDocument(boardId, { coverDataUrl: url }, false)
            .catch(() => {});
        }
      });
    };
    const schedule = () => {
      if (waiting !== null) clearTimeout(waiting);
      withdraw?.();
      idle(() => {
        waiting = setTimeout(() => {
          waiting = null;
          withdraw = deferWhileWriting(`board-cover:${boardId}`, capture);
        }, SETTLE_MS);
      });
    };
    let previous = boardInputs(useVelStore.getState(), boardId);
    const unsubscribe = useVelStore.subscribe((state) => {
      const next = boardInputs(state, boardId);
      if (next.every((value, i) => value === previous[i])) return;
      previous = next;
      schedule();
    });
    return () => {
      unsubscribe();
      withdraw?.();
      if (waiting !== null) {
        clearTimeout(waiting);
        if (!document.documentElement.hasAttribute("data-vel-lock")) capture();
      }
    };
  }, [boardId]);
  return null;
}

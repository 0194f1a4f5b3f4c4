// The room the shown wheel takes, published for other controls.
import { useEffect, type RefObject } from "react";
import { stageHitRects, unionRect, type HitOptions, type Stage } from "../model/wheelGeometry";
import { publishWheelOccupancy } from "../model/wheelOccupancy";
import type { WheelPlacement } from "../model/wheelPlacement";

// The stylesheet's 0.24 s glide, and a margin.
const GLIDE_MS = 400;

export function useWheelOccupancy(
  root: RefObject<HTMLElement | null>,
  placement: WheelPlacement | null,
  stage: Stage,
  options: HitOptions,
  state: { readonly paused: boolean; readonly gliding: boolean; readonly dragging: boolean },
): void {
  // ---- occupancy, postponed while writing, withdrawn when the wheel goes;
  // while a positioned wheel glides to a new place, published from where it is on each frame
  useEffect(() => {
    if (!placement || state.paused) return;
    const { origin, scale, orientation } = placement;
    const relative = stageHitRects(orientation, stage, scale, options);
    const publishAt = (x: number, y: number) => {
      const rects = relative.map((r) => ({
        left: r.left + x,
        top: r.top + y,
        right: r.right + x,
        bottom: r.bottom + y,
      }));
      publishWheelOccupancy({
        cx: x,
        cy: y,
        union: unionRect(rects),
        rects,
        dragging: state.dragging,
      });
    };
    const el = root.current;
    const gliding = state.gliding && el;
    if (!gliding) {
      publishAt(origin.x, origin.y);
      return;
    }
    const dx = origin.x - placement.stage.left;
    const dy = origin.y - placement.stage.top;
    const started = performance.now();
    let frame = 0;
    const step = () => {
      const r = el.getBoundingClientRect();
      const x = r.left + dx;
      const y = r.top + dy;
      const done = Math.abs(x - origin.x) < 0.5 && Math.abs(y - origin.y) < 0.5;
      if (done || performance.now() - started > GLIDE_MS) publishAt(origin.x, origin.y);
      else {
        publishAt(x, y);
        frame = requestAnimationFrame(step);
      }
    };
    step();
    return () => cancelAnimationFrame(frame);
  });
  useEffect(() => () => publishWheelOccupancy(null), []);
}

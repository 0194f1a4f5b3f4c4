// Places a floating panel from its own measured size and the window, again
// whenever either changes size.
import { useLayoutEffect, useState, type RefObject } from "react";
import type { PanelBounds } from "../model/panelPlacement";

/** The window's room below the top bar (its bottom plus 8). */
function windowBounds(): PanelBounds {
  const bar = document.querySelector(".vel-app .vel-top-bar");
  return {
    width: window.innerWidth,
    height: window.innerHeight,
    topLimit: (bar ? bar.getBoundingClientRect().bottom : 0) + 8,
  };
}

export function usePanelPlacement<P>(
  ref: RefObject<HTMLElement | null>,
  place: (height: number, win: PanelBounds) => P,
  deps: readonly unknown[],
): P | null {
  const [pos, setPos] = useState<P | null>(null);
  useLayoutEffect(() => {
    const run = () => {
      const el = ref.current;
      if (el) setPos(place(el.scrollHeight, windowBounds()));
    };
    run();
    const observer = new ResizeObserver(run);
    if (ref.current) observer.observe(ref.current);
    window.addEventListener("resize", run);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", run);
    };
    // The caller names what the placement depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return pos;
}

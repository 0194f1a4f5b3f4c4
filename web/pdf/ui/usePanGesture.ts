// Panning the reader with the middle button, with Space held, or with the
// pan tool: the viewport scrolls by the pointer's motion.
import { useEffect, useRef, useState } from "react";
import { isTextField } from "./usePdfPageList";

export function usePanGesture(
  scroller: React.RefObject<HTMLDivElement | null>,
  panTool: boolean,
  /** Set while a pan is under way, for the reader's scroll handling. */
  panningRef: React.RefObject<boolean>,
  onEnd: () => void,
) {
  const space = useRef(false);
  const [panReady, setPanReady] = useState(false);
  const [panningNow, setPanningNow] = useState(false);
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (
        e.code !== "Space" ||
        isTextField(e.target) ||
        document.querySelector("[aria-modal='true']")
      )
        return;
      space.current = true;
      setPanReady(true);
    };
    const up = (e: KeyboardEvent) => {
      if (e.code !== "Space") return;
      space.current = false;
      setPanReady(false);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, []);
  const start = useRef<{ x: number; y: number; id: number } | null>(null);
  const onPointerDownCapture = (e: React.PointerEvent<HTMLDivElement>) => {
    const wants = e.button === 1 || (e.button === 0 && (space.current || panTool));
    if (!wants || isTextField(e.target)) return;
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture(e.pointerId);
    start.current = { x: e.clientX, y: e.clientY, id: e.pointerId };
    panningRef.current = true;
    setPanningNow(true);
  };
  const onPointerMoveCapture = (e: React.PointerEvent<HTMLDivElement>) => {
    const from = start.current;
    if (!from || from.id !== e.pointerId) return;
    e.stopPropagation();
    scroller.current?.scrollBy({ left: from.x - e.clientX, top: from.y - e.clientY });
    start.current = { ...from, x: e.clientX, y: e.clientY };
  };
  const end = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!start.current || start.current.id !== e.pointerId) return;
    start.current = null;
    panningRef.current = false;
    setPanningNow(false);
    onEnd();
  };
  return {
    panReady: panReady || panTool,
    panningNow,
    handlers: {
      onPointerDownCapture,
      onPointerMoveCapture,
      onPointerUpCapture: end,
      onPointerCancelCapture: end,
    },
  };
}

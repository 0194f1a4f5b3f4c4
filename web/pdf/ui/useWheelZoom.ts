// The wheel over the reader: with Ctrl or ⌘ it zooms about the pointer, and a
// wheel routed here from the pen scrolls (or zooms) the viewport.
import { useEffect } from "react";
import {
  ROUTED_WHEEL_EVENT,
  wheelDeltaToPixels,
  wheelZoomFactor,
  type WheelData,
} from "../../pen-tools/model/wheelRouting";

export function useWheelZoom(
  scroller: React.RefObject<HTMLDivElement | null>,
  sensitivity: string | undefined,
  zoomBy: (factor: number, point: { x: number; y: number }) => void,
) {
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const zoomAt = (data: WheelData) => {
      const rect = el.getBoundingClientRect();
      const px = wheelDeltaToPixels(data.deltaY, data.deltaMode, el.clientHeight || undefined);
      const factor = wheelZoomFactor(px, sensitivity ?? "normal");
      if (factor !== 1) zoomBy(factor, { x: data.clientX - rect.left, y: data.clientY - rect.top });
    };
    const onWheel = (event: WheelEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      zoomAt(event);
    };
    const onRouted = (event: Event) => {
      if (event.defaultPrevented) return;
      const data = (event as CustomEvent<WheelData>).detail;
      if (!data) return;
      event.preventDefault();
      if (data.ctrlKey || data.metaKey) {
        zoomAt(data);
        return;
      }
      el.scrollBy({
        left: wheelDeltaToPixels(data.deltaX, data.deltaMode),
        top: wheelDeltaToPixels(data.deltaY, data.deltaMode),
      });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    el.addEventListener(ROUTED_WHEEL_EVENT, onRouted);
    return () => {
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener(ROUTED_WHEEL_EVENT, onRouted);
    };
  }, [scroller, sensitivity, zoomBy]);
}

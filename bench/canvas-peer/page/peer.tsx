// The same 10k strokes as the peer's freedraw elements, through its public API only.
import "@excalidraw/excalidraw/index.css";
import { Excalidraw, restoreElements } from "@excalidraw/excalidraw";
import type { ExcalidrawImperativeAPI } from "@excalidraw/excalidraw/types";
import { createRoot } from "react-dom/client";
import { BOARD, frameClock, frames, NOT_DRAWN, paintedInView } from "./frames";

// Freedraw points are relative to the element's origin; the board's are absolute.
const elements = restoreElements(
  BOARD.map((s) => {
    const x0 = s.points[0]!.x;
    const y0 = s.points[0]!.y;
    return {
      type: "freedraw" as const,
      id: s.id,
      x: x0,
      y: y0,
      width: s.bbox.maxX - s.bbox.minX,
      height: s.bbox.maxY - s.bbox.minY,
      strokeColor: s.brush.color,
      strokeWidth: s.brush.size,
      opacity: Math.round(s.brush.opacity * 100),
      points: s.points.map((p) => [p.x - x0, p.y - y0] as [number, number]),
      pressures: s.points.map((p) => p.pressure),
      simulatePressure: false,
    };
  }) as never,
  null,
  { refreshDimensions: true },
);

let api: ExcalidrawImperativeAPI | null = null;
createRoot(document.getElementById("root")!).render(
  <Excalidraw
    initialData={{ elements, appState: { scrollX: 0, scrollY: 0, zoom: { value: 1 as never } } }}
    excalidrawAPI={(a) => {
      api = a;
    }}
  />,
);
while (!api) await frames(1);
await frames(10);
const peer: ExcalidrawImperativeAPI = api;
window.__bench = {
  ...frameClock,
  ready: true,
  lastMoveDrawn: () => Promise.resolve(NOT_DRAWN),
  shown: () => ({
    strokes: peer.getSceneElements().length,
    // The scene canvas is white where nothing is painted.
    ...paintedInView(
      [...document.querySelectorAll<HTMLCanvasElement>("canvas.excalidraw__canvas.static")],
      (rgba, at) => rgba[at]! < 255 || rgba[at + 1]! < 255 || rgba[at + 2]! < 255,
    ),
  }),
};

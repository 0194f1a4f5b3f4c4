// The 10k-stroke board in InfiniteCanvas, for the pan against the peer.
import { createRoot } from "react-dom/client";
import { CanvasInteractionProvider } from "../../../web/canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../../web/canvas/ui/InfiniteCanvas";
import { boardTarget } from "../../../web/core/targetId";
import { useVelStore } from "../../../web/store/useVelStore";
import type { ToolId } from "../../../web/pen-tools/model/tools";
import { BOARD, frameClock, frames, moveToDrawn, NOT_DRAWN, paintedInView } from "./frames";

const TARGET = boardTarget("canvas-peer");
useVelStore.setState({
  strokesByTarget: { [TARGET]: BOARD.map((s) => ({ ...s, targetId: TARGET })) } as never,
});
// "?draw" writes with the gel pen; else the page pans.
const drawing = new URLSearchParams(location.search).has("draw");
const tool: ToolId = drawing ? "gel" : "pan";
createRoot(document.getElementById("root")!).render(
  <CanvasInteractionProvider>
    <InfiniteCanvas targetId={TARGET} tool={tool} />
  </CanvasInteractionProvider>,
);
await frames(10);
// The live stroke shows on these canvases until the pen lifts.
const drawn = drawing
  ? moveToDrawn((x, y) =>
      [
        ...document.querySelectorAll<HTMLCanvasElement>(".vel-live-canvas, .vel-active-canvas"),
      ].some((c) => {
        const r = c.getBoundingClientRect();
        const ratio = c.width / r.width;
        const px = Math.floor((x - r.left) * ratio);
        const py = Math.floor((y - r.top) * ratio);
        if (px < 0 || py < 0 || px >= c.width || py >= c.height) return false;
        return c.getContext("2d")!.getImageData(px, py, 1, 1).data[3]! > 0;
      }),
    )
  : null;
window.__bench = {
  ...frameClock,
  ready: true,
  lastMoveDrawn: () => drawn?.last() ?? Promise.resolve(NOT_DRAWN),
  shown: () => ({
    strokes: useVelStore.getState().strokesByTarget[TARGET]?.length ?? 0,
    // The stroke canvases are transparent where nothing is painted.
    ...paintedInView(
      [...document.querySelectorAll<HTMLCanvasElement>(".vel-static-canvas")],
      (rgba, at) => rgba[at + 3]! > 0,
    ),
  }),
};

// The 10k-stroke board in InfiniteCanvas, for the pan against the peer.
import { createRoot } from "react-dom/client";
import { CanvasInteractionProvider } from "../../../web/canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../../web/canvas/ui/InfiniteCanvas";
import { boardTarget } from "../../../web/core/targetId";
import { useVelStore } from "../../../web/store/useVelStore";
import { BOARD, frameClock, frames, paintedInView } from "./frames";

const TARGET = boardTarget("canvas-peer");
useVelStore.setState({
  strokesByTarget: { [TARGET]: BOARD.map((s) => ({ ...s, targetId: TARGET })) } as never,
});
createRoot(document.getElementById("root")!).render(
  <CanvasInteractionProvider>
    <InfiniteCanvas targetId={TARGET} tool="pan" />
  </CanvasInteractionProvider>,
);
await frames(10);
window.__bench = {
  ...frameClock,
  ready: true,
  shown: () => ({
    strokes: useVelStore.getState().strokesByTarget[TARGET]?.length ?? 0,
    // The stroke canvases are transparent where nothing is painted.
    ...paintedInView(
      [...document.querySelectorAll<HTMLCanvasElement>(".vel-static-canvas")],
      (rgba, at) => rgba[at + 3]! > 0,
    ),
  }),
};

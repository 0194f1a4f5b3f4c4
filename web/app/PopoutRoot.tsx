// What a pop-out window shares with the main shell: the canvas interaction
// layer with the app's keys, and the window's own services (the refresh loop
// that re-reads other windows' writes, wheel routing, the flush on hide).
import { useState, type ReactNode } from "react";
import { CanvasInteractionProvider } from "../canvas/ui/CanvasInteractionProvider";
import { installWheelRouter } from "../pen-tools/model/wheelRouting";
import { platformAdapter } from "../platform/adapter";
import { appCanvasKeyEnvironment } from "./canvasKeyEnvironment";
import { installDefaultFlushOnHide, startDefaultRefreshLoop } from "./shellServices";

function startPopoutWindowServices(): () => void {
  const removeWheelRouter = installWheelRouter(window);
  const stopRefresh = startDefaultRefreshLoop();
  const removeFlush = platformAdapter().platform === "desktop" ? installDefaultFlushOnHide() : null;
  return () => {
    stopRefresh();
    removeFlush?.();
    removeWheelRouter();
  };
}

export function PopoutRoot({
  children,
}: {
  children: (startWindowServices: () => () => void) => ReactNode;
}) {
  const [keyEnvironment] = useState(appCanvasKeyEnvironment);
  return (
    <CanvasInteractionProvider environment={keyEnvironment}>
      {children(startPopoutWindowServices)}
    </CanvasInteractionProvider>
  );
}

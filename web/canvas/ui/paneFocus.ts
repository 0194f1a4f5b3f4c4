// A canvas inside a workspace pane: the focused pane's canvas answers for its
// target, and a reveal asked of the target moves only the canvas it names.
import { useEffect } from "react";
import type { CameraController } from "../model/cameraController";
import type {
  CanvasCommands,
  CanvasInteraction,
  CanvasTargetContext,
} from "../model/interactionContext";
import type { CanvasCamera } from "./useCanvasCamera";

export function usePaneFocus(
  interaction: CanvasInteraction,
  targetId: string,
  paneId: string | undefined,
  focused: boolean | undefined,
): void {
  useEffect(() => {
    if (focused && paneId !== undefined) interaction.setActiveTarget(targetId, paneId);
  }, [interaction, targetId, paneId, focused]);
}

/** `sized` turns true once the view was measured: a canvas shown just now reveals then. */
export function useRevealFocus(
  ctx: CanvasTargetContext,
  camera: CanvasCamera,
  sized: boolean,
): void {
  const focus = ctx.searchFocus;
  const { reveal } = camera;
  const { clearSearchFocus } = ctx;
  useEffect(() => {
    if (focus && sized && reveal(focus.bbox, focus.nonce)) clearSearchFocus(focus.nonce);
    // The camera's functions are new each render; the request and the size are what matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus, sized]);
}

/** An infinite canvas zooms about the middle of its view (the top bar's zoom buttons). */
export function withZoomCommand(
  commands: CanvasCommands,
  controller: CameraController,
  finite: boolean,
): CanvasCommands {
  if (finite) return commands;
  return {
    ...commands,
    zoomBy: (factor) => {
      const camera = controller.camera;
      const middle = commands.center();
      const screen = { x: middle.x * camera.zoom + camera.x, y: middle.y * camera.zoom + camera.y };
      controller.zoomAt(screen, camera.zoom * factor);
    },
  };
}

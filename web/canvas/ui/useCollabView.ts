// A focused infinite canvas in its workspace's room: reports its viewport,
// follows the followed participant's, and pauses following on the user's own moves.
import { useEffect, useLayoutEffect, useRef } from "react";
import type { Camera } from "../../core/boardContent";
import { useCollabStore } from "../../collab/model/useCollabStore";
import type { CameraController } from "../model/cameraController";
import { sameCamera, type Size } from "../model/camera";
import { canvasInRoom, viewportOf } from "../model/collabSend";
import { followMinZoom, followReached, followStep, followedCamera } from "../model/collabFollow";
import { browserFrames, type AnimationFrames } from "../model/frameLoop";
import { sendToRoom } from "../model/roomSend";

export interface CollabViewInputs {
  readonly controller: CameraController;
  readonly camera: Camera;
  readonly size: Size;
  readonly targetId: string;
  readonly workspaceId: string | undefined;
  /** Focused, infinite and shown. */
  readonly enabled: boolean;
  readonly gestureRunning: () => boolean;
  /** Frames and the reduced-motion preference, injectable for tests. */
  readonly frames?: AnimationFrames;
  readonly reducedMotion?: () => boolean;
}

const prefersReducedMotion = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

const followingNow = () => {
  const room = useCollabStore.getState();
  return room.followingClientId !== null && !room.followPaused;
};

/** The user moved the camera: following another participant pauses. */
export function pauseFollowOnUserMove(): void {
  if (followingNow()) useCollabStore.getState().pauseFollow();
}

export function useCollabView(inputs: CollabViewInputs): void {
  const { controller, camera, size, targetId, workspaceId, enabled } = inputs;
  /** The camera following last set: its report is only remembered. */
  const applied = useRef<Camera | undefined>(undefined);
  const latest = useRef(inputs);
  useLayoutEffect(() => {
    latest.current = inputs;
  });

  // The own viewport: sent, or only remembered while following or applying a followed one.
  useEffect(() => {
    if (!enabled || !canvasInRoom(workspaceId)) return;
    const message = { activeTargetId: targetId, viewport: viewportOf(camera, size) };
    const remember = followingNow() || (applied.current && sameCamera(applied.current, camera));
    sendToRoom(remember === true ? "viewport-remember" : "viewport", message);
  }, [enabled, workspaceId, targetId, camera, size]);

  const followed = useCollabStore((s) => s.followedViewport);
  const followingId = useCollabStore((s) => s.followingClientId);
  const paused = useCollabStore((s) => s.followPaused);
  const width = size.width;
  const height = size.height;
  useEffect(() => {
    if (!enabled || !followed || !followingId || paused) return;
    if (followed.clientId !== followingId || followed.activeTargetId !== targetId) return;
    if (!canvasInRoom(workspaceId)) return;
    const wanted = followedCamera(followed.viewport, { width, height });
    if (!wanted) return;
    const frames = latest.current.frames ?? browserFrames;
    const reduced = latest.current.reducedMotion ?? prefersReducedMotion;
    let frame = 0;
    let last: number | undefined;
    const tick = (time: number) => {
      const room = useCollabStore.getState();
      if (room.followPaused || room.followingClientId !== followingId) return;
      if (latest.current.gestureRunning()) {
        last = time;
        frame = frames.request(tick);
        return;
      }
      const dt = last === undefined ? 16 : time - last;
      last = time;
      const before = controller.camera;
      controller.setCamera(followStep(before, wanted, dt, reduced()), false, followMinZoom(wanted));
      applied.current = controller.camera;
      // A clamped camera that cannot move further has arrived as far as it can.
      if (sameCamera(before, controller.camera)) return;
      if (!followReached(controller.camera, wanted)) frame = frames.request(tick);
    };
    frame = frames.request(tick);
    return () => frames.cancel(frame);
  }, [enabled, followed, followingId, paused, targetId, workspaceId, controller, width, height]);
}

// A canvas's part in the shared room of its workspace: the live stroke, the
// cursor and the laser go out only while that room is connected.
import { documentIdOfTarget, workspaceIdOfDocument } from "../../core/targetId";
import type { Point, Stroke } from "../../core/stroke";
import { useVelStore } from "../../store/useVelStore";
import { canvasInRoom, LiveStrokePublisher } from "../model/collabSend";
import type { LaserMessage } from "../model/laser";
import { sendToRoom } from "../model/roomSend";

/** The workspace a surface belongs to (itself for a workspace's own canvas). */
export function workspaceOfTarget(targetId: string): string {
  return workspaceIdOfDocument(useVelStore.getState().documents, documentIdOfTarget(targetId));
}

export class CanvasRoomPresence {
  private readonly live: LiveStrokePublisher;
  private cursorShown = false;

  constructor(
    private readonly targetId: () => string,
    now: () => number,
  ) {
    this.live = new LiveStrokePublisher({
      send: (message) => {
        if (this.inRoom()) sendToRoom("stroke-live", message);
      },
      now,
      defer: (run) => queueMicrotask(run),
    });
  }

  inRoom(): boolean {
    return canvasInRoom(workspaceOfTarget(this.targetId()));
  }

  drawing(stroke: Stroke | undefined): void {
    this.live.changed(stroke);
  }

  stored(stroke: Stroke): void {
    this.live.stored(stroke);
  }

  laser(message: LaserMessage): void {
    if (this.inRoom()) sendToRoom("laser", message);
  }

  /** An accepted pointer move at world point `at`. */
  cursor(at: Point, tool: string, active: boolean): void {
    if (!this.inRoom()) return;
    this.cursorShown = true;
    sendToRoom("cursor", { targetId: this.targetId(), x: at.x, y: at.y, tool, active });
  }

  /** The gesture ended: the cursor once more, inactive. */
  gestureEnded(at: Point | undefined, tool: string): void {
    if (!at || !this.cursorShown || !this.inRoom()) return;
    sendToRoom("cursor", { targetId: this.targetId(), x: at.x, y: at.y, tool, active: false });
  }
}

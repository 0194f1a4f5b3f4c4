// What a canvas sends to the shared room it takes part in: the stroke being
// drawn (as live samples), the cursor and the viewport. A canvas takes part
// only while the connected room is its own workspace's.
import type { Camera } from "../../core/boardContent";
import type { Stroke, StrokePoint } from "../../core/stroke";
import type { LivePoint, RoomViewport, StrokeLiveMessage } from "../../collab/model/liveMessages";
import { useCollabStore } from "../../collab/model/useCollabStore";
import type { Outgoing } from "./roomSend";
import type { Size } from "./camera";

/** Drawn shapes send their whole outline at most this often. */
export const SHAPE_LIVE_INTERVAL_MS = 33;

/** True while the connected room is the given workspace's. */
export function canvasInRoom(workspaceId: string | undefined): boolean {
  if (!workspaceId) return false;
  const room = useCollabStore.getState();
  return room.workspaceId === workspaceId && room.connectionStatus === "connected";
}

const livePoint = (p: StrokePoint): LivePoint => ({
  x: p.x,
  y: p.y,
  p: p.pressure,
  t: p.timestamp,
});

export interface LiveStrokeSeam {
  send(message: Outgoing<StrokeLiveMessage>): void;
  now(): number;
  /** Runs after the gesture's own finishing work (a stored stroke is known by then). */
  defer(run: () => void): void;
}

interface Live {
  readonly stroke: Stroke;
  readonly shape: boolean;
  sent: number;
  shapeSentAt: number;
}

/**
 * Turns the drawing surface's view of the stroke being drawn into live
 * messages: `start` at pen-down, `move` with what each move added, `end`
 * once stored, `cancel` when dropped.
 */
export class LiveStrokePublisher {
  private live: Live | undefined;
  private ending: Live | undefined;

  constructor(private readonly seam: LiveStrokeSeam) {}

  /** The stroke being drawn changed; none when the gesture ended. */
  changed(stroke: Stroke | undefined): void {
    if (!stroke) {
      const ending = this.live;
      this.live = undefined;
      if (!ending) return;
      this.ending = ending;
      this.seam.defer(() => {
        if (this.ending !== ending) return;
        this.ending = undefined;
        this.send(ending.stroke, "cancel", []);
      });
      return;
    }
    const live = this.live;
    if (!live || live.stroke.id !== stroke.id) {
      if (live) this.send(live.stroke, "cancel", []);
      this.start(stroke);
      return;
    }
    const replaced = stroke.points.length < live.sent || stroke.points[0] !== live.stroke.points[0];
    // A snap that replaced the points makes it a figure from here on: sent whole.
    const shape = live.shape || stroke.shape !== undefined || replaced;
    if (shape) {
      const next = { ...live, stroke, shape };
      this.live = next;
      const now = this.seam.now();
      if (now - next.shapeSentAt < SHAPE_LIVE_INTERVAL_MS) return;
      this.sendWhole(next, now);
      return;
    }
    this.live = { ...live, stroke };
    if (stroke.points.length === live.sent) return;
    const added = stroke.points.slice(live.sent).map(livePoint);
    this.live.sent = stroke.points.length;
    this.send(stroke, "move", added);
  }

  /** A stroke went into the store: the one being finished ends. */
  stored(stroke: Stroke): void {
    const ending = this.ending?.stroke.id === stroke.id ? this.ending : undefined;
    if (!ending) return;
    this.ending = undefined;
    // The stored outline may differ from the last one sent (a snapped or reshaped figure).
    const whole = ending.shape || stroke.points.length < ending.sent;
    const rest = whole ? [] : stroke.points.slice(ending.sent).map(livePoint);
    if (whole) this.send(stroke, "start", stroke.points.map(livePoint));
    this.send(stroke, "end", rest);
  }

  private start(stroke: Stroke): void {
    const shape = stroke.shape !== undefined;
    const now = this.seam.now();
    const live: Live = { stroke, shape, sent: stroke.points.length, shapeSentAt: now };
    this.live = live;
    this.send(stroke, "start", stroke.points.map(livePoint));
  }

  private sendWhole(live: Live, now: number): void {
    live.shapeSentAt = now;
    live.sent = live.stroke.points.length;
    this.send(live.stroke, "start", live.stroke.points.map(livePoint));
  }

  private send(stroke: Stroke, phase: StrokeLiveMessage["phase"], points: LivePoint[]): void {
    this.seam.send({
      strokeId: stroke.id,
      targetId: stroke.targetId,
      phase,
      tool: stroke.shape !== undefined ? "shape" : stroke.brush.kind,
      strokeColor: stroke.brush.color,
      size: stroke.brush.size,
      opacity: stroke.brush.opacity,
      points,
    });
  }
}

/** The viewport a canvas of size `size` reports for its camera. */
export function viewportOf(camera: Camera, size: Size): RoomViewport {
  const { x, y, zoom } = camera;
  if (!(size.width > 0 && size.height > 0)) return { x, y, zoom };
  return {
    x,
    y,
    zoom,
    centerX: (size.width / 2 - x) / zoom,
    centerY: (size.height / 2 - y) / zoom,
    visibleWidth: size.width / zoom,
    visibleHeight: size.height / zoom,
  };
}

// The laser pointer: a trail that fades by itself, never stored, published to
// the room every 33 ms and at the release.
import { newId } from "../../core/ids";
import { PointerEventCollector, type PenEvent } from "../../ink/penInput";
import { addLaserPoint, LASER_PUBLISH_MS, type LaserTrail } from "../model/laser";
import type { CanvasTool, EndEvent, Gesture, ToolContext, ToolEvent } from "./tool";
import { ToolStates, type StateTable } from "./toolStates";

type LaserState = "pointing" | "done";

interface LaserHandlers {
  move(g: LaserGesture, event: ToolEvent): void;
  end(g: LaserGesture, event: EndEvent | undefined): void;
}

const LASER_STATES: StateTable<LaserState, LaserHandlers> = {
  pointing: {
    next: ["done"],
    move: (g, event) => g.add(event),
    end: (g, event) => g.release(event),
  },
  done: { next: [] },
};

class LaserGesture implements Gesture {
  readonly kind = "laser";
  readonly drawing = undefined;
  readonly pointerId: number;
  readonly pointerType: string;
  private readonly states = new ToolStates("laser", LASER_STATES, "pointing");
  private readonly collector = new PointerEventCollector();
  private readonly trail: LaserTrail;
  /** Points already sent. */
  private sent = 0;
  private publishedAt = -Infinity;
  private lastEvent: ToolEvent;

  constructor(
    private readonly context: ToolContext,
    event: ToolEvent,
  ) {
    this.pointerId = event.pointerId;
    this.pointerType = event.pointerType;
    this.lastEvent = event;
    this.collector.collectPointerEvents(event, false);
    this.trail = { config: { ...context.laser.config() }, points: [] };
    this.addPoint(event, context.timers.now());
    this.publish();
  }

  move(event: ToolEvent): void {
    this.states.handler("move")(this, event);
  }

  frame(): void {}

  end(event: EndEvent | undefined): void {
    this.states.handler("end")(this, event);
  }

  private addPoint(event: PenEvent, time: number): void {
    const p = this.context.sample(event);
    if (addLaserPoint(this.context.laser.trails, this.trail, p, time)) this.context.laser.changed();
  }

  add(event: ToolEvent): void {
    const now = this.context.timers.now();
    const events = this.collector.collectPointerEvents(event, true);
    // Coalesced samples keep their spacing before the time of the last event.
    for (const e of events) this.addPoint(e, now - Math.max(0, event.timeStamp - e.timeStamp));
    if (events.length > 0) this.lastEvent = event;
    if (now - this.publishedAt >= LASER_PUBLISH_MS) this.publish();
  }

  release(event: EndEvent | undefined): void {
    this.states.to("done");
    if (event) this.addPoint(this.lastEventAt(event), this.context.timers.now());
    this.publish();
  }

  /** The release carries no position of its own here: the last move's stands for it. */
  private lastEventAt(event: EndEvent): ToolEvent {
    const release = event as Partial<ToolEvent>;
    return typeof release.clientX === "number" && typeof release.clientY === "number"
      ? (release as ToolEvent)
      : this.lastEvent;
  }

  private publish(): void {
    const points = this.trail.points;
    if (points.length <= this.sent) return;
    const from = Math.max(0, this.sent - 1);
    this.sent = points.length;
    this.publishedAt = this.context.timers.now();
    this.context.laser.send({
      trailId: newId(),
      targetId: this.context.targetId,
      strokeColor: this.trail.config.color,
      size: this.trail.config.size,
      points: points.slice(from).map((p) => ({ x: p.x, y: p.y, t: p.timestamp })),
    });
  }
}

export const laserTool: CanvasTool = {
  name: "laser",
  answers: ["laser"],
  keepsSelection: false,
  press: (event, _tool, context) => new LaserGesture(context, event),
};

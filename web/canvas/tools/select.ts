// The selection tools: a free lasso, a rectangle, and the lasso of a held
// side button. A small gesture is a tap; otherwise the region picks strokes,
// notes, objects and link anchors, and replaces the selection as one step.
import type { Point } from "../../core/stroke";
import { PointerEventCollector } from "../../ink/penInput";
import { tapSelection, TAP_TOLERANCE_PX } from "../model/selectionRegion";
import type { CanvasTool, EndEvent, Gesture, ToolContext, ToolEvent } from "./tool";
import { ToolStates, type StateTable } from "./toolStates";

type SelectState = "lassoing" | "done";

interface SelectHandlers {
  move(g: SelectGesture, event: ToolEvent): void;
  frame(g: SelectGesture): void;
  end(g: SelectGesture, event: EndEvent | undefined, cancelled: boolean): void;
}

const SELECT_STATES: StateTable<SelectState, SelectHandlers> = {
  lassoing: {
    next: ["done"],
    move: (g, event) => g.collect(event),
    frame: (g) => g.show(),
    end: (g, event, cancelled) => g.finish(event, cancelled),
  },
  done: { next: [], frame: () => {} },
};

const modified = (e: { shiftKey?: boolean; ctrlKey?: boolean; metaKey?: boolean } | undefined) =>
  Boolean(e?.shiftKey || e?.ctrlKey || e?.metaKey);

export class SelectGesture implements Gesture {
  readonly kind = "select";
  readonly drawing = undefined;
  readonly pointerId: number;
  readonly pointerType: string;
  private readonly states: ToolStates<SelectState, SelectHandlers>;
  private readonly collector = new PointerEventCollector();
  readonly points: Point[] = [];
  private readonly zoom: number;
  private readonly previous: readonly string[];

  constructor(
    private readonly context: ToolContext,
    event: ToolEvent,
    private readonly rect: boolean,
    sideButton: boolean,
  ) {
    this.pointerId = event.pointerId;
    this.pointerType = event.pointerType;
    this.states = new ToolStates(sideButton ? "lasso" : "select", SELECT_STATES, "lassoing");
    this.collector.collectPointerEvents(event, false);
    this.zoom = context.camera().zoom;
    this.previous = context.selection.ids();
    // The side button starts afresh; its undo entry still holds the selection from before.
    if (sideButton && this.previous.length > 0) context.selection.set([], { recordHistory: false });
    const p = context.sample(event);
    this.points.push({ x: p.x, y: p.y });
  }

  move(event: ToolEvent): void {
    this.states.handler("move")(this, event);
  }

  frame(): void {
    this.states.handler("frame")(this);
  }

  end(event: EndEvent | undefined, cancelled: boolean): void {
    this.states.handler("end")(this, event, cancelled);
  }

  collect(event: ToolEvent): void {
    const events = this.collector.collectPointerEvents(event, true);
    for (const e of events) {
      const p = this.context.sample(e);
      this.points.push({ x: p.x, y: p.y });
    }
    if (events.length > 0) this.context.requestFrame();
  }

  show(): void {
    this.context.selection.showLasso(this.points, this.rect);
  }

  /** The region: the lasso, or the rectangle's corners from the first to the last point. */
  region(): Point[] {
    if (!this.rect) return this.points;
    const a = this.points[0]!;
    const b = this.points[this.points.length - 1]!;
    return [a, { x: b.x, y: a.y }, b, { x: a.x, y: b.y }];
  }

  isTap(): boolean {
    const xs = this.points.map((p) => p.x);
    const ys = this.points.map((p) => p.y);
    const reach = TAP_TOLERANCE_PX / this.zoom;
    const first = this.points[0]!;
    const last = this.points[this.points.length - 1]!;
    return (
      Math.max(...xs) - Math.min(...xs) < reach &&
      Math.max(...ys) - Math.min(...ys) < reach &&
      Math.hypot(last.x - first.x, last.y - first.y) <= reach
    );
  }

  finish(event: EndEvent | undefined, cancelled: boolean): void {
    this.states.to("done");
    const selection = this.context.selection;
    selection.showLasso(undefined, this.rect);
    selection.releaseLock();
    if (cancelled || this.context.readOnly()) return;
    const current = selection.ids();
    const next = this.isTap()
      ? tapSelection(current, selection.at(this.points[0]!), modified(event))
      : selection.inRegion(this.region());
    selection.set(next, { previousIds: this.previous });
  }
}

function press(event: ToolEvent, context: ToolContext, rect: boolean, sideButton: boolean) {
  if (context.readOnly() || !context.selection.acquireLock(event.pointerId)) return undefined;
  return new SelectGesture(context, event, rect, sideButton);
}

export const selectTool: CanvasTool = {
  name: "select",
  answers: ["select-lasso", "select-rect"],
  keepsSelection: true,
  press: (event, tool, context) => press(event, context, tool === "select-rect", false),
};

/** The lasso of a held side button. */
export const lassoTool: CanvasTool = {
  name: "lasso",
  answers: ["lasso"],
  keepsSelection: true,
  press: (event, _tool, context) => press(event, context, false, true),
};

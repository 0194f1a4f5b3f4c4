// Dragging a focused selection by one of its handles, its interior or from
// outside its box: the preview follows the pointer and the release commits
// one transform; a still press with a modifier toggles the item under it.
import type { BBox, Point } from "../../core/stroke";
import { PRESS_MOVE_PX } from "../model/pointerGate";
import { dragPreview, type HandleId, type TransformPreview } from "../model/selectionFrame";
import { toggleSelection } from "../model/selectionRegion";
import type { EndEvent, Gesture, ToolContext, ToolEvent } from "./tool";
import { ToolStates, type StateTable } from "./toolStates";

/** Client pixels a press outside the box travels before it moves the selection. */
export const OUTSIDE_MOVE_PX = 6;

type TransformState = "pressed" | "dragging" | "done";

interface TransformHandlers {
  move(g: TransformGesture, event: ToolEvent): void;
  end(g: TransformGesture, event: EndEvent | undefined, cancelled: boolean): void;
}

const TRANSFORM_STATES: StateTable<TransformState, TransformHandlers> = {
  pressed: {
    next: ["dragging", "done"],
    move: (g, event) => g.follow(event),
    end: (g, event, cancelled) => g.finish(event, cancelled),
  },
  dragging: {
    next: ["done"],
    move: (g, event) => g.follow(event),
    end: (g, event, cancelled) => g.finish(event, cancelled),
  },
  done: { next: [] },
};

const modified = (e: EndEvent | undefined) => Boolean(e?.shiftKey || e?.ctrlKey || e?.metaKey);

export class TransformGesture implements Gesture {
  readonly kind = "transform";
  readonly drawing = undefined;
  readonly pointerId: number;
  readonly pointerType: string;
  private readonly states = new ToolStates("transform", TRANSFORM_STATES, "pressed");
  private readonly start: Point;
  private readonly client: Point;
  private farthest = 0;
  private shown: TransformPreview | undefined;

  constructor(
    private readonly context: ToolContext,
    event: ToolEvent,
    readonly handle: HandleId,
    private readonly box: BBox,
  ) {
    this.pointerId = event.pointerId;
    this.pointerType = event.pointerType;
    context.selection.flushWheel();
    const p = context.sample(event);
    this.start = { x: p.x, y: p.y };
    this.client = { x: event.clientX, y: event.clientY };
  }

  get preview(): TransformPreview | undefined {
    return this.shown;
  }

  move(event: ToolEvent): void {
    this.states.handler("move")(this, event);
  }

  frame(): void {}

  end(event: EndEvent | undefined, cancelled: boolean): void {
    this.states.handler("end")(this, event, cancelled);
  }

  follow(event: ToolEvent): void {
    const travelled = Math.hypot(event.clientX - this.client.x, event.clientY - this.client.y);
    this.farthest = Math.max(this.farthest, travelled);
    if (this.handle === "outside" && this.farthest < OUTSIDE_MOVE_PX) return;
    if (this.states.name === "pressed") this.states.to("dragging");
    const p = this.context.sample(event);
    let preview = dragPreview({
      handle: this.handle,
      box: this.box,
      start: this.start,
      at: { x: p.x, y: p.y },
      shift: event.shiftKey,
    });
    if (this.handle === "move" || this.handle === "outside") {
      const aligned = this.context.selection.alignMove(preview.matrix.e, preview.matrix.f);
      preview = { matrix: { ...preview.matrix, e: aligned.x, f: aligned.y } };
    }
    this.shown = preview;
    this.context.selection.preview(preview);
  }

  finish(event: EndEvent | undefined, cancelled: boolean): void {
    const dragged = this.states.name === "dragging";
    this.states.to("done");
    const selection = this.context.selection;
    const preview = this.shown;
    this.shown = undefined;
    selection.preview(undefined);
    if (cancelled || this.context.readOnly()) return;
    const still = this.farthest < PRESS_MOVE_PX;
    const body = this.handle === "move" || this.handle === "outside";
    if (body && still && modified(event)) {
      const hit = selection.at(this.start);
      if (hit !== undefined) selection.set(toggleSelection(selection.ids(), hit, true));
      return;
    }
    if (dragged && preview) {
      selection.commit(preview.matrix, preview.scale !== undefined && preview.scale !== 1);
      return;
    }
    if (this.handle === "outside") selection.set([]);
  }
}

export function startTransform(
  event: ToolEvent,
  handle: HandleId,
  box: BBox,
  context: ToolContext,
): TransformGesture {
  return new TransformGesture(context, event, handle, box);
}

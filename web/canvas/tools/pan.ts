// The pan tool (and a middle-button or Space press with any tool): the drag
// moves the camera. The camera moves as the pointer moves, so the object
// worlds and the canvases follow it together; painting waits for the frame.
import type { CanvasTool, EndEvent, Gesture, ToolContext, ToolEvent } from "./tool";
import { ToolStates, type StateTable } from "./toolStates";

type PanState = "panning" | "done";

interface PanHandlers {
  move(g: PanGesture, event: ToolEvent): void;
  frame(g: PanGesture): void;
  end(g: PanGesture): void;
}

const PAN_STATES: StateTable<PanState, PanHandlers> = {
  panning: {
    next: ["done"],
    move: (g, event) => g.context.panTo({ x: event.clientX, y: event.clientY }),
    frame: () => {},
    end: (g) => g.finish(),
  },
  done: { next: [] },
};

class PanGesture implements Gesture {
  readonly kind = "pan";
  readonly drawing = undefined;
  readonly pointerId: number;
  readonly pointerType: string;
  private readonly states = new ToolStates("pan", PAN_STATES, "panning");

  constructor(
    readonly context: ToolContext,
    event: ToolEvent,
  ) {
    this.pointerId = event.pointerId;
    this.pointerType = event.pointerType;
    context.beginPan({ x: event.clientX, y: event.clientY });
  }

  move(event: ToolEvent): void {
    this.states.handler("move")(this, event);
  }

  frame(): void {
    this.states.handler("frame")(this);
  }

  end(_event: EndEvent | undefined, _cancelled: boolean): void {
    this.states.handler("end")(this);
  }

  finish(): void {
    this.states.to("done");
    this.context.endPan();
  }
}

export const panTool: CanvasTool = {
  name: "pan",
  answers: ["pan"],
  keepsSelection: false,
  // A read-only view still pans.
  press: (event, _tool, context) => new PanGesture(context, event),
};

// The eraser, as a tool and as a held stylus action: the path of the pen is
// fed to the store's live erase session each frame; the release stores the
// gesture as one edit, a cancel shows every stroke whole again.
import type { BrushPreset, EraserMode } from "../../core/brushPreset";
import type { Point } from "../../core/stroke";
import { PointerEventCollector } from "../../ink/penInput";
import type { CanvasTool, EndEvent, Gesture, ToolContext, ToolEvent } from "./tool";
import { ToolStates, type StateTable } from "./toolStates";

type EraseState = "erasing" | "done";

interface EraseHandlers {
  move(g: EraseGesture, event: ToolEvent): void;
  frame(g: EraseGesture): void;
  end(g: EraseGesture, cancelled: boolean): void;
}

const ERASE_STATES: StateTable<EraseState, EraseHandlers> = {
  erasing: {
    next: ["done"],
    move: (g, event) => g.collect(event),
    frame: (g) => g.flush(),
    end: (g, cancelled) => g.finish(cancelled),
  },
  done: { next: [], frame: () => {} },
};

/** The eraser's brush: the active preset when it is one, else the eraser slot's. */
export function eraserBrush(context: ToolContext): BrushPreset {
  const active = context.brush();
  if (active.kind === "eraser") return active;
  return context.brushSlot("eraser") ?? { ...active, kind: "eraser" };
}

class EraseGesture implements Gesture {
  readonly kind = "erase";
  readonly drawing = undefined;
  readonly pointerId: number;
  readonly pointerType: string;
  private readonly states = new ToolStates("erase", ERASE_STATES, "erasing");
  private readonly collector = new PointerEventCollector();
  private last: Point;
  private pending: Point[] = [];
  private readonly radius: number;
  private readonly mode: EraserMode;

  constructor(
    private readonly context: ToolContext,
    event: ToolEvent,
  ) {
    this.pointerId = event.pointerId;
    this.pointerType = event.pointerType;
    this.collector.collectPointerEvents(event, false);
    const brush = eraserBrush(context);
    this.radius = brush.size / 2;
    this.mode = brush.eraserMode ?? "partial";
    const at = context.sample(event);
    this.last = { x: at.x, y: at.y };
    context.erase.begin();
    context.erase.apply([this.last], this.radius, this.mode);
  }

  move(event: ToolEvent): void {
    this.states.handler("move")(this, event);
  }

  frame(): void {
    this.states.handler("frame")(this);
  }

  end(_event: EndEvent | undefined, cancelled: boolean): void {
    this.states.handler("end")(this, cancelled);
  }

  collect(event: ToolEvent): void {
    for (const e of this.collector.collectPointerEvents(event, true)) {
      const p = this.context.sample(e);
      this.pending.push({ x: p.x, y: p.y });
    }
    if (this.pending.length > 0) this.context.requestFrame();
  }

  flush(): void {
    if (this.pending.length === 0) return;
    const path = [this.last, ...this.pending];
    this.last = this.pending[this.pending.length - 1]!;
    this.pending = [];
    this.context.erase.apply(path, this.radius, this.mode);
  }

  finish(cancelled: boolean): void {
    this.states.to("done");
    if (cancelled || this.context.readOnly()) {
      this.context.erase.cancel();
      return;
    }
    this.flush();
    this.context.erase.commit();
  }
}

export const eraseTool: CanvasTool = {
  name: "erase",
  answers: ["eraser"],
  keepsSelection: false,
  press: (event, _tool, context) =>
    context.readOnly() ? undefined : new EraseGesture(context, event),
};

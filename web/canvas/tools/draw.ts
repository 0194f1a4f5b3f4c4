// The draw tool: a pen brush builds a stroke from its samples (hold-to-snap,
// ruler snap and magnetic guides on the way), the shape tool rebuilds one
// figure from the drag. Moves only collect; the animation frame derives the
// snaps and the prediction and shows the stroke; the release commits it with
// the store's `addStroke`.
import { DRAWING_BRUSH_KINDS, type BrushPreset } from "../../core/brushPreset";
import { brushLayerId } from "../../core/layers";
import type { Point, Stroke, StrokePoint } from "../../core/stroke";
import { HoldToSnapTimer } from "../../ink/holdToSnap";
import {
  PointerEventCollector,
  appendSample,
  predictStrokeTail,
  type PenEvent,
} from "../../ink/penInput";
import type { RulerGuide } from "../../ink/rulerSnap";
import type { ShapeGuide } from "../../ink/shapeSnapping";
import type { ShapeConfig } from "../../pen-tools/model/presets";
import type { GuideLine } from "../model/activeCanvas";
import {
  applyRulerSnap,
  dragSnap,
  finishedStrokeBox,
  MIN_SHAPE_DRAG_PX,
  newDrawStroke,
  newShapeStroke,
  reshapeStroke,
  snapHeldStroke,
  usesRuler,
  type Snap,
} from "./drawGesture";
import type { CanvasTool, EndEvent, Gesture, ToolContext, ToolEvent } from "./tool";
import { ToolStates, type StateTable } from "./toolStates";

export const SNAP_NAMES: Readonly<Record<string, string>> = {
  line: "直线",
  arrow: "箭头",
  circle: "圆",
  ellipse: "椭圆",
  rectangle: "矩形",
  square: "正方形",
  triangle: "三角形",
};

/** Shape guides lie on no paper line; a straightened line that does is already on a pixel centre. */
const asLine = (guide: { start: Point; end: Point }): GuideLine => ({
  start: guide.start,
  end: guide.end,
  paperAligned: false,
});

/** The parts of a move the frame still needs once the event is gone. */
function heldMove(event: PenEvent): PenEvent {
  const predicted = event.getPredictedEvents?.() ?? [];
  return {
    type: event.type,
    pointerId: event.pointerId,
    pointerType: event.pointerType,
    clientX: event.clientX,
    clientY: event.clientY,
    pressure: event.pressure,
    tiltX: event.tiltX,
    tiltY: event.tiltY,
    timeStamp: event.timeStamp,
    getPredictedEvents: () => predicted,
  };
}

// ---- pen brushes ----------------------------------------------------------------

type BrushState = "pressing" | "drawing" | "snapped" | "committing" | "done";

interface BrushHandlers {
  /** Accepted events of one move. */
  move(g: BrushGesture, events: readonly PenEvent[], event: ToolEvent): void;
  frame(g: BrushGesture): void;
  /** The pen rested long enough to snap. */
  hold(g: BrushGesture): void;
  end(g: BrushGesture, cancelled: boolean): void;
}

const BRUSH_STATES: StateTable<BrushState, BrushHandlers> = {
  pressing: {
    next: ["drawing", "committing", "done"],
    move: (g, events, event) => g.append(events, event),
    frame: (g) => g.publish(),
    hold: () => {},
    end: (g, cancelled) => g.finish(cancelled),
  },
  drawing: {
    next: ["snapped", "committing", "done"],
    move: (g, events, event) => g.append(events, event),
    frame: (g) => g.publish(),
    hold: (g) => g.snapNow(),
    end: (g, cancelled) => g.finish(cancelled),
  },
  // Moves drag the fitted figure instead of adding samples.
  snapped: {
    next: ["committing", "done"],
    move: (g) => g.markChanged(),
    frame: (g) => g.publishDrag(),
    hold: () => {},
    end: (g, cancelled) => g.finish(cancelled),
  },
  committing: { next: ["done"] },
  done: { next: [] },
};

class BrushGesture implements Gesture {
  readonly kind = "draw";
  readonly pointerId: number;
  readonly pointerType: string;
  private readonly states = new ToolStates("draw.brush", BRUSH_STATES, "pressing");
  private readonly collector = new PointerEventCollector();
  private readonly timer: HoldToSnapTimer;
  /** The stroke's own samples: appended in place, one push per sample. */
  private readonly points: StrokePoint[];
  private stroke: Stroke;
  private snap: Snap | undefined;
  private holdPoint: Point | undefined;
  private shift: boolean;
  /** The last accepted event, applied once more at the release. */
  private lastEvent: PenEvent;
  /** The last move that added samples, for the prediction. */
  private predictFrom: PenEvent | undefined;
  private changed = true;
  private readonly release: () => void;

  constructor(
    private readonly context: ToolContext,
    event: ToolEvent,
    stroke: Stroke,
    private readonly layerId: string,
  ) {
    this.pointerType = event.pointerType;
    this.pointerId = event.pointerId;
    this.collector.collectPointerEvents(event, false);
    this.lastEvent = event;
    this.shift = event.shiftKey;
    this.points = [...stroke.points];
    this.stroke = { ...stroke, points: this.points };
    this.timer = new HoldToSnapTimer(
      { ...context.holdToSnap() },
      {
        current: () =>
          this.states.name === "drawing" || this.states.name === "pressing"
            ? { strokeId: this.stroke.id, points: this.points, snapped: false }
            : null,
        zoom: () => this.context.camera().zoom,
        fire: () => this.states.handler("hold")(this),
      },
      context.timers,
    );
    this.release = context.penDown();
    context.setWriting(true);
    context.writingLock.enter(event.clientX, event.clientY);
    this.timer.arm(stroke.id, stroke.brush.kind, this.points[0]!);
    context.strokeStarted?.(this.stroke);
    context.requestFrame();
  }

  get drawing(): Stroke | undefined {
    return this.states.name === "done" ? undefined : this.stroke;
  }

  move(event: ToolEvent): void {
    const handle = this.states.handler("move");
    const events = this.collector.collectPointerEvents(event, true);
    if (events.length === 0) return;
    this.lastEvent = events[events.length - 1]!;
    if (this.context.readOnly()) return;
    this.context.writingLock.frame(event.timeStamp, event.clientX, event.clientY);
    this.shift = event.shiftKey;
    handle(this, events, event);
  }

  frame(): void {
    this.states.handler("frame")(this);
  }

  end(_event: EndEvent | undefined, cancelled: boolean): void {
    this.states.handler("end")(this, cancelled);
  }

  // ---- what the states do

  append(events: readonly PenEvent[], event: ToolEvent): void {
    const sample = (e: PenEvent) => this.context.sample(e);
    let added = false;
    for (const e of events) added = appendSample(this.points, e, sample(e)) || added;
    if (!added) return;
    this.predictFrom = heldMove(event);
    this.timer.moved(this.stroke.id, this.stroke.brush.kind, this.points[this.points.length - 1]!);
    if (this.states.name === "pressing") this.states.to("drawing");
    this.markChanged();
  }

  markChanged(): void {
    this.changed = true;
    this.context.requestFrame();
  }

  /** Shows the stroke with its ruler snap and predicted tail. */
  publish(): void {
    if (!this.changed) return;
    this.changed = false;
    // A new record per frame over the same samples: caches keyed by the record stay true.
    this.stroke = { ...this.stroke };
    const guide = this.rulerSnap();
    if (guide) this.context.showGuide(guide.label, this.points[this.points.length - 1]!, guide);
    const predictFrom = this.predictFrom;
    this.predictFrom = undefined;
    const predicted = predictFrom
      ? predictStrokeTail(this.points, {
          event: predictFrom,
          zoom: this.context.camera().zoom,
          project: (e) => this.context.sample(e),
          gesture: "draw",
          rulerActive: this.stroke.rulerSnap !== undefined,
          snapped: false,
        })
      : [];
    this.context.drawingChanged(this.stroke, predicted);
  }

  /** Applies the ruler snap of smoothing-1 brushes; the guide to show, if any. */
  private rulerSnap(): RulerGuide | undefined {
    if (!usesRuler(this.stroke)) return undefined;
    const snapped = applyRulerSnap(this.stroke, this.context.magnetic(), this.shift);
    this.stroke = snapped.stroke;
    return snapped.guide;
  }

  snapNow(): void {
    const snap = snapHeldStroke(this.stroke, this.context.magnetic(), false);
    if (!snap) return;
    const last = this.points[this.points.length - 1]!;
    this.snap = snap;
    this.holdPoint = last;
    this.stroke = snap.stroke;
    // Samples not shown yet are part of the fitted figure.
    this.changed = false;
    this.states.to("snapped");
    const kind = snap.fitted.kind;
    if (snap.guide) this.context.showGuide(snap.guide.label, last, asLine(snap.guide));
    else this.context.showGuide(`已规整 ${SNAP_NAMES[kind] ?? kind} · 拖动微调`, last);
    this.context.drawingChanged(this.stroke, []);
  }

  publishDrag(): void {
    if (!this.changed) return;
    this.changed = false;
    const pen = this.context.sample(this.lastEvent);
    const guide = this.drag(pen);
    if (guide) this.context.showGuide(guide.label, pen, asLine(guide));
    this.context.drawingChanged(this.stroke, []);
  }

  /** The fitted figure follows the pen's travel from the hold point. */
  private drag(pen: Point): ShapeGuide | undefined {
    const magnetic = this.context.magnetic();
    const dragged = dragSnap(this.stroke, this.snap!, this.holdPoint!, pen, magnetic, this.shift);
    this.stroke = dragged.stroke;
    return dragged.guide;
  }

  finish(cancelled: boolean): void {
    const snapped = this.states.name === "snapped";
    this.states.to(cancelled ? "done" : "committing");
    const context = this.context;
    this.timer.cancel();
    this.release();
    const disabled = context.readOnly();
    context.writingLock.exit();
    if (!cancelled && !disabled) {
      if (snapped) this.drag(context.sample(this.lastEvent));
      else this.rulerSnap();
    }
    context.hideGuide();
    context.drawingChanged(undefined, []);
    context.setWriting(false);
    if (cancelled) return;
    try {
      if (!disabled) this.commit();
    } finally {
      this.states.to("done");
    }
  }

  private commit(): void {
    const box = finishedStrokeBox(this.stroke, this.context.page());
    commitStroke(this.context, { ...this.stroke, bbox: box }, this.layerId);
  }
}

// ---- the shape tool ---------------------------------------------------------------

type ShapeState = "pressing" | "dragging" | "committing" | "done";

interface ShapeHandlers {
  move(g: ShapeGesture): void;
  frame(g: ShapeGesture): void;
  end(g: ShapeGesture, shift: boolean, cancelled: boolean): void;
}

const SHAPE_STATES: StateTable<ShapeState, ShapeHandlers> = {
  pressing: {
    next: ["dragging", "committing", "done"],
    move: (g) => g.dragged(),
    frame: () => {},
    end: (g, shift, cancelled) => g.finish(shift, cancelled),
  },
  dragging: {
    next: ["committing", "done"],
    move: (g) => g.dragged(),
    frame: (g) => g.publish(),
    end: (g, shift, cancelled) => g.finish(shift, cancelled),
  },
  committing: { next: ["done"] },
  done: { next: [] },
};

class ShapeGesture implements Gesture {
  readonly kind = "shape";
  readonly pointerId: number;
  readonly pointerType: string;
  private readonly states = new ToolStates("draw.shape", SHAPE_STATES, "pressing");
  private readonly collector = new PointerEventCollector();
  private readonly config: ShapeConfig;
  private readonly start: Point;
  private readonly startClient: Point;
  private distance = 0;
  private lastEvent: PenEvent;
  private shift = false;
  private changed = false;
  private readonly release: () => void;

  constructor(
    private readonly context: ToolContext,
    event: ToolEvent,
    private stroke: Stroke,
    private readonly layerId: string,
    config: ShapeConfig,
    first: Point,
  ) {
    this.pointerId = event.pointerId;
    this.pointerType = event.pointerType;
    this.collector.collectPointerEvents(event, false);
    this.lastEvent = event;
    this.config = { ...config };
    this.start = first;
    this.startClient = { x: event.clientX, y: event.clientY };
    this.release = context.penDown();
    context.setWriting(true);
  }

  get drawing(): Stroke | undefined {
    return this.states.name === "done" ? undefined : this.stroke;
  }

  move(event: ToolEvent): void {
    const handle = this.states.handler("move");
    const events = this.collector.collectPointerEvents(event, false);
    if (events.length === 0) return;
    this.lastEvent = events[events.length - 1]!;
    this.shift = event.shiftKey;
    handle(this);
  }

  frame(): void {
    this.states.handler("frame")(this);
  }

  end(event: EndEvent | undefined, cancelled: boolean): void {
    this.states.handler("end")(this, event?.shiftKey ?? false, cancelled);
  }

  dragged(): void {
    if (this.states.name === "pressing") this.states.to("dragging");
    this.changed = true;
    this.context.requestFrame();
  }

  publish(): void {
    if (!this.changed) return;
    this.changed = false;
    const point = this.context.sample(this.lastEvent);
    const guide = this.reshape(point, this.shift);
    // The guide applies once the drag reaches 3 screen pixels.
    if (guide && this.distance >= MIN_SHAPE_DRAG_PX) {
      this.context.showGuide(guide.label, point, asLine(guide));
    }
    this.context.drawingChanged(this.stroke, []);
  }

  /** Rebuilds the figure for the pen at `point`; the guide it found, if any. */
  private reshape(point: Point, shift: boolean): ShapeGuide | undefined {
    const e = this.lastEvent;
    this.distance = Math.hypot(e.clientX - this.startClient.x, e.clientY - this.startClient.y);
    const magnetic = this.context.magnetic();
    const built = reshapeStroke(this.stroke, this.config, this.start, point, shift, magnetic);
    this.stroke = built.stroke;
    return built.guide;
  }

  finish(shift: boolean, cancelled: boolean): void {
    this.states.to(cancelled ? "done" : "committing");
    const context = this.context;
    this.release();
    const disabled = context.readOnly();
    if (!cancelled && !disabled) this.reshape(context.sample(this.lastEvent), shift);
    context.hideGuide();
    context.drawingChanged(undefined, []);
    context.setWriting(false);
    if (cancelled) return;
    try {
      if (!disabled && this.distance >= MIN_SHAPE_DRAG_PX) this.commit();
    } finally {
      this.states.to("done");
    }
  }

  private commit(): void {
    commitStroke(this.context, { ...this.stroke }, this.layerId);
  }
}

// ---- the tool -----------------------------------------------------------------------

/** Hands a finished stroke to the store; the edit session and the painter learn of it once taken. */
function commitStroke(context: ToolContext, stroke: Stroke, layerId: string): void {
  if (!context.addStroke(stroke, layerId)) return;
  context.strokeRecorded(stroke.id);
  context.added(stroke);
  context.penStrokeCommitted(stroke);
}

const DRAWING: ReadonlySet<string> = new Set(DRAWING_BRUSH_KINDS);

/** The active brush when its kind is the tool, else that kind's slot, else the active one recast. */
function brushFor(tool: string, context: ToolContext): BrushPreset {
  const active = context.brush();
  if (active.kind === tool) return active;
  return context.brushSlot(tool) ?? { ...active, kind: tool as BrushPreset["kind"] };
}

export const drawTool: CanvasTool = {
  name: "draw",
  answers: [...DRAWING_BRUSH_KINDS, "shape"],
  keepsSelection: false,
  press(event, tool, context) {
    if (context.readOnly()) return undefined;
    const first = context.sample(event);
    if (tool === "shape") {
      const layerId = context.creationLayer("tool:shape");
      if (!layerId) return undefined;
      const config = context.shapeConfig();
      const stroke = newShapeStroke(
        context.newId(),
        context.targetId,
        layerId,
        config,
        first,
        context.author(),
        context.now(),
      );
      return new ShapeGesture(context, event, stroke, layerId, config, first);
    }
    if (!DRAWING.has(tool)) return undefined;
    const brush = brushFor(tool, context);
    const layerId = context.creationLayer(brushLayerId(brush.kind));
    if (!layerId) return undefined;
    const stroke = newDrawStroke({
      id: context.newId(),
      targetId: context.targetId,
      layerId,
      brush,
      first,
      pointerType: event.pointerType,
      author: context.author(),
      stylusPressureGamma: context.pressureGamma(),
      now: context.now(),
    });
    return new BrushGesture(context, event, stroke, layerId);
  },
};

// The gesture of one canvas from press to release: pan, draw and shape, fed
// by the pointer gate's routing and ending in the store's `addStroke`; a
// press with the note tool makes a note instead.
import { DRAWING_BRUSH_KINDS, type BrushPreset } from "../../core/brushPreset";
import type { ShapeConfig } from "../../pen-tools/model/presets";
import type { ToolId } from "../../pen-tools/model/tools";
import { HoldToSnapTimer, type HoldToSnapSettings, type TimerSeam } from "../../ink/holdToSnap";
import {
  PointerEventCollector,
  appendSample,
  predictStrokeTail,
  sampleFromEvent,
  type PenEvent,
} from "../../ink/penInput";
import type { MagneticOptions } from "../../ink/rulerSnap";
import type { BBox, Point, Stroke, StrokePoint } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import type { GuideLine } from "../model/activeCanvas";
import type { Camera } from "../../core/boardContent";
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
  type StrokeAuthor,
} from "../tools/drawGesture";
import { brushLayerId } from "../../core/layers";
import type { GateEvent } from "../model/pointerGate";

export interface GestureHost {
  readonly targetId: TargetId;
  camera(): Camera;
  origin(): { left: number; top: number };
  tool(): ToolId;
  brush(): BrushPreset;
  brushSlot(kind: string): BrushPreset | undefined;
  shapeConfig(): ShapeConfig;
  pressureGamma(): number | undefined;
  /** Snapping to guides and paper lines, or off. */
  magnetic(): MagneticOptions;
  readOnly(): boolean;
  /** The page of a finite surface. */
  page(): BBox | undefined;
  author(): StrokeAuthor;
  /** The layer new content of the given layer key goes to, or nothing (the reason is shown). */
  creationLayer(layerKey: string): string | undefined;
  addStroke(stroke: Stroke, layerId: string): boolean;
  newId(): string;
  now(): number;
  /** Holds remote pulls off while the pen is down; returns the release. */
  penDown(): () => void;
  strokeRecorded(id: string): void;
  setWriting(writing: boolean): void;
  /** Keeps background work off while the pen writes (client points). */
  writingLock: {
    enter(x: number, y: number): void;
    frame(time: number, x: number, y: number): void;
    exit(): void;
  };
  /** Clears a non-empty selection of the target without an undo entry. */
  clearSelection(): void;
  /** The note tool pressed at a world point. */
  makeNote(at: Point): void;
  focus(): void;
  beginPan(client: Point): void;
  panTo(client: Point): void;
  endPan(): void;
  /** The stroke being drawn changed; undefined once the gesture ends. */
  drawingChanged(stroke: Stroke | undefined, predicted: readonly StrokePoint[]): void;
  /** A finished stroke was accepted by the store. */
  added(stroke: Stroke): void;
  /** Shows a magnetic guide (or, without a line, only its pill) beside world point `at`. */
  showGuide(label: string, at: Point, line?: GuideLine): void;
  hideGuide(): void;
}

type Gesture =
  | { kind: "pan"; pointerId: number }
  | {
      kind: "draw";
      pointerId: number;
      stroke: Stroke;
      layerId: string;
      snap?: Snap;
      hold?: Point;
      shift: boolean;
      release: () => void;
    }
  | {
      kind: "shape";
      pointerId: number;
      stroke: Stroke;
      layerId: string;
      config: ShapeConfig;
      start: Point;
      startClient: Point;
      distance: number;
      release: () => void;
    };

const DRAWING: ReadonlySet<string> = new Set(DRAWING_BRUSH_KINDS);
/** Tools that keep the selection when they press. */
const KEEPS_SELECTION: ReadonlySet<string> = new Set([
  "note",
  "lasso",
  "select-lasso",
  "select-rect",
]);

export const SNAP_NAMES: Readonly<Record<string, string>> = {
  line: "直线",
  arrow: "箭头",
  circle: "圆",
  ellipse: "椭圆",
  rectangle: "矩形",
  square: "正方形",
  triangle: "三角形",
};

type DrawGesture = Extract<Gesture, { kind: "draw" }>;

/** Shape guides lie on no paper line; a straightened line that does is already on a pixel centre. */
const asLine = (guide: { start: Point; end: Point }): GuideLine => ({
  start: guide.start,
  end: guide.end,
  paperAligned: false,
});

export class CanvasGestures {
  private gesture: Gesture | undefined;
  private readonly collector = new PointerEventCollector();
  private readonly hold: HoldToSnapTimer;
  private lastEvent: PenEvent | undefined;

  constructor(
    private readonly host: GestureHost,
    holdSettings: () => HoldToSnapSettings,
    timers?: TimerSeam,
  ) {
    const settings = {
      get holdToSnapEnabled() {
        return holdSettings().holdToSnapEnabled;
      },
      get holdToSnapDelayMs() {
        return holdSettings().holdToSnapDelayMs;
      },
    };
    this.hold = new HoldToSnapTimer(
      settings,
      {
        current: () => {
          const g = this.gesture;
          return g?.kind === "draw"
            ? { strokeId: g.stroke.id, points: g.stroke.points, snapped: g.snap !== undefined }
            : null;
        },
        zoom: () => this.host.camera().zoom,
        fire: () => this.snapNow(),
      },
      timers,
    );
  }

  get pointerId(): number | undefined {
    return this.gesture?.pointerId;
  }

  get kind(): Gesture["kind"] | undefined {
    return this.gesture?.kind;
  }

  get drawing(): Stroke | undefined {
    const g = this.gesture;
    return g && g.kind !== "pan" ? g.stroke : undefined;
  }

  private sample(event: PenEvent): StrokePoint {
    return sampleFromEvent(event, this.host.origin(), this.host.camera());
  }

  /** Starts the gesture the tool (or the press) asks for; false when none starts. */
  start(event: GateEvent & PenEvent, pan: boolean, action?: string): boolean {
    if (this.gesture) return false;
    const host = this.host;
    host.focus();
    const tool = action ?? (host.readOnly() ? "pan" : host.tool());
    if (!KEEPS_SELECTION.has(tool)) host.clearSelection();
    if (pan || tool === "pan") {
      this.gesture = { kind: "pan", pointerId: event.pointerId };
      host.beginPan({ x: event.clientX, y: event.clientY });
      return true;
    }
    if (host.readOnly()) return false;
    if (tool === "note") {
      const at = this.sample(event);
      host.makeNote({ x: at.x, y: at.y });
      return false;
    }
    this.collector.forget();
    this.collector.collectPointerEvents(event, false);
    this.lastEvent = event;
    const first = this.sample(event);
    if (tool === "shape") {
      const layerId = host.creationLayer("tool:shape");
      if (!layerId) return false;
      const now = host.now();
      const stroke = newShapeStroke(
        host.newId(),
        host.targetId,
        layerId,
        host.shapeConfig(),
        first,
        host.author(),
        now,
      );
      this.gesture = {
        kind: "shape",
        pointerId: event.pointerId,
        stroke,
        layerId,
        config: { ...host.shapeConfig() },
        start: first,
        startClient: { x: event.clientX, y: event.clientY },
        distance: 0,
        release: host.penDown(),
      };
      host.setWriting(true);
      return true;
    }
    if (!DRAWING.has(tool)) return false;
    const brush = this.brushFor(tool);
    const layerId = host.creationLayer(brushLayerId(brush.kind));
    if (!layerId) return false;
    const stroke = newDrawStroke({
      id: host.newId(),
      targetId: host.targetId,
      layerId,
      brush,
      first,
      pointerType: event.pointerType,
      author: host.author(),
      stylusPressureGamma: host.pressureGamma(),
      now: host.now(),
    });
    this.gesture = {
      kind: "draw",
      pointerId: event.pointerId,
      stroke,
      layerId,
      shift: event.shiftKey,
      release: host.penDown(),
    };
    host.setWriting(true);
    host.writingLock.enter(event.clientX, event.clientY);
    this.hold.arm(stroke.id, brush.kind, first);
    host.drawingChanged(stroke, []);
    return true;
  }

  private brushFor(tool: string): BrushPreset {
    const active = this.host.brush();
    if (active.kind === tool) return active;
    return this.host.brushSlot(tool) ?? { ...active, kind: tool as BrushPreset["kind"] };
  }

  move(event: GateEvent & PenEvent): void {
    const g = this.gesture;
    if (!g || g.pointerId !== event.pointerId) return;
    if (g.kind === "pan") {
      this.host.panTo({ x: event.clientX, y: event.clientY });
      return;
    }
    const events = this.collector.collectPointerEvents(event, g.kind === "draw");
    if (events.length === 0) return;
    this.lastEvent = events[events.length - 1];
    if (g.kind === "shape") {
      this.reshape(g, this.lastEvent!, event.shiftKey);
      return;
    }
    if (this.host.readOnly()) return;
    this.host.writingLock.frame(event.timeStamp, event.clientX, event.clientY);
    g.shift = event.shiftKey;
    if (g.snap && g.hold) {
      this.dragSnapped(g, this.lastEvent!);
      return;
    }
    const points = [...g.stroke.points];
    let added = false;
    for (const e of events) added = appendSample(points, e, this.sample(e)) || added;
    if (!added) return;
    g.stroke = { ...g.stroke, points };
    this.rulerSnap(g);
    const zoom = this.host.camera().zoom;
    const predicted = predictStrokeTail(points, {
      event,
      zoom,
      project: (e) => this.sample(e),
      gesture: "draw",
      rulerActive: g.stroke.rulerSnap !== undefined,
      snapped: false,
    });
    this.hold.moved(g.stroke.id, g.stroke.brush.kind, points[points.length - 1]!);
    this.host.drawingChanged(g.stroke, predicted);
  }

  private rulerSnap(g: DrawGesture): void {
    if (!usesRuler(g.stroke)) return;
    const snapped = applyRulerSnap(g.stroke, this.host.magnetic(), g.shift);
    g.stroke = snapped.stroke;
    const guide = snapped.guide;
    if (guide)
      this.host.showGuide(guide.label, g.stroke.points[g.stroke.points.length - 1]!, guide);
  }

  private dragSnapped(g: DrawGesture, e: PenEvent): void {
    const pen = this.sample(e);
    const dragged = dragSnap(g.stroke, g.snap!, g.hold!, pen, this.host.magnetic(), g.shift);
    g.stroke = dragged.stroke;
    if (dragged.guide) this.host.showGuide(dragged.guide.label, pen, asLine(dragged.guide));
    this.host.drawingChanged(g.stroke, []);
  }

  private reshape(g: Extract<Gesture, { kind: "shape" }>, e: PenEvent, shift: boolean): void {
    g.distance = Math.hypot(e.clientX - g.startClient.x, e.clientY - g.startClient.y);
    const point = this.sample(e);
    const built = reshapeStroke(g.stroke, g.config, g.start, point, shift, this.host.magnetic());
    g.stroke = built.stroke;
    if (built.guide && g.distance >= MIN_SHAPE_DRAG_PX) {
      this.host.showGuide(built.guide.label, point, asLine(built.guide));
    }
    this.host.drawingChanged(g.stroke, []);
  }

  private snapNow(): void {
    const g = this.gesture;
    if (g?.kind !== "draw") return;
    const snap = snapHeldStroke(g.stroke, this.host.magnetic(), false);
    if (!snap) return;
    const last = g.stroke.points[g.stroke.points.length - 1]!;
    g.snap = snap;
    g.hold = last;
    g.stroke = snap.stroke;
    this.host.drawingChanged(g.stroke, []);
    const kind = snap.fitted.kind;
    if (snap.guide) this.host.showGuide(snap.guide.label, last, asLine(snap.guide));
    else this.host.showGuide(`已规整 ${SNAP_NAMES[kind] ?? kind} · 拖动微调`, last);
  }

  /** Ends the gesture; `cancelled` drops what it built. */
  end(event: { pointerId: number; shiftKey?: boolean } | undefined, cancelled: boolean): void {
    const g = this.gesture;
    if (!g || (event && event.pointerId !== g.pointerId)) return;
    this.gesture = undefined;
    this.hold.cancel();
    if (g.kind === "pan") {
      this.host.endPan();
      return;
    }
    g.release();
    const disabled = this.host.readOnly();
    if (g.kind === "draw") this.host.writingLock.exit();
    if (!cancelled && !disabled && this.lastEvent) {
      if (g.kind === "shape") this.reshape(g, this.lastEvent, event?.shiftKey ?? false);
      else if (g.snap && g.hold) this.dragSnapped(g, this.lastEvent);
      else this.rulerSnap(g);
    }
    this.host.hideGuide();
    this.host.drawingChanged(undefined, []);
    this.host.setWriting(false);
    this.collector.forget();
    if (cancelled || disabled) return;
    if (g.kind === "shape" && g.distance < MIN_SHAPE_DRAG_PX) return;
    const box = g.kind === "draw" ? finishedStrokeBox(g.stroke, this.host.page()) : g.stroke.bbox;
    const stroke = { ...g.stroke, bbox: box };
    if (!this.host.addStroke(stroke, g.layerId)) return;
    this.host.strokeRecorded(stroke.id);
    this.host.added(stroke);
  }

  dispose(): void {
    this.end(undefined, true);
  }
}

// The gesture of one canvas from press to release: pan, draw and shape, fed
// by the pointer gate's routing and ending in the store's `addStroke`.
import { DRAWING_BRUSH_KINDS, type BrushPreset } from "../pen-tools/brushPreset";
import type { ShapeConfig } from "../pen-tools/presets";
import type { ToolId } from "../pen-tools/tools";
import { HoldToSnapTimer, type HoldToSnapSettings, type TimerSeam } from "../strokes/holdToSnap";
import {
  PointerEventCollector,
  appendSample,
  predictStrokeTail,
  sampleFromEvent,
  type PenEvent,
} from "../strokes/penInput";
import type { MagneticOptions } from "../strokes/rulerSnap";
import type { BBox, Point, Stroke, StrokePoint } from "../strokes/types";
import type { TargetId } from "../db/targetId";
import type { Camera } from "./boardContent";
import {
  dragSnap,
  finishedStrokeBox,
  MIN_SHAPE_DRAG_PX,
  newDrawStroke,
  newShapeStroke,
  reshapeStroke,
  snapHeldStroke,
  type Snap,
  type StrokeAuthor,
} from "./drawGesture";
import { brushLayerId } from "./layers";
import type { GateEvent } from "./pointerGate";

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
  focus(): void;
  beginPan(client: Point): void;
  panTo(client: Point): void;
  endPan(): void;
  /** The stroke being drawn changed; undefined once the gesture ends. */
  drawingChanged(stroke: Stroke | undefined, predicted: readonly StrokePoint[]): void;
  /** A finished stroke was accepted by the store. */
  added(stroke: Stroke): void;
  snapped(label: string, at: Point): void;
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

export const SNAP_NAMES: Readonly<Record<string, string>> = {
  line: "直线",
  arrow: "箭头",
  circle: "圆",
  ellipse: "椭圆",
  rectangle: "矩形",
  square: "正方形",
  triangle: "三角形",
};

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
    if (pan || tool === "pan") {
      this.gesture = { kind: "pan", pointerId: event.pointerId };
      host.beginPan({ x: event.clientX, y: event.clientY });
      return true;
    }
    if (host.readOnly()) return false;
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
      release: host.penDown(),
    };
    host.setWriting(true);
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
    if (g.snap && g.hold) {
      g.stroke = dragSnap(g.stroke, g.snap, g.hold, this.sample(this.lastEvent!));
      this.host.drawingChanged(g.stroke, []);
      return;
    }
    const points = [...g.stroke.points];
    let added = false;
    for (const e of events) added = appendSample(points, e, this.sample(e)) || added;
    if (!added) return;
    g.stroke = { ...g.stroke, points };
    const zoom = this.host.camera().zoom;
    const predicted = predictStrokeTail(points, {
      event,
      zoom,
      project: (e) => this.sample(e),
      gesture: "draw",
      rulerActive: false,
      snapped: false,
    });
    this.hold.moved(g.stroke.id, g.stroke.brush.kind, points[points.length - 1]!);
    this.host.drawingChanged(g.stroke, predicted);
  }

  private reshape(g: Extract<Gesture, { kind: "shape" }>, e: PenEvent, shift: boolean): void {
    g.distance = Math.hypot(e.clientX - g.startClient.x, e.clientY - g.startClient.y);
    g.stroke = reshapeStroke(
      g.stroke,
      g.config,
      g.start,
      this.sample(e),
      shift,
      this.host.magnetic(),
    ).stroke;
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
    this.host.snapped(snap.guide?.label ?? `已规整 ${SNAP_NAMES[kind] ?? kind} · 拖动微调`, last);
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
    if (g.kind === "shape" && !cancelled && this.lastEvent) {
      this.reshape(g, this.lastEvent, event?.shiftKey ?? false);
    }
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

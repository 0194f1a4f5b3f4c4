// What a canvas tool is to the editor, and what the editor lends a tool. A
// tool answers a press with a gesture (or none); the gesture collects the
// moves of its pointer, applies them on the animation frame and commits or
// drops its work when it ends. Tools never touch the DOM, the store or the
// clock directly: everything goes through the `ToolContext`.
import type { BrushPreset } from "../../core/brushPreset";
import type { Camera } from "../../core/boardContent";
import type { BBox, Point, Stroke, StrokePoint } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import type { HoldToSnapSettings, TimerSeam } from "../../ink/holdToSnap";
import type { PenEvent } from "../../ink/penInput";
import type { MagneticOptions } from "../../ink/rulerSnap";
import type { LaserConfig, ShapeConfig } from "../../pen-tools/model/presets";
import type { EraserMode } from "../../core/brushPreset";
import type { Transform } from "../../core/transform";
import type { LaserMessage, LaserTrail } from "../model/laser";
import type { TransformPreview } from "../model/selectionFrame";
import type { GuideLine } from "../model/activeCanvas";
import type { GateEvent } from "../model/pointerGate";
import type { StrokeAuthor } from "./drawGesture";

export type ToolEvent = GateEvent & PenEvent;

/** The event that ends a gesture; none when the editor drops it. */
export interface EndEvent {
  readonly pointerId: number;
  readonly shiftKey?: boolean;
  readonly ctrlKey?: boolean;
  readonly metaKey?: boolean;
  readonly clientX?: number;
  readonly clientY?: number;
}

export interface ToolContext {
  readonly targetId: TargetId;

  // ---- the view
  camera(): Camera;
  /** The world sample of a pointer event. */
  sample(event: PenEvent): StrokePoint;
  readOnly(): boolean;
  /** The page of a finite surface. */
  page(): BBox | undefined;
  /** Snapping to guides and paper lines, or off. */
  magnetic(): MagneticOptions;

  // ---- the pen
  brush(): BrushPreset;
  brushSlot(kind: string): BrushPreset | undefined;
  shapeConfig(): ShapeConfig;
  pressureGamma(): number | undefined;
  holdToSnap(): HoldToSnapSettings;
  /** Timers on the clock of the samples' time stamps. */
  readonly timers: TimerSeam;

  // ---- the document
  author(): StrokeAuthor;
  /** The layer new content of the given layer key goes to, or nothing (the store names why). */
  creationLayer(layerKey: string): string | undefined;
  addStroke(stroke: Stroke, layerId: string): boolean;
  /** A note at a world point, opened for editing. */
  makeNote(at: Point): void;
  newId(): string;
  /** The time records are stamped with. */
  now(): number;

  // ---- writing
  /** Holds remote pulls off while the pen is down; returns the release. */
  penDown(): () => void;
  strokeRecorded(id: string): void;
  setWriting(writing: boolean): void;
  /** Keeps background work off while the pen writes (client points). */
  readonly writingLock: {
    enter(x: number, y: number): void;
    frame(time: number, x: number, y: number): void;
    exit(): void;
  };

  // ---- the camera, dragged by a pan
  beginPan(client: Point): void;
  panTo(client: Point): void;
  endPan(): void;

  // ---- what is painted
  /** The stroke being drawn changed; undefined once the gesture ends. */
  drawingChanged(stroke: Stroke | undefined, predicted: readonly StrokePoint[]): void;
  /** A finished stroke was accepted by the store. */
  added(stroke: Stroke): void;
  /** A stroke ended by a normal pen-up was accepted: it may complete an equals sign. */
  penStrokeCommitted(stroke: Stroke): void;
  /** Shows a magnetic guide (or, without a line, only its pill) beside world point `at`. */
  showGuide(label: string, at: Point, line?: GuideLine): void;
  hideGuide(): void;
  /** Asks for the next animation frame, where the gesture applies what it collected. */
  requestFrame(): void;
  /** A stroke began at pen-down (the room sees it from its first point). */
  strokeStarted?(stroke: Stroke): void;

  // ---- erasing (the store's live erase session of this surface)
  readonly erase: {
    begin(): void;
    apply(path: readonly Point[], radius: number, mode: EraserMode): void;
    commit(): void;
    cancel(): void;
  };

  // ---- the laser
  readonly laser: {
    config(): LaserConfig;
    /** The view's live trails, painted until they fade. */
    readonly trails: LaserTrail[];
    /** The trails changed: paint them. */
    changed(): void;
    /** Sends a trail's new points to the room. */
    send(message: LaserMessage): void;
  };

  // ---- the selection of this surface
  readonly selection: SelectionSeam;
}

export interface SelectionSeam {
  /** Takes the canvas pointer lock, so that no other canvas answers this pointer. */
  acquireLock(pointerId: number): boolean;
  releaseLock(): void;
  ids(): readonly string[];
  set(
    ids: readonly string[],
    options?: { recordHistory?: boolean; previousIds?: readonly string[] },
  ): void;
  /** The ids (anchors included) a lasso or rectangle selects. */
  inRegion(region: readonly Point[]): string[];
  /** The id a tap hits, or nothing. */
  at(point: Point): string | undefined;
  /** The lasso (or rectangle) drawn on the active canvas; nothing hides it. */
  showLasso(points: readonly Point[] | undefined, rect: boolean): void;
  /** The box of the focused selection, or nothing. */
  box(): BBox | undefined;
  /** Commits the pending wheel transform, if any. */
  flushWheel(): void;
  /** The preview of a running transform; nothing clears it. */
  preview(preview: TransformPreview | undefined): void;
  /** Moves a page-frame selection onto the edges of other objects. */
  alignMove(dx: number, dy: number): { x: number; y: number };
  /** Stores the transform as one undo step. */
  commit(t: Transform, scaled: boolean): void;
}

export interface Gesture {
  /** The gesture's kind, e.g. "draw", "shape", "pan". */
  readonly kind: string;
  readonly pointerId: number;
  readonly pointerType: string;
  /** The stroke it shows under the pen, if any. */
  readonly drawing: Stroke | undefined;
  /** Input: takes one event of the gesture pointer; paints nothing, writes nothing. */
  move(event: ToolEvent): void;
  /** The animation frame: applies what the moves collected. */
  frame(): void;
  /** Release (or cancel): applies the last input once more, then commits or drops. */
  end(event: EndEvent | undefined, cancelled: boolean): void;
}

export interface CanvasTool {
  /** Its name in the registry and in the paths of its errors. */
  readonly name: string;
  /** The tool ids and held stylus actions it answers. */
  readonly answers: readonly string[];
  /** Keeps the selection when it presses. */
  readonly keepsSelection: boolean;
  /** A press let through by the pointer gate: the gesture it starts, or none. */
  press(event: ToolEvent, tool: string, context: ToolContext): Gesture | undefined;
}

/** A registered tool whose presses start no gesture yet. */
export function idleTool(
  name: string,
  answers: readonly string[],
  keepsSelection: boolean,
): CanvasTool {
  return { name, answers, keepsSelection, press: () => undefined };
}

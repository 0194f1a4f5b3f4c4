// A scripted pen over one canvas tool: `pen.down(x, y).move(x, y).frame().up()`
// drives the tool through a context that records what the tool asked for, on
// a manual clock whose time is also the events' time stamps.
import { ManualClock } from "../../../core/clock";
import type { Point, Stroke, StrokePoint } from "../../../core/stroke";
import type { TargetId } from "../../../core/targetId";
import type { HoldToSnapSettings, TimerSeam } from "../../../ink/holdToSnap";
import { sampleFromEvent } from "../../../ink/penInput";
import type { MagneticOptions } from "../../../ink/rulerSnap";
import { DEFAULT_SHAPE_CONFIG } from "../../../pen-tools/model/presets";
import { brush } from "../../../render/testdata/syntheticBoard";
import type { BrushPreset } from "../../../core/brushPreset";
import type { CanvasTool, Gesture, ToolContext, ToolEvent } from "../tool";
import type { BBox } from "../../../core/stroke";
import type { Transform } from "../../../core/transform";
import type { LaserMessage, LaserTrail } from "../../model/laser";
import type { TransformPreview } from "../../model/selectionFrame";

export interface ScriptOptions {
  readonly brush?: BrushPreset;
  readonly magnetic?: MagneticOptions;
  readonly holdToSnap?: HoldToSnapSettings;
  /** The layer the store gives; `null` for none (every fitting layer locked). */
  readonly layer?: string | null;
  readonly accepts?: boolean;
  readonly selection?: ScriptedSelection;
}

export interface ToolRecord {
  /** Writing lock, pen token, writing flag and pan calls in order. */
  readonly log: string[];
  readonly added: Stroke[];
  readonly guides: { label: string; at: Point }[];
  readonly notes: Point[];
  /** Every stroke the tool showed, with its predicted tail. */
  readonly drawn: { stroke: Stroke | undefined; predicted: readonly StrokePoint[] }[];
  /** Frames the tool asked for since the last one ran. */
  frameRequests: number;
  readOnly: boolean;
  /** Erase-session calls: "begin", "apply r mode x,y x,y …", "commit", "cancel". */
  readonly erase: string[];
  readonly laserTrails: LaserTrail[];
  readonly laserSent: LaserMessage[];
  /** The selection the scripted surface holds, and what was set with which options. */
  selection: string[];
  readonly selections: { ids: readonly string[]; options?: object }[];
  readonly regions: Point[][];
  readonly previews: (TransformPreview | undefined)[];
  readonly commits: { t: Transform; scaled: boolean }[];
  lassoShown: boolean;
}

export interface ScriptedSelection {
  /** What a region selects. */
  readonly inRegion?: (region: readonly Point[]) => string[];
  /** What a tap hits. */
  readonly at?: (p: Point) => string | undefined;
  readonly box?: BBox;
}

export function scriptedContext(
  options: ScriptOptions = {},
  clock = new ManualClock(),
): { context: ToolContext; record: ToolRecord } {
  const record: ToolRecord = {
    log: [],
    added: [],
    guides: [],
    notes: [],
    drawn: [],
    frameRequests: 0,
    readOnly: false,
    erase: [],
    laserTrails: [],
    laserSent: [],
    selection: [],
    selections: [],
    regions: [],
    previews: [],
    commits: [],
    lassoShown: false,
  };
  const sel = options.selection ?? {};
  const timers: TimerSeam = {
    set: (run, ms) => clock.setTimeout(run, ms),
    clear: (handle) => clock.clearTimeout(handle),
    now: () => clock.now(),
  };
  const camera = { x: 0, y: 0, zoom: 1 };
  let id = 0;
  const context: ToolContext = {
    targetId: "board:g" as TargetId,
    camera: () => camera,
    sample: (event) => sampleFromEvent(event, { left: 0, top: 0 }, camera),
    readOnly: () => record.readOnly,
    page: () => undefined,
    magnetic: () => options.magnetic ?? { enabled: true },
    brush: () => options.brush ?? brush("gel", { smoothing: 0.3 }),
    brushSlot: () => undefined,
    shapeConfig: () => DEFAULT_SHAPE_CONFIG,
    pressureGamma: () => undefined,
    holdToSnap: () => options.holdToSnap ?? { holdToSnapEnabled: false, holdToSnapDelayMs: 400 },
    timers,
    author: () => ({}),
    creationLayer: (key) => (options.layer === null ? undefined : (options.layer ?? key)),
    addStroke: (stroke) => {
      if (options.accepts === false) return false;
      record.added.push(stroke);
      return true;
    },
    makeNote: (at) => record.notes.push(at),
    newId: () => `s${++id}`,
    now: () => 1000,
    penDown: () => {
      record.log.push("pen down");
      return () => record.log.push("pen up");
    },
    strokeRecorded: (stroke) => record.log.push(`recorded ${stroke}`),
    penStrokeCommitted: () => {},
    setWriting: (writing) => record.log.push(`writing ${writing}`),
    writingLock: {
      enter: (x, y) => record.log.push(`enter ${x},${y}`),
      frame: (t, x, y) => record.log.push(`frame ${t} ${x},${y}`),
      exit: () => record.log.push("exit"),
    },
    beginPan: (at) => record.log.push(`pan from ${at.x},${at.y}`),
    panTo: (at) => record.log.push(`pan to ${at.x},${at.y}`),
    endPan: () => record.log.push("pan end"),
    drawingChanged: (stroke, predicted) => record.drawn.push({ stroke, predicted }),
    added: () => {},
    showGuide: (label, at) => record.guides.push({ label, at }),
    hideGuide: () => {},
    requestFrame: () => record.frameRequests++,
    erase: {
      begin: () => record.erase.push("begin"),
      apply: (path, radius, mode) =>
        record.erase.push(`apply ${radius} ${mode} ${path.map((p) => `${p.x},${p.y}`).join(" ")}`),
      commit: () => record.erase.push("commit"),
      cancel: () => record.erase.push("cancel"),
    },
    laser: {
      config: () => ({ color: "#FF2E4C", size: 6 }),
      trails: record.laserTrails,
      changed: () => {},
      send: (message) => record.laserSent.push(message),
    },
    selection: {
      acquireLock: () => true,
      releaseLock: () => {},
      ids: () => record.selection,
      set: (ids, options) => {
        record.selection = [...ids];
        record.selections.push(options ? { ids, options } : { ids });
      },
      inRegion: (region) => {
        record.regions.push([...region]);
        return sel.inRegion?.(region) ?? [];
      },
      at: (p) => sel.at?.(p),
      showLasso: (points) => {
        record.lassoShown = points !== undefined;
      },
      box: () => sel.box,
      flushWheel: () => {},
      preview: (preview) => record.previews.push(preview),
      alignMove: (dx, dy) => ({ x: dx, y: dy }),
      commit: (t, scaled) => record.commits.push({ t, scaled }),
    },
  };
  return { context, record };
}

export function penEvent(
  type: string,
  x: number,
  y: number,
  timeStamp: number,
  shiftKey = false,
): ToolEvent {
  return {
    type,
    pointerId: 1,
    pointerType: "pen",
    clientX: x,
    clientY: y,
    pressure: 0.5,
    tiltX: 0,
    tiltY: 0,
    timeStamp,
    buttons: 1,
    button: 0,
    target: null,
    shiftKey,
    ctrlKey: false,
    metaKey: false,
    preventDefault: () => {},
    stopPropagation: () => {},
  };
}

/** One pen on one tool; each move lands 8 ms after the last unless the clock was moved. */
export class ScriptedPen {
  gesture: Gesture | undefined;
  readonly record: ToolRecord;
  readonly context: ToolContext;
  private shift = false;

  constructor(
    private readonly tool: CanvasTool,
    private readonly toolId: string,
    options: ScriptOptions = {},
    readonly clock = new ManualClock(),
  ) {
    const scripted = scriptedContext(options, clock);
    this.record = scripted.record;
    this.context = scripted.context;
  }

  down(x: number, y: number): this {
    this.gesture = this.tool.press(
      penEvent("pointerdown", x, y, this.clock.now()),
      this.toolId,
      this.context,
    );
    return this;
  }

  holdShift(shift = true): this {
    this.shift = shift;
    return this;
  }

  move(x: number, y: number): this {
    this.clock.advance(8);
    this.gesture!.move(penEvent("pointermove", x, y, this.clock.now(), this.shift));
    return this;
  }

  moveThrough(points: readonly [number, number][]): this {
    for (const [x, y] of points) this.move(x, y);
    return this;
  }

  /** The animation frame the tool asked for. */
  frame(): this {
    this.record.frameRequests = 0;
    this.gesture!.frame();
    return this;
  }

  wait(ms: number): this {
    this.clock.advance(ms);
    return this;
  }

  up(): this {
    this.gesture!.end({ pointerId: 1, shiftKey: this.shift }, false);
    return this;
  }

  cancel(): this {
    this.gesture!.end(undefined, true);
    return this;
  }

  /** The last stroke the store took. */
  get stored(): Stroke | undefined {
    return this.record.added[this.record.added.length - 1];
  }
}

import { describe, expect, it } from "vitest";
import type { TargetId } from "../../core/targetId";
import type { ToolId } from "../../pen-tools/model/tools";
import { DEFAULT_SHAPE_CONFIG } from "../../pen-tools/model/presets";
import type { TimerSeam } from "../../ink/holdToSnap";
import { MAGNETIC_OFF, type MagneticOptions } from "../../ink/rulerSnap";
import { brush } from "../../render/testdata/syntheticBoard";
import type { Point, Stroke } from "../../core/stroke";
import { CanvasGestures, type GestureHost } from "./canvasGestures";
import type { GateEvent } from "../model/pointerGate";
import type { PenEvent } from "../../ink/penInput";

type Event = GateEvent & PenEvent;

const event = (type: string, x: number, y: number, t: number, shiftKey = false): Event => ({
  type,
  pointerId: 1,
  pointerType: "pen",
  clientX: x,
  clientY: y,
  pressure: 0.5,
  tiltX: 0,
  tiltY: 0,
  timeStamp: t,
  buttons: 1,
  button: 0,
  target: null,
  shiftKey,
  ctrlKey: false,
  metaKey: false,
  preventDefault: () => {},
  stopPropagation: () => {},
});

const idleTimers: TimerSeam = { set: () => 0, clear: () => {}, now: () => 0 };

interface Scripted {
  readonly gestures: CanvasGestures;
  readonly log: string[];
  readonly added: Stroke[];
  readonly guides: { label: string; at: Point }[];
  readonly notes: Point[];
}

function scripted(
  options: { tool?: ToolId; smoothing?: number; magnetic?: MagneticOptions } = {},
): Scripted {
  const log: string[] = [];
  const added: Stroke[] = [];
  const guides: { label: string; at: Point }[] = [];
  const notes: Point[] = [];
  let id = 0;
  const host: GestureHost = {
    targetId: "board:g" as TargetId,
    camera: () => ({ x: 0, y: 0, zoom: 1 }),
    origin: () => ({ left: 0, top: 0 }),
    tool: () => options.tool ?? "gel",
    brush: () => brush("gel", { smoothing: options.smoothing ?? 0.3 }),
    brushSlot: () => undefined,
    shapeConfig: () => DEFAULT_SHAPE_CONFIG,
    pressureGamma: () => undefined,
    magnetic: () => options.magnetic ?? { enabled: true },
    readOnly: () => false,
    page: () => undefined,
    author: () => ({}),
    creationLayer: (key) => key,
    addStroke: (stroke) => (added.push(stroke), true),
    newId: () => `s${++id}`,
    now: () => 1000,
    penDown: () => () => {},
    strokeRecorded: () => {},
    setWriting: () => {},
    writingLock: {
      enter: (x, y) => log.push(`enter ${x},${y}`),
      frame: (t, x, y) => log.push(`frame ${t} ${x},${y}`),
      exit: () => log.push("exit"),
    },
    clearSelection: () => log.push("clear selection"),
    makeNote: (at) => notes.push(at),
    focus: () => {},
    beginPan: () => {},
    panTo: () => {},
    endPan: () => {},
    drawingChanged: () => {},
    added: () => {},
    showGuide: (label, at) => guides.push({ label, at }),
    hideGuide: () => {},
  };
  const gestures = new CanvasGestures(
    host,
    () => ({ holdToSnapEnabled: false, holdToSnapDelayMs: 400 }),
    idleTimers,
  );
  return { gestures, log, added, guides, notes };
}

/** Pen down at the first point, moves through the rest, up at the last. */
function draw(s: Scripted, points: readonly [number, number][], shift = false): Stroke {
  const [x0, y0] = points[0]!;
  expect(s.gestures.start(event("pointerdown", x0, y0, 0), false)).toBe(true);
  points
    .slice(1)
    .forEach(([x, y], i) => s.gestures.move(event("pointermove", x, y, 16 * (i + 1), shift)));
  const [xn, yn] = points[points.length - 1]!;
  s.gestures.end(event("pointerup", xn, yn, 16 * points.length), false);
  return s.added[s.added.length - 1]!;
}

const line = (dx: number, dy: number): [number, number][] =>
  Array.from({ length: 11 }, (_, i) => [100 + (dx * i) / 10, 100 + (dy * i) / 10]);

describe("ruler snap while drawing", () => {
  it.each([
    { name: "3° off horizontal", points: line(200, 10), shift: false, snapped: true },
    { name: "exactly horizontal", points: line(200, 0), shift: false, snapped: false },
    { name: "20° without Shift", points: line(200, 73), shift: false, snapped: false },
    { name: "20° with Shift", points: line(200, 73), shift: true, snapped: true },
  ])("a smoothing-1 stroke $name carries rulerSnap only when an end moved", (c) => {
    const s = scripted({ smoothing: 1 });
    const stroke = draw(s, c.points, c.shift);
    if (!c.snapped) {
      expect(stroke.rulerSnap).toBeUndefined();
      return;
    }
    expect(stroke.rulerSnap?.start).toEqual({ x: 100, y: 100 });
    expect(stroke.rulerSnap?.end.y).toBe(100);
    const length = Math.hypot(c.points[10]![0] - 100, c.points[10]![1] - 100);
    expect(stroke.rulerSnap?.end.x).toBeCloseTo(100 + length, 9);
  });

  it("shows the guide at the pen while the snap applies", () => {
    const s = scripted({ smoothing: 1 });
    draw(s, line(200, 10));
    expect(s.guides.length).toBeGreaterThan(0);
    expect(s.guides.at(-1)).toEqual({ label: "0° 水平", at: expect.objectContaining({ x: 300 }) });
  });

  it("leaves strokes of smoother-than-ruler brushes and disabled snapping alone", () => {
    expect(draw(scripted({ smoothing: 0.9 }), line(200, 10)).rulerSnap).toBeUndefined();
    expect(draw(scripted({ smoothing: 1, magnetic: MAGNETIC_OFF }), line(200, 10)).rulerSnap).toBe(
      undefined,
    );
  });
});

describe("pressing", () => {
  it("holds the writing lock from the press to the release, one frame per move", () => {
    const s = scripted();
    draw(s, [
      [10, 10],
      [20, 12],
    ]);
    expect(s.log).toEqual(["clear selection", "enter 10,10", "frame 16 20,12", "exit"]);
  });

  it("leaves the writing lock when the gesture is dropped", () => {
    const s = scripted();
    s.gestures.start(event("pointerdown", 10, 10, 0), false);
    s.gestures.dispose();
    expect(s.log.at(-1)).toBe("exit");
  });

  it.each([
    { tool: "gel", clears: true },
    { tool: "pan", clears: true },
    { tool: "note", clears: false },
    { tool: "select-rect", clears: false },
  ] as const)("the $tool tool clears the selection: $clears", ({ tool, clears }) => {
    const s = scripted({ tool });
    s.gestures.start(event("pointerdown", 10, 10, 0), false);
    expect(s.log.includes("clear selection")).toBe(clears);
  });

  it("makes a note at the press's world point with the note tool and starts no gesture", () => {
    const s = scripted({ tool: "note" });
    expect(s.gestures.start(event("pointerdown", 40, 70, 0), false)).toBe(false);
    expect(s.notes).toEqual([{ x: 40, y: 70 }]);
    expect(s.gestures.kind).toBeUndefined();
  });
});

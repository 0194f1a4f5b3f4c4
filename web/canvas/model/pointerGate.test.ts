// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_STYLUS_SETTINGS, type StylusSettings } from "../../pen-tools/model/stylusButtons";
import { registerWheelCommit } from "../../pen-tools/model/wheelCommit";
import type { ToolId } from "../../pen-tools/model/tools";
import { CanvasPointerLock, PenTouchArbiter } from "./penTouch";
import { CanvasPointerGate, type CanvasPointerState, type GateEvent } from "./pointerGate";

interface FakeCanvas extends CanvasPointerState {
  gesture: number | undefined;
  byTouch: boolean;
  currentTool: ToolId;
  readonlyView: boolean;
  stylus: StylusSettings;
  tape: string | undefined;
  cancelled: number;
}

function canvasState(element: Element): FakeCanvas {
  const state: FakeCanvas = {
    element,
    gesture: undefined,
    byTouch: false,
    currentTool: "gel",
    readonlyView: false,
    stylus: { ...DEFAULT_STYLUS_SETTINGS, palmRejection: false },
    tape: undefined,
    cancelled: 0,
    gesturePointerId: () => state.gesture,
    gestureStartedByTouch: () => state.byTouch,
    readOnly: () => state.readonlyView,
    tool: () => state.currentTool,
    selectionFocused: () => false,
    spaceHeld: () => false,
    transformRunning: () => false,
    cropRunning: () => false,
    accepts: () => true,
    maskTapeAt: () => state.tape,
    settings: () => state.stylus,
    cancelTouchGesture: () => void state.cancelled++,
  };
  return state;
}

/** A pointer event as the canvas element receives it. */
function event(
  pointerType: string,
  init: Partial<GateEvent> & { type?: string } = {},
): GateEvent & { prevented: boolean; stopped: boolean } {
  const e = {
    type: "pointerdown",
    pointerType,
    pointerId: pointerType === "pen" ? 1 : pointerType === "touch" ? 10 : 2,
    clientX: 50,
    clientY: 50,
    timeStamp: 0,
    button: 0,
    buttons: pointerType === "pen" ? 1 : 0,
    pressure: pointerType === "pen" ? 0.4 : 0.5,
    target: null as EventTarget | null,
    shiftKey: false,
    ctrlKey: false,
    metaKey: false,
    prevented: false,
    stopped: false,
    preventDefault: () => void (e.prevented = true),
    stopPropagation: () => void (e.stopped = true),
    ...init,
  };
  return e;
}

describe("CanvasPointerGate", () => {
  let element: HTMLElement;
  let canvas: FakeCanvas;
  let palm: PenTouchArbiter;
  let lock: CanvasPointerLock;
  let gate: CanvasPointerGate;
  let activated: number;

  beforeEach(() => {
    document.body.innerHTML =
      '<div class="vel-canvas" id="c"><div class="vel-math-bubble" id="bubble"></div><div id="child"></div></div>';
    element = document.getElementById("c")!;
    canvas = canvasState(element);
    palm = new PenTouchArbiter();
    lock = new CanvasPointerLock();
    activated = 0;
    gate = new CanvasPointerGate(canvas, palm, lock, () => activated++);
  });

  it("swallows every press while another canvas owns a lasso", () => {
    lock.acquirePointerLock({}, 3);
    const press = event("pen", { target: element });
    expect(gate.capturePress(press)).toBe("swallowed");
    expect([press.prevented, press.stopped]).toEqual([true, true]);
  });

  it("commits a pending wheel transform and leaves maths bubbles alone", () => {
    let committed = 0;
    registerWheelCommit(() => committed++);
    expect(gate.capturePress(event("mouse", { target: document.getElementById("bubble") }))).toBe(
      "bubble",
    );
    expect(committed).toBe(1);
  });

  it("swallows a palm while the pen writes and a second pointer during a gesture", () => {
    palm.observe(event("pen"), 0);
    expect(gate.capturePress(event("touch", { target: element }))).toBe("swallowed");
    canvas.gesture = 1;
    expect(gate.capturePress(event("mouse", { target: element }))).toBe("swallowed");
    expect(gate.capturePress(event("pen", { target: element }))).toBe("pass");
  });

  it("starts a barrel-button lasso when side button 1 is the lasso", () => {
    const press = event("pen", { target: element, buttons: 3 });
    expect(gate.capturePress(press)).toBe("button-lasso");
    canvas.stylus = { ...canvas.stylus, sideButton1: "eraser" };
    const eraser = event("pen", { target: element, buttons: 3 });
    expect(gate.capturePress(eraser)).toBe("pass");
    expect([eraser.prevented, eraser.stopped]).toEqual([true, false]);
  });

  it("makes the canvas active for a press on an element inside it", () => {
    gate.capturePress(event("mouse", { target: document.getElementById("child") }));
    gate.capturePress(event("mouse", { target: element }));
    expect(activated).toBe(1);
  });

  it.each([
    ["a finger within the cooldown", true, false, "finger"],
    ["a finger with touch drawing", false, false, "draw"],
    ["a finger on a read-only canvas", false, true, "finger"],
  ])("routes %s to %s", (_name, afterPen, readonlyView, kind) => {
    if (afterPen) {
      palm.observe(event("pen"), 0);
      palm.observe(event("pen", { type: "pointerup", buttons: 0 }), 10);
    }
    canvas.readonlyView = readonlyView;
    expect(gate.routePress(event("touch"), 100).kind).toBe(kind);
  });

  it("refuses a third finger and drops the press record for two", () => {
    canvas.readonlyView = true;
    gate.capturePress(event("touch", { pointerId: 10, target: element }));
    expect(gate.routePress(event("touch", { pointerId: 10 }), 0)).toEqual({
      kind: "finger",
      tracked: true,
    });
    gate.capturePress(event("touch", { pointerId: 11, target: element }));
    expect(gate.routePress(event("touch", { pointerId: 11 }), 0)).toEqual({
      kind: "finger",
      tracked: true,
    });
    expect(gate.press).toBeUndefined();
    expect(gate.routePress(event("touch", { pointerId: 12 }), 0)).toEqual({
      kind: "finger",
      tracked: false,
    });
  });

  it("cancels a finger gesture when a pen touches down", () => {
    canvas.readonlyView = true;
    gate.routePress(event("touch"), 0);
    canvas.byTouch = true;
    palm.observe(event("pen"), 10);
    expect(gate.fingers.count).toBe(0);
    expect(canvas.cancelled).toBe(1);
    gate.dispose();
    palm.observe(event("pen", { type: "pointerup", buttons: 0 }), 20);
    palm.observe(event("pen"), 30);
    expect(canvas.cancelled).toBe(1);
  });

  it("draws nothing with the mouse when mouse drawing is off, but keeps a tape click", () => {
    canvas.stylus = { ...canvas.stylus, allowMouseAndTouchDraw: false };
    canvas.tape = "tape-1";
    gate.capturePress(event("mouse", { target: element }));
    expect(gate.routePress(event("mouse"), 0)).toEqual({ kind: "ignore", captureForTape: true });
    expect(gate.routePress(event("mouse", { button: 1 }), 0).kind).toBe("draw");
    canvas.currentTool = "pan";
    expect(gate.routePress(event("mouse"), 0).kind).toBe("draw");
    expect(gate.routePress(event("mouse", { button: 2 }), 0).kind).toBe("ignore");
  });

  it("undoes once per press of a barrel button mapped to undo", () => {
    canvas.stylus = { ...canvas.stylus, sideButton1: "undo" };
    const down = gate.routePress(event("pen", { buttons: 3 }), 0);
    expect(down).toEqual({ kind: "pen", contact: true, action: "undo", undo: true });
    canvas.gesture = 1;
    const moves = [10, 20, 30].map((t) =>
      gate.penMove(event("pen", { type: "pointermove", buttons: 3 }), t),
    );
    expect(moves.some((m) => "undo" in m && m.undo)).toBe(false);
  });

  it("restarts the gesture when the held action changes, and releases on a lost contact", () => {
    gate.routePress(event("pen"), 0);
    canvas.gesture = 1;
    expect(gate.penMove(event("pen", { type: "pointermove", buttons: 1 }), 10)).toEqual({
      kind: "none",
      undo: false,
    });
    expect(gate.penMove(event("pen", { type: "pointermove", buttons: 33 }), 20)).toMatchObject({
      kind: "restart",
      action: "eraser",
    });
    expect(
      gate.penMove(event("pen", { type: "pointermove", buttons: 0, pressure: 0 }), 30),
    ).toEqual({
      kind: "release",
    });
  });

  it("starts a gesture when a hovering pen comes into contact", () => {
    expect(
      gate.penMove(event("pen", { type: "pointermove", buttons: 0, pressure: 0 }), 0).kind,
    ).toBe("none");
    expect(gate.penMove(event("pen", { type: "pointermove", buttons: 1 }), 5)).toMatchObject({
      kind: "start",
    });
  });

  it("turns a still finger tap into a tape toggle or a selection tap", () => {
    canvas.readonlyView = false;
    canvas.stylus = { ...canvas.stylus, palmRejection: true };
    canvas.currentTool = "shape";
    canvas.tape = "tape-1";
    const tap = (init: Partial<GateEvent> = {}) => {
      gate.capturePress(event("touch", { target: element }));
      gate.routePress(event("touch"), 0);
      const up = event("touch", { type: "pointerup", ...init });
      gate.captureRelease(up);
      return gate.fingerUp(up);
    };
    expect(tap()).toEqual({ toggleTape: "tape-1", select: false, additive: false });
    canvas.currentTool = "select-lasso";
    canvas.tape = undefined;
    expect(tap({ shiftKey: true })).toEqual({
      toggleTape: undefined,
      select: true,
      additive: true,
    });
    expect(tap({ clientX: 56 })).toBeUndefined();
  });
});

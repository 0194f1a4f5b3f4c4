import { describe, expect, it } from "vitest";
import { DEFAULT_STYLUS_SETTINGS } from "../../pen-tools/model/stylusButtons";
import {
  CanvasPointerLock,
  FingerTracker,
  PenTouchArbiter,
  SideButtonState,
  nibDiameter,
  nibVisible,
  sidePillPosition,
  sidePillText,
} from "./penTouch";

const penEvent = (type: string, buttons: number, pointerId = 1) => ({
  type,
  pointerType: "pen",
  pointerId,
  buttons,
  button: type === "pointerdown" ? 0 : -1,
  pressure: buttons & 1 ? 0.5 : 0,
});
const finger = { pointerType: "touch" };
const touchDraws = { palmRejection: false, allowMouseAndTouchDraw: true };

describe("PenTouchArbiter", () => {
  const writeAndLift = (arbiter: PenTouchArbiter, liftAt: number) => {
    arbiter.observe(penEvent("pointerdown", 1), 0);
    arbiter.observe(penEvent("pointermove", 1), liftAt / 2);
    arbiter.observe(penEvent("pointerup", 0), liftAt);
  };

  it("ignores a palm while the pen writes", () => {
    const arbiter = new PenTouchArbiter();
    arbiter.observe(penEvent("pointerdown", 1), 0);
    expect(arbiter.penActive()).toBe(true);
    expect(arbiter.route(finger, touchDraws, 10)).toBe("ignore");
  });

  it.each([
    [1000, "navigate"],
    [1349, "navigate"],
    [1350, "tool"],
  ])("a finger at %i ms, after the pen lifted at 1000, goes to %s", (at, route) => {
    const arbiter = new PenTouchArbiter();
    writeAndLift(arbiter, 1000);
    expect(arbiter.route(finger, touchDraws, at)).toBe(route);
  });

  it.each([
    [{ palmRejection: true, allowMouseAndTouchDraw: true }, "navigate"],
    [{ palmRejection: false, allowMouseAndTouchDraw: false }, "navigate"],
    [touchDraws, "tool"],
  ])("a finger with %o goes to %s", (settings, route) => {
    expect(new PenTouchArbiter().route(finger, settings, 0)).toBe(route);
  });

  it("sends pen and mouse to the tool even while a pen writes", () => {
    const arbiter = new PenTouchArbiter();
    arbiter.observe(penEvent("pointerdown", 1), 0);
    expect(arbiter.route({ pointerType: "mouse" }, DEFAULT_STYLUS_SETTINGS, 1)).toBe("tool");
    expect(arbiter.route({ pointerType: "pen" }, DEFAULT_STYLUS_SETTINGS, 1)).toBe("tool");
  });

  it("cancels finger gestures once per pen touch-down, until removed", () => {
    const arbiter = new PenTouchArbiter();
    let cancelled = 0;
    const off = arbiter.onPenContact(() => cancelled++);
    arbiter.observe(penEvent("pointerdown", 1), 0);
    arbiter.observe(penEvent("pointermove", 1), 5);
    expect(cancelled).toBe(1);
    arbiter.observe(penEvent("pointerup", 0), 10);
    off();
    arbiter.observe(penEvent("pointerdown", 1), 20);
    expect(cancelled).toBe(1);
  });

  it("follows each pen apart and forgets them all on reset", () => {
    const arbiter = new PenTouchArbiter();
    arbiter.observe(penEvent("pointerdown", 1, 1), 0);
    arbiter.observe(penEvent("pointerdown", 1, 2), 0);
    arbiter.observe(penEvent("pointerup", 0, 1), 10);
    expect(arbiter.penActive()).toBe(true);
    arbiter.reset();
    expect(arbiter.penActive()).toBe(false);
    expect(arbiter.route(finger, touchDraws, 11)).toBe("tool");
  });

  it("counts a hover move without buttons as a lift", () => {
    const arbiter = new PenTouchArbiter();
    arbiter.observe(penEvent("pointerdown", 1), 0);
    arbiter.observe(penEvent("pointermove", 0), 100);
    expect(arbiter.penActive()).toBe(false);
    expect(arbiter.route(finger, touchDraws, 449)).toBe("navigate");
  });
});

describe("FingerTracker", () => {
  it("pans with one finger by its movement", () => {
    const tracker = new FingerTracker();
    tracker.start(1, { x: 10, y: 10 });
    expect(tracker.move(1, { x: 15, y: 7 })).toEqual({ kind: "pan", dx: 5, dy: -3 });
    expect(tracker.move(9, { x: 0, y: 0 })).toBeUndefined();
  });

  it("pinches two fingers about their midpoint and refuses a third", () => {
    const tracker = new FingerTracker();
    expect(tracker.start(1, { x: 0, y: 0 })).toBe(true);
    expect(tracker.start(2, { x: 100, y: 0 })).toBe(true);
    expect(tracker.start(3, { x: 50, y: 50 })).toBe(false);
    expect(tracker.move(2, { x: 200, y: 0 })).toEqual({
      kind: "pinch",
      anchor: { x: 50, y: 0 },
      scale: 2,
      dx: 50,
      dy: 0,
    });
    expect(tracker.count).toBe(2);
  });

  it("keeps the scale at 1 when the fingers nearly meet", () => {
    const tracker = new FingerTracker();
    tracker.start(1, { x: 0, y: 0 });
    tracker.start(2, { x: 0.5, y: 0 });
    expect(tracker.move(2, { x: 40, y: 0 })).toMatchObject({ kind: "pinch", scale: 1 });
  });

  it("falls back to a pan when one of two fingers ends", () => {
    const tracker = new FingerTracker();
    tracker.start(1, { x: 0, y: 0 });
    tracker.start(2, { x: 10, y: 0 });
    tracker.end(1);
    expect(tracker.move(2, { x: 12, y: 0 })).toEqual({ kind: "pan", dx: 2, dy: 0 });
    tracker.clear();
    expect(tracker.count).toBe(0);
  });
});

describe("CanvasPointerLock", () => {
  it("lets one canvas own one pointer at a time", () => {
    const lock = new CanvasPointerLock();
    const a = {};
    const b = {};
    expect(lock.acquirePointerLock(a, 1)).toBe(true);
    expect(lock.acquirePointerLock(a, 1)).toBe(true);
    expect(lock.acquirePointerLock(a, 2)).toBe(false);
    expect(lock.acquirePointerLock(b, 1)).toBe(false);
    expect([lock.lockedByOther(a), lock.lockedByOther(b)]).toEqual([false, true]);
    lock.releasePointerLock(b);
    expect(lock.lockedByOther(b)).toBe(true);
    lock.releasePointerLock(a);
    expect(lock.acquirePointerLock(b, 7)).toBe(true);
  });
});

describe("SideButtonState", () => {
  const undoOnBarrel = { ...DEFAULT_STYLUS_SETTINGS, sideButton1: "undo" as const };

  it("reports an undo press once, not per move", () => {
    const state = new SideButtonState();
    const moves = [
      penEvent("pointerdown", 3),
      penEvent("pointermove", 3),
      penEvent("pointermove", 3),
    ].map((e, i) => state.update(e, true, true, undoOnBarrel, i * 10));
    expect(moves.filter((m) => m.action === "undo" && m.changed)).toHaveLength(1);
    expect(moves.map((m) => m.wasHeld)).toEqual([false, true, true]);
    expect(state.update(penEvent("pointerup", 0), false, false, undoOnBarrel, 40)).toEqual({
      action: undefined,
      changed: true,
      wasHeld: true,
    });
  });

  it("starts afresh for another pen", () => {
    const state = new SideButtonState();
    state.update(penEvent("pointerdown", 3, 1), true, true, DEFAULT_STYLUS_SETTINGS, 0);
    const other = state.update(
      penEvent("pointermove", 1, 2),
      true,
      true,
      DEFAULT_STYLUS_SETTINGS,
      5,
    );
    expect(other).toEqual({ action: undefined, changed: false, wasHeld: false });
  });
});

describe("side pill and nib", () => {
  it("labels the pill and keeps it inside the canvas", () => {
    expect(sidePillText(2, "eraser")).toBe("侧键2 · 橡皮");
    expect(sidePillPosition({ x: 100, y: 100 }, 800)).toEqual({ x: 112, y: 86 });
    expect(sidePillPosition({ x: 790, y: 10 }, 800)).toEqual({ x: 742, y: 31 });
  });

  it.each([
    ["a pen with a brush", { pointerType: "pen", tool: "gel" }, true],
    ["a finger", { pointerType: "touch", tool: "gel" }, false],
    ["over a child element", { pointerType: "pen", tool: "gel", overCanvas: false }, false],
    ["with Space held", { pointerType: "mouse", tool: "eraser", spaceHeld: true }, false],
    ["the pan tool", { pointerType: "pen", tool: "pan" }, false],
    [
      "the eraser button over the pan tool",
      { pointerType: "pen", tool: "pan", heldAction: "eraser" },
      true,
    ],
    [
      "a lasso button over a brush",
      { pointerType: "pen", tool: "gel", heldAction: "lasso" },
      false,
    ],
  ] as const)("%s: shown %s", (_name, input, shown) => {
    expect(
      nibVisible({ overCanvas: true, spaceHeld: false, heldAction: undefined, ...input }),
    ).toBe(shown);
  });

  it("is never smaller than 2 px", () => {
    expect(nibDiameter(3, 0.1)).toBe(2);
    expect(nibDiameter(4, 2)).toBe(8);
  });
});

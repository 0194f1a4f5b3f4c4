// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  ROUTED_WHEEL_EVENT,
  installWheelRouter,
  installedWheelRouter,
  listenWheelAndRouted,
  wheelDeltaToPixels,
  wheelZoomFactor,
  zoneGate,
  WHEEL_ZONES,
  type WheelData,
} from "./wheelRouting";
import { clearWheelCommit, flushWheelCommit, registerWheelCommit } from "./wheelCommit";

describe("wheel conversions", () => {
  it.each([
    [3, 1, undefined, 48],
    [2, 2, undefined, 480],
    [2, 2, 900, 1800],
    [-7.5, 0, undefined, -7.5],
  ])("delta %d in mode %d (page %s) is %d px", (delta, mode, page, px) => {
    expect(wheelDeltaToPixels(delta, mode, page)).toBe(px);
  });

  it.each([
    [100, "normal", 0.932],
    [100, "fine", 0.959],
    [100, "fast", 0.887],
    [1000, "normal", 0.756],
    [-1000, "fine", 1.183],
    [1000, "fast", 0.619],
    [100, "whatever", 0.932],
  ])("a %d px delta at %s zooms by about %d", (delta, sensitivity, factor) => {
    expect(wheelZoomFactor(delta, sensitivity)).toBeCloseTo(factor, 3);
  });

  it("clamps at the limit and ignores non-finite deltas", () => {
    expect(wheelZoomFactor(1000)).toBe(wheelZoomFactor(400));
    expect(wheelZoomFactor(Number.NaN)).toBe(1);
    expect(wheelZoomFactor(Infinity)).toBe(1);
  });
});

describe("zone gate", () => {
  const zone = (id: string) => WHEEL_ZONES.find((z) => z.id === id)!;
  const base = { speed: 0, dwellMs: 0, inSelection: false, barrel: false };
  it.each([
    ["Z2", { inSelection: true }, true, "selection"],
    ["Z2", { dwellMs: 249, barrel: true }, false, "dwell"],
    ["Z2", { dwellMs: 250, barrel: true }, true, "selection"],
    ["Z2", { dwellMs: 400 }, false, "modifier"],
    ["Z5", { speed: 2, dwellMs: 500 }, false, "velocity"],
    ["Z5", { speed: 1.9, dwellMs: 119 }, false, "dwell"],
    ["Z5", { speed: 1.9, dwellMs: 120 }, true, "dwell"],
    ["Z9", { speed: 50, dwellMs: 100 }, true, "dwell"],
    ["Z1", { speed: 99 }, true, "immediate"],
  ])("%s with %o: allowed %s (%s)", (id, input, allowed, reason) => {
    expect(zoneGate(zone(id), { ...base, ...input })).toEqual({ allowed, reason });
  });

  it("refuses outside every zone", () => {
    expect(zoneGate(undefined, base)).toEqual({ allowed: false, reason: "unknown" });
  });
});

describe("wheel router", () => {
  let remove: () => void;
  let under: Element | null;
  let left: HTMLElement;
  let right: HTMLElement;
  let divider: HTMLElement;
  let routed: { at: string; detail: WheelData }[];

  const withTime = <E extends Event>(event: E, time: number): E => {
    Object.defineProperty(event, "timeStamp", { value: time });
    return event;
  };
  const pointer = (target: EventTarget, type: string, init: PointerEventInit & { time: number }) =>
    target.dispatchEvent(withTime(new PointerEvent(type, { bubbles: true, ...init }), init.time));
  const penAt = (el: Element, x: number, y: number, time: number, init: PointerEventInit = {}) => {
    under = el;
    pointer(el, "pointermove", {
      pointerType: "pen",
      clientX: x,
      clientY: y,
      buttons: 0,
      pressure: 0,
      time,
      ...init,
    });
  };
  const penDown = (el: Element, x: number, y: number, time: number) =>
    pointer(el, "pointerdown", {
      pointerType: "pen",
      button: 0,
      buttons: 1,
      pressure: 0.4,
      clientX: x,
      clientY: y,
      time,
    });
  const mouseAt = (el: Element, x: number, y: number, time: number) =>
    pointer(el, "pointermove", { pointerType: "mouse", clientX: x, clientY: y, time });
  /** Turns the wheel over `el`; returns whether the native event was cancelled. */
  const wheel = (el: Element, time: number, init: WheelEventInit = {}) => {
    const event = withTime(
      new WheelEvent("wheel", {
        bubbles: true,
        cancelable: true,
        deltaY: 100,
        clientX: 5,
        clientY: 5,
        ...init,
      }),
      time,
    );
    // happy-dom's WheelEvent drops the modifier keys of its init.
    for (const key of ["ctrlKey", "metaKey", "shiftKey", "altKey"] as const) {
      Object.defineProperty(event, key, { value: init[key] ?? false });
    }
    el.dispatchEvent(event);
    return event.defaultPrevented;
  };

  beforeEach(() => {
    document.body.innerHTML = `
      <div class="vel-canvas" data-target-id="board:a" id="left"></div>
      <div class="vel-canvas" data-target-id="board:b" id="right"></div>
      <div class="dock-resizer" id="divider"></div>`;
    left = document.getElementById("left")!;
    right = document.getElementById("right")!;
    divider = document.getElementById("divider")!;
    routed = [];
    under = null;
    for (const el of [left, right, divider]) {
      el.addEventListener(ROUTED_WHEEL_EVENT, (event) => {
        routed.push({ at: el.id, detail: (event as CustomEvent<WheelData>).detail });
        event.preventDefault();
      });
    }
    remove = installWheelRouter(window, { hitTest: () => under });
  });
  afterEach(() => remove());

  it("installs once per window", () => {
    expect(installWheelRouter(window)).toBe(remove);
  });

  it("routes to the canvas under the pen, at the pen point, when the pen hovered last", () => {
    mouseAt(right, 5, 5, 10);
    penAt(left, 40, 60, 20);
    expect(wheel(right, 30, { shiftKey: true, deltaMode: 1 })).toBe(true);
    expect(routed).toEqual([
      {
        at: "left",
        detail: expect.objectContaining({
          clientX: 40,
          clientY: 60,
          deltaY: 100,
          deltaMode: 1,
          shiftKey: true,
        }),
      },
    ]);
  });

  it("leaves the native event alone when pen and mouse are over the same canvas", () => {
    penAt(left, 40, 60, 20);
    expect(wheel(left, 30)).toBe(false);
    expect(routed).toEqual([]);
  });

  it("stops routing once the mouse moves after the pen", () => {
    penAt(left, 40, 60, 20);
    mouseAt(right, 5, 5, 25);
    expect(wheel(right, 30)).toBe(false);
    penAt(left, 41, 60, 40);
    expect(wheel(right, 50)).toBe(true);
  });

  it("ignores mouse jitter of 2 px or less", () => {
    mouseAt(right, 5, 5, 10);
    penAt(left, 40, 60, 20);
    mouseAt(right, 6, 6, 25);
    expect(installedWheelRouter()!.getState().mouseMove).toEqual({ x: 5, y: 5, time: 10 });
    expect(wheel(right, 30)).toBe(true);
  });

  it("swallows the wheel while the pen touches, reaching no listener", () => {
    let reached = false;
    right.addEventListener("wheel", () => (reached = true));
    penAt(left, 40, 60, 20);
    penDown(left, 40, 60, 25);
    expect(wheel(right, 30)).toBe(true);
    expect(reached).toBe(false);
    expect(routed).toEqual([]);
  });

  it("swallows the wheel while two fingers are down", () => {
    pointer(left, "pointerdown", { pointerType: "touch", pointerId: 7, time: 1 });
    pointer(left, "pointerdown", { pointerType: "touch", pointerId: 8, time: 2 });
    expect(installedWheelRouter()!.getState().activeTouchCount).toBe(2);
    expect(wheel(right, 3)).toBe(true);
    pointer(left, "pointerup", { pointerType: "touch", pointerId: 8, time: 4 });
    expect(wheel(right, 5)).toBe(false);
  });

  it.each([
    [
      "lostpointercapture",
      () => pointer(left, "lostpointercapture", { pointerType: "touch", pointerId: 8, time: 4 }),
    ],
    ["window blur", () => window.dispatchEvent(new FocusEvent("blur"))],
  ])("lets the wheel through once a finger's lost lift is seen as %s", (_name, lose) => {
    pointer(left, "pointerdown", { pointerType: "touch", pointerId: 7, time: 1 });
    pointer(left, "pointerdown", { pointerType: "touch", pointerId: 8, time: 2 });
    lose();
    expect(installedWheelRouter()!.getState().activeTouchCount).toBeLessThan(2);
    expect(wheel(right, 5)).toBe(false);
  });

  // A pen lifted where the page never hears the up event must not leave
  // every later wheel in the page cancelled.
  it.each([
    ["a hover move with no buttons", () => penAt(left, 45, 60, 40)],
    [
      "pointerleave out of the page",
      () => pointer(left, "pointerleave", { pointerType: "pen", buttons: 1, time: 40 }),
    ],
    [
      "lostpointercapture",
      () => pointer(left, "lostpointercapture", { pointerType: "pen", buttons: 1, time: 40 }),
    ],
    ["window blur", () => window.dispatchEvent(new FocusEvent("blur"))],
  ])("clears a stuck pen contact on %s", (_name, lose) => {
    penAt(left, 40, 60, 20);
    penDown(left, 40, 60, 25);
    expect(installedWheelRouter()!.getState().penInContact).toBe(true);
    lose();
    expect(installedWheelRouter()!.getState().penInContact).toBe(false);
    mouseAt(right, 5, 5, 50);
    expect(wheel(right, 60)).toBe(false);
  });

  it("keeps contact while the pressed pen crosses into another element", () => {
    penDown(left, 40, 60, 25);
    pointer(left, "pointerleave", {
      pointerType: "pen",
      buttons: 1,
      pressure: 0.4,
      relatedTarget: right,
      time: 26,
    });
    expect(installedWheelRouter()!.getState().penInContact).toBe(true);
  });

  it("routes to a divider only once the pen rests on it slowly", () => {
    mouseAt(right, 5, 5, 0);
    // Fast pass over the divider: 30 px per 16 ms.
    penAt(divider, 100, 10, 100);
    penAt(divider, 101, 40, 116);
    expect(installedWheelRouter()!.getState().velocityPxPerFrame).toBeGreaterThan(2);
    expect(wheel(right, 120)).toBe(false);
    // Resting within 6 px: the dwell started at the last restart (116).
    for (let t = 132; t <= 196; t += 16) penAt(divider, 101, 41, t);
    expect(wheel(right, 200)).toBe(false);
    for (let t = 212; t <= 244; t += 16) penAt(divider, 101, 41, t);
    expect(wheel(right, 245)).toBe(true);
    expect(routed.map((r) => r.at)).toEqual(["divider"]);
  });

  it("hands the native event over to a divider under both pen and mouse only when routed is cancelled", () => {
    penAt(divider, 100, 10, 0);
    penAt(divider, 100, 10, 200);
    expect(wheel(divider, 210)).toBe(true);
    expect(routed.map((r) => r.at)).toEqual(["divider"]);
  });

  it("leaves a wheel already cancelled alone", () => {
    penAt(left, 40, 60, 20);
    right.addEventListener("wheel", (e) => e.preventDefault(), { capture: true });
    const event = new WheelEvent("wheel", { bubbles: true, cancelable: true });
    event.preventDefault();
    right.dispatchEvent(event);
    expect(routed).toEqual([]);
  });

  it("refuses a selection box without dwell, then without a modifier", () => {
    document.body.insertAdjacentHTML("beforeend", '<div class="vel-selection-box" id="box"></div>');
    const box = document.getElementById("box")!;
    box.addEventListener(ROUTED_WHEEL_EVENT, (e) => {
      routed.push({ at: "box", detail: (e as CustomEvent<WheelData>).detail });
    });
    mouseAt(right, 5, 5, 0);
    penAt(box, 10, 10, 10);
    expect(wheel(right, 100)).toBe(false);
    expect(wheel(right, 300)).toBe(false);
    expect(wheel(right, 300, { shiftKey: true })).toBe(true);
    expect(routed.map((r) => r.at)).toEqual(["box"]);
  });
});

describe("listenWheelAndRouted", () => {
  it("handles native and routed events the same way and stops both", () => {
    document.body.innerHTML = '<div id="outer"><div id="el"></div></div>';
    const el = document.getElementById("el")!;
    let bubbled = 0;
    document.getElementById("outer")!.addEventListener("wheel", () => bubbled++);
    document.getElementById("outer")!.addEventListener(ROUTED_WHEEL_EVENT, () => bubbled++);
    const seen: number[] = [];
    const stop = listenWheelAndRouted(el, (data, target) => {
      expect(target).toBe(el);
      seen.push(data.deltaY);
    });
    const native = new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: 3 });
    el.dispatchEvent(native);
    const routedEvent = new CustomEvent(ROUTED_WHEEL_EVENT, {
      bubbles: true,
      cancelable: true,
      detail: { deltaY: 7 },
    });
    el.dispatchEvent(routedEvent);
    expect(seen).toEqual([3, 7]);
    expect(native.defaultPrevented && routedEvent.defaultPrevented).toBe(true);
    expect(bubbled).toBe(0);
    stop();
    el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: 1 }));
    expect(seen).toEqual([3, 7]);
  });
});

describe("pending wheel commit", () => {
  it("commits the other preview when a new one registers, and only once", () => {
    const ran: string[] = [];
    const scale = () => ran.push("scale");
    const patch = () => ran.push("patch");
    registerWheelCommit(scale);
    registerWheelCommit(scale);
    expect(ran).toEqual([]);
    registerWheelCommit(patch);
    expect(ran).toEqual(["scale"]);
    flushWheelCommit(patch);
    expect(ran).toEqual(["scale"]);
    flushWheelCommit();
    flushWheelCommit();
    expect(ran).toEqual(["scale", "patch"]);
  });

  it("forgets only the registered callback", () => {
    const ran: string[] = [];
    const a = () => ran.push("a");
    registerWheelCommit(a);
    clearWheelCommit(() => ran.push("other"));
    clearWheelCommit(a);
    flushWheelCommit();
    expect(ran).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import {
  DEFAULT_STYLUS_SETTINGS,
  endsButtonLasso,
  heldAction,
  heldButtonFromEvent,
  heldButtonFromMask,
  isPenContact,
  nextHeldState,
  startsButtonLasso,
  type HeldState,
  type StylusPointerEvent,
} from "./stylusButtons";

const pen = (type: string, buttons: number, extra: Partial<StylusPointerEvent> = {}) => ({
  type,
  pointerType: "pen",
  buttons,
  button: -1,
  pressure: buttons & 1 ? 0.6 : 0,
  ...extra,
});

describe("button decoding", () => {
  it.each([
    [0, 0],
    [1, 0],
    [2, 1],
    [3, 1],
    [4, 2],
    [16, 2],
    [32, 2],
    [6, 1],
  ])("mask %i holds button %i", (mask, held) => {
    expect(heldButtonFromMask(mask)).toBe(held);
  });

  it.each([
    ["barrel code only", pen("pointerdown", 0, { button: 2 }), 1],
    ["second code", pen("pointerdown", 0, { button: 1 }), 2],
    ["eraser code", pen("pointerdown", 0, { button: 5 }), 2],
    ["tip only", pen("pointerdown", 1, { button: 0 }), 0],
    ["a mouse right button", { type: "pointerdown", pointerType: "mouse", buttons: 2 }, 0],
  ])("%s", (_name, event, held) => {
    expect(heldButtonFromEvent(event)).toBe(held);
  });
});

describe("held state over a stroke", () => {
  const write = (events: [StylusPointerEvent, number][], grace = true) => {
    let held: HeldState | undefined;
    let contact = false;
    const seen: (HeldState | undefined)[] = [];
    for (const [event, now] of events) {
      contact = isPenContact(event, contact);
      held = nextHeldState(event, held, contact, grace, now);
      seen.push(held);
    }
    return seen;
  };

  it("keeps the barrel button when the driver drops it for one event within 180 ms", () => {
    const seen = write([
      [pen("pointerdown", 3, { button: 0 }), 0],
      [pen("pointermove", 3), 100],
      [pen("pointermove", 1), 280],
    ]);
    expect(seen[2]).toMatchObject({ button: 1, seenAt: 100, withoutMask: true });
  });

  it("drops the barrel button once the gap passes 180 ms", () => {
    const seen = write([
      [pen("pointerdown", 3, { button: 0 }), 0],
      [pen("pointermove", 3), 100],
      [pen("pointermove", 1), 281],
    ]);
    expect(seen[2]).toBeUndefined();
  });

  it("without the grace rule only a state already known without the mask is kept", () => {
    const fromMask = write(
      [
        [pen("pointerdown", 3, { button: 0 }), 0],
        [pen("pointermove", 1), 10],
      ],
      false,
    );
    expect(fromMask[1]).toBeUndefined();
    const fromCode = write(
      [
        [pen("pointerdown", 1, { button: 2 }), 0],
        [pen("pointermove", 1), 500],
      ],
      false,
    );
    expect(fromCode[1]).toMatchObject({ button: 1, withoutMask: true });
  });

  it("clears at once when the release is reported as the changed button", () => {
    const seen = write([
      [pen("pointerdown", 3, { button: 0 }), 0],
      [pen("pointermove", 1, { button: 2 }), 20],
    ]);
    expect(seen[1]).toBeUndefined();
  });

  it("never holds for a hovering pen that lost the report", () => {
    const seen = write([
      [pen("pointermove", 2), 0],
      [pen("pointermove", 0), 10],
    ]);
    expect(seen[0]).toMatchObject({ button: 1, withoutMask: false });
    expect(seen[1]).toBeUndefined();
  });

  it("marks the eraser end", () => {
    const [held] = write([[pen("pointerdown", 32, { button: 5, pressure: 0.4 }), 0]]);
    expect(held).toMatchObject({ button: 2, eraserSignal: true });
  });
});

describe("heldAction", () => {
  const eraserEnd: HeldState = { button: 2, eraserSignal: true, seenAt: 0, withoutMask: false };
  it.each([
    ["side button 1", { ...eraserEnd, button: 1 as const }, {}, "lasso"],
    [
      "eraser end with side button 2 off",
      eraserEnd,
      { sideButton2: "none" as const, tailEraser: "undo" as const },
      "undo",
    ],
    ["eraser end with side button 2 panning", eraserEnd, { sideButton2: "pan" as const }, "pan"],
    [
      "an action of none",
      { ...eraserEnd, button: 1 as const },
      { sideButton1: "none" as const },
      undefined,
    ],
  ])("%s", (_name, held, settings, action) => {
    expect(heldAction(held, { ...DEFAULT_STYLUS_SETTINGS, ...settings })).toBe(action);
  });

  it("gives nothing without a held button", () => {
    expect(heldAction(undefined, DEFAULT_STYLUS_SETTINGS)).toBeUndefined();
  });
});

describe("isPenContact", () => {
  it.each([
    ["up", pen("pointerup", 1, { pressure: 0.7 }), true, false],
    ["cancel", pen("pointercancel", 1), true, false],
    ["tip bit", pen("pointermove", 1, { pressure: 0 }), false, true],
    ["down with the tip code", pen("pointerdown", 0, { button: 0 }), false, true],
    ["real pressure without the mask", pen("pointermove", 0, { pressure: 0.3 }), false, true],
    ["0.5 hover, not touching before", pen("pointermove", 0, { pressure: 0.5 }), false, false],
    ["0.5 hover, touching before", pen("pointermove", 0, { pressure: 0.5 }), true, true],
    ["0.5 with the eraser bit", pen("pointermove", 32, { pressure: 0.5 }), false, true],
    ["hover without pressure", pen("pointermove", 0), true, false],
  ])("%s", (_name, event, before, touching) => {
    expect(isPenContact(event, before)).toBe(touching);
  });
});

describe("barrel-button lasso", () => {
  it.each([
    ["mouse right drag", { type: "pointerdown", pointerType: "mouse", buttons: 2 }, "eraser", true],
    ["pen barrel mapped to lasso", pen("pointermove", 3), "lasso", true],
    ["pen barrel mapped to eraser", pen("pointermove", 3), "eraser", false],
    ["pen without the barrel", pen("pointerdown", 1), "lasso", false],
    ["an up event", pen("pointerup", 2), "lasso", false],
  ] as const)("%s starts: %s", (_name, event, sideButton1, starts) => {
    expect(startsButtonLasso(event, sideButton1)).toBe(starts);
  });

  it.each([
    ["pointerup", 2, true],
    ["pointerleave", 2, true],
    ["pointercancel", 2, true],
    ["pointermove", 1, true],
    ["pointermove", 3, false],
    ["pointerdown", 0, false],
  ])("%s with mask %i ends: %s", (type, buttons, ends) => {
    expect(endsButtonLasso(pen(type, buttons))).toBe(ends);
  });
});

import { describe, expect, it } from "vitest";
import { formatButtons, StylusHudModel, type HudPointerEvent } from "./stylusHud";

const event = (over: Partial<HudPointerEvent>): HudPointerEvent => ({
  type: "pointermove",
  pointerId: 1,
  pointerType: "pen",
  pressure: 0,
  tiltX: 0,
  tiltY: 0,
  button: -1,
  buttons: 0,
  timeStamp: 0,
  ...over,
});

describe("the stylus HUD", () => {
  it.each([
    [0, "0 (0b000000)"],
    [2, "2 (0b000010) · BARREL1"],
    [33, "33 (0b100001) · TIP | ERASER/B2"],
  ])("shows the mask %s as %s", (mask, text) => {
    expect(formatButtons(mask)).toBe(text);
  });

  it("calls a mouse simulated at once", () => {
    const hud = new StylusHudModel(() => 10);
    expect(
      hud.observe(event({ pointerType: "mouse", type: "pointerdown", buttons: 1, timeStamp: 5 }))
        .mode,
    ).toBe("速度模拟");
  });

  it.each([
    [[0.5, 0.5, 0.5, 0.5, 0.5, 0.5], "速度模拟"],
    [[0.2, 0.35, 0.5, 0.61, 0.7, 0.4], "硬件真实压感"],
  ])("judges a pen by its first six contact samples %j: %s", (pressures, mode) => {
    let t = 0;
    const hud = new StylusHudModel(() => t);
    let rows = hud.observe(
      event({
        type: "pointerdown",
        buttons: 1,
        button: 0,
        pressure: pressures[0]!,
        timeStamp: (t = 1),
      }),
    );
    expect(rows.mode).toBe("硬件真实压感");
    for (const p of pressures.slice(1))
      rows = hud.observe(event({ buttons: 1, pressure: p, timeStamp: (t += 4) }));
    expect(rows.mode).toBe(mode);
  });

  it("counts coalesced samples of the last 500 ms and falls to 0 Hz after the stream stops", () => {
    let now = 1000;
    const hud = new StylusHudModel(() => now);
    // 240 Hz in frames of 4 coalesced samples.
    for (let frame = 0; frame < 60; frame++) {
      const stamps = [0, 1, 2, 3].map((i) => 1000 + (frame * 4 + i) * (1000 / 240));
      now = stamps[3]!;
      hud.observe({
        ...event({ timeStamp: now, pressure: 0.4, buttons: 1 }),
        getCoalescedEvents: () => stamps.map((timeStamp) => ({ timeStamp, pressure: 0.4 })),
      });
    }
    expect(Number.parseInt(hud.current.rate, 10)).toBeGreaterThanOrEqual(238);
    expect(Number.parseInt(hud.current.rate, 10)).toBeLessThanOrEqual(242);
    now += 510;
    expect(hud.tick()).toBe(true);
    expect(hud.current.rate).toBe("0 Hz");
    expect(hud.tick()).toBe(false);
  });

  it("takes a zero or future time stamp as now and names unknown pointers with a dash", () => {
    const hud = new StylusHudModel(() => 50);
    hud.observe(event({ timeStamp: 0 }));
    hud.observe(event({ timeStamp: 9999 }));
    expect(hud.current.rate).toBe("4 Hz");
    expect(hud.observe(event({ pointerType: "quill", pointerId: 2 })).pointerType).toBe("—");
  });
});

// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { copyPointerEvent } from "./pointerCopy";

const later = () => new Promise((resolve) => setTimeout(resolve, 5));

describe("copyPointerEvent", () => {
  it("keeps the source's time, place, buttons and tilt", async () => {
    const source = new PointerEvent("pointerdown", {
      pointerId: 7,
      pointerType: "mouse",
      clientX: 60,
      clientY: 120,
      buttons: 1,
      pressure: 0.5,
      tiltX: 12,
      tiltY: -8,
    });
    await later();
    const copy = copyPointerEvent(source);
    expect(copy.timeStamp).toBe(source.timeStamp);
    expect(copy.type).toBe("pointerdown");
    expect(copy).toMatchObject({
      pointerId: 7,
      pointerType: "mouse",
      clientX: 60,
      clientY: 120,
      buttons: 1,
      pressure: 0.5,
      tiltX: 12,
      tiltY: -8,
    });
  });

  it("takes what it is given over the source's", () => {
    const source = new PointerEvent("pointermove", { pointerType: "mouse", tiltX: 0 });
    const copy = copyPointerEvent(source, "pointerdown", {
      pointerType: "pen",
      pressure: 0.8,
      tiltX: 30,
      tiltY: 5,
    });
    expect(copy.type).toBe("pointerdown");
    expect(copy).toMatchObject({ pointerType: "pen", pressure: 0.8 });
    expect([copy.tiltX, copy.tiltY]).toEqual([30, 5]);
    expect(copy.timeStamp).toBe(source.timeStamp);
  });
});

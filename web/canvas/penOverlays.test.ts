// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { PenNibView, SidePillView } from "./penOverlays";

describe("pen overlays", () => {
  it("centres the nib on the pointer at the zoomed brush size and hides it", () => {
    const canvas = document.createElement("div");
    const nib = new PenNibView(canvas);
    nib.update({ x: 100, y: 60 }, 4, 2.5, "#123456");
    expect(canvas.querySelector(".vel-nib")).toBe(nib.element);
    expect(nib.element.style.width).toBe("10px");
    expect(nib.element.style.transform).toBe("translate(95px, 55px)");
    nib.update(undefined, 4, 2.5, "#123456");
    expect(nib.element.style.display).toBe("none");
    nib.remove();
    expect(canvas.children).toHaveLength(0);
  });

  it("shows the held side-button action and hides without one", () => {
    const canvas = document.createElement("div");
    const pill = new SidePillView(canvas);
    pill.update({ button: 1, action: "lasso" }, { x: 780, y: 20 }, 800);
    expect(pill.element.className).toBe("vel-canvas-pill vel-side-pill");
    expect(pill.element.textContent).toBe("侧键1 · 套索");
    expect(pill.element.style.transform).toBe("translate(742px, 31px) translateY(-100%)");
    pill.update(undefined, { x: 0, y: 0 }, 800);
    expect(pill.element.style.display).toBe("none");
  });
});

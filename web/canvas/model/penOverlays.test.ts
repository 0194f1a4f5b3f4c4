// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { DEFAULT_GEL_PRESET } from "../../pen-tools/model/presets";
import { PenNibView, PenOverlays, SidePillView } from "./penOverlays";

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

describe("PenOverlays", () => {
  const gel = { ...DEFAULT_GEL_PRESET, size: 4, color: "#111111" };
  const eraser = { ...DEFAULT_GEL_PRESET, kind: "eraser" as const, size: 20, color: "#EEEEEE" };
  const input = {
    at: { x: 50, y: 40 },
    pointerType: "pen",
    overCanvas: true,
    spaceHeld: false,
    tool: "gel" as const,
    heldAction: undefined,
    button: undefined,
    brush: gel,
    slotBrush: (kind: string) => (kind === "eraser" ? eraser : undefined),
    zoom: 1,
    canvasWidth: 800,
  };

  it("sizes the nib by the held eraser's slot brush and names the action in the pill", () => {
    const canvas = document.createElement("div");
    const overlays = new PenOverlays(canvas);
    overlays.follow({ ...input, heldAction: "eraser", button: 2 });
    const [nib, pill] = canvas.children as unknown as HTMLElement[];
    expect(nib!.style.width).toBe("20px");
    expect(pill!.textContent).toBe("侧键2 · 橡皮");
    overlays.follow(input);
    expect([nib!.style.width, pill!.style.display]).toEqual(["4px", "none"]);
    overlays.follow({ ...input, heldAction: "pan", button: 1 });
    expect([nib!.style.display, pill!.style.display]).toEqual(["none", "block"]);
    overlays.remove();
    expect(canvas.children).toHaveLength(0);
  });
});

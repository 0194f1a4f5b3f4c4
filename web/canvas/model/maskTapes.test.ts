import { describe, expect, it } from "vitest";
import { DEFAULT_LAYERS } from "../../core/layers";
import type { Stroke } from "../../core/stroke";
import { maskTapeAt, TapeFades, TAPE_FADE_MS } from "./maskTapes";

function tape(id: string, x: number, layerId = "tool:shape"): Stroke {
  return {
    id,
    targetId: "board:t",
    layerId,
    points: [],
    bbox: { minX: x, minY: 0, maxX: x + 100, maxY: 100 },
    shape: {
      kind: "rect",
      x1: x,
      y1: 0,
      x2: x + 100,
      y2: 100,
      rotation: 0,
      strokeColor: "#000000",
      fillColor: "#E8DCC0",
      fillMode: "fill",
      strokeWidth: 2,
      opacity: 1,
      maskReveal: true,
    },
  } as unknown as Stroke;
}

describe("mask tapes", () => {
  it("finds the later of two overlapping tapes, and none on a locked layer", () => {
    const strokes = [tape("a", 0), tape("b", 50)];
    expect(maskTapeAt(strokes, DEFAULT_LAYERS, { x: 70, y: 50 }, 1)?.id).toBe("b");
    expect(maskTapeAt(strokes, DEFAULT_LAYERS, { x: 20, y: 50 }, 1)?.id).toBe("a");
    expect(maskTapeAt(strokes, DEFAULT_LAYERS, { x: 300, y: 50 }, 1)).toBeUndefined();
    const locked = DEFAULT_LAYERS.map((l) => (l.id === "tool:shape" ? { ...l, locked: true } : l));
    expect(maskTapeAt(strokes, locked, { x: 70, y: 50 }, 1)).toBeUndefined();
  });

  it("fades down to 0.14 under the wheel and back to 1 on leave, then forgets the tape", () => {
    let now = 0;
    const fades = new TapeFades(() => now);
    fades.hover("a");
    for (let i = 0; i < 10; i++) {
      expect(fades.wheel(100)).toBe(true);
      now += 20;
    }
    now += TAPE_FADE_MS;
    expect(fades.opacity("a")).toBeCloseTo(0.14, 9);
    fades.leave();
    now += TAPE_FADE_MS / 2;
    const halfway = fades.opacity("a")!;
    expect(halfway).toBeGreaterThan(0.14);
    expect(halfway).toBeLessThan(1);
    now += TAPE_FADE_MS;
    expect(fades.opacity("a")).toBe(1);
    expect(fades.animating()).toBe(false);
    expect(fades.ids()).toEqual([]);
  });

  it("turns nothing without a hovered tape", () => {
    expect(new TapeFades(() => 0).wheel(100)).toBe(false);
  });
});

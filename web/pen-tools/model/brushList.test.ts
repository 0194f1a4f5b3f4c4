import { describe, expect, it } from "vitest";
import type { BrushPreset } from "../../core/brushPreset";
import { changeBrushKind, deleteBrush, duplicateBrush, moveBrush } from "./brushList";
import { placeBesideAnchor, placeColorPopover, placeFromDock } from "./panelPlacement";
import { pressureCurveGeometry, pressureCurvePoints, pressurePresetOf } from "./pressureCurve";
import {
  DEFAULT_BRUSH_PRESETS,
  DEFAULT_ERASER_PRESET,
  defaultBrushSlots,
  makeBrushPreset,
} from "./presets";
import { DEFAULT_WHEEL_SLOTS, makeBrushSlot, makeToolSlot } from "./toolWheel";
import { extraBrushes, fixedTools, itemLabel, repeatedKinds, wheelItems } from "./wheelItems";

const byId = (id: string) => DEFAULT_BRUSH_PRESETS.find((p) => p.id === id)!;
const ids = (list: readonly BrushPreset[]) => list.map((p) => p.id);

describe("duplicateBrush", () => {
  it("names a copy of the gel pen 签字笔 7 and puts it right after the gel pen", () => {
    const state = {
      activeTool: "gel",
      activeBrushPreset: byId("gel"),
      brushSlots: defaultBrushSlots(),
    };
    const { brushSlots, active } = duplicateBrush(state, () => "copy-1");
    expect(active).toEqual({ ...byId("gel"), id: "copy-1", name: "签字笔 7" });
    expect(ids(brushSlots).slice(0, 2)).toEqual(["gel", "copy-1"]);
    expect(brushSlots).toHaveLength(8);
  });

  it("copies the first drawing preset while the eraser is active, and appends a stranger", () => {
    const eraserActive = {
      activeTool: "eraser",
      activeBrushPreset: DEFAULT_ERASER_PRESET,
      brushSlots: defaultBrushSlots(),
    };
    expect(duplicateBrush(eraserActive, () => "c").active.kind).toBe("gel");
    const stranger = makeBrushPreset("x", "外来", "pencil", "#000000", 2);
    const { brushSlots, active } = duplicateBrush(eraserActive, () => "c2", stranger);
    expect(active.name).toBe("铅笔 7");
    expect(brushSlots.at(-1)!.id).toBe("c2");
  });
});

describe("deleteBrush", () => {
  it("refuses the only drawing preset", () => {
    const list = [byId("gel"), DEFAULT_ERASER_PRESET];
    expect(
      deleteBrush(
        { activeTool: "gel", activeBrushPreset: byId("gel"), brushSlots: list },
        byId("gel"),
      ),
    ).toBeNull();
  });

  it.each([
    ["fountain", "pencil"],
    ["neon", "engineering"],
  ])("removing %s activates %s", (gone, next) => {
    const state = {
      activeTool: "gel",
      activeBrushPreset: byId("gel"),
      brushSlots: defaultBrushSlots(),
    };
    const change = deleteBrush(state, byId(gone))!;
    expect(ids(change.brushSlots)).not.toContain(gone);
    expect(change.active.id).toBe(next);
  });
});

describe("moveBrush", () => {
  it.each([
    [0, 2, ["fountain", "pencil", "gel", "highlighter", "engineering", "neon", "eraser"]],
    [5, 0, ["neon", "gel", "fountain", "pencil", "highlighter", "engineering", "eraser"]],
  ])("from %s to %s keeps the erasers last", (from, to, order) => {
    expect(ids(moveBrush(defaultBrushSlots(), from, to)!)).toEqual(order);
  });

  it.each([
    [2, 2],
    [-1, 0],
    [0, 6],
    [0.5, 1],
  ])("ignores %s → %s", (from, to) => {
    expect(moveBrush(defaultBrushSlots(), from, to)).toBeNull();
  });
});

describe("changeBrushKind", () => {
  const highlighter = byId("highlighter");
  it.each([
    [highlighter, "pencil", 3, 0.8],
    [highlighter, "gel", 3, 1],
    [{ ...byId("gel"), size: 2 }, "highlighter", 18, 0.35],
    [byId("gel"), "fountain", 3.5, 1],
  ] as const)("%# changes size and opacity as the kinds ask", (preset, kind, size, opacity) => {
    const next = changeBrushKind(preset, kind);
    expect([next.kind, next.size, next.opacity]).toEqual([kind, size, opacity]);
  });

  it("gives a new engineering pen a dashed line and keeps one it has", () => {
    expect(changeBrushKind(byId("gel"), "engineering").engineeringSubMode).toBe("dashed");
    const dotted = { ...byId("gel"), engineeringSubMode: "dotted" as const };
    expect(changeBrushKind(dotted, "engineering").engineeringSubMode).toBe("dotted");
    expect(changeBrushKind(byId("gel"), "gel")).toBe(byId("gel"));
  });
});

describe("panel placement", () => {
  const win = { width: 1200, height: 800, topLimit: 64 };
  it("opens beside an anchor, to the left near the right edge", () => {
    expect(
      placeBesideAnchor({ left: 100, top: 300, right: 140, bottom: 340 }, 300, 200, win),
    ).toEqual({
      left: 152,
      top: 220,
    });
    expect(
      placeBesideAnchor({ left: 1100, top: 300, right: 1140, bottom: 340 }, 300, 200, win),
    ).toEqual({
      left: 788,
      top: 220,
    });
    const high = placeBesideAnchor({ left: 100, top: 10, right: 140, bottom: 30 }, 300, 200, win);
    expect(high.top).toBe(64);
  });

  it.each([
    ["left", { left: 62, top: 300 }],
    ["right", { left: -250, top: 300 }],
    ["bottom", { left: -70, top: 188 }],
  ] as const)("from a %s dock", (dock, raw) => {
    const p = placeFromDock({ left: 10, top: 300, right: 50, bottom: 400 }, dock, 200, 100, win);
    expect(p).toEqual({ left: Math.max(12, raw.left), top: Math.max(64, raw.top) });
  });

  it("puts the colour popover above its anchor, or below when it would rise over the bar", () => {
    const above = placeColorPopover(
      { left: 500, top: 600, right: 540, bottom: 640 },
      "top",
      320,
      300,
      win,
    );
    expect(above).toEqual({ left: 360, top: 288, maxHeight: 724 });
    const below = placeColorPopover(
      { left: 500, top: 200, right: 540, bottom: 240 },
      "top",
      320,
      300,
      win,
    );
    expect(below.top).toBe(252);
    const side = placeColorPopover(
      { left: 1000, top: 300, right: 1040, bottom: 340 },
      "right",
      320,
      300,
      win,
    );
    expect(side.left).toBe(1000 - 12 - 320);
  });
});

describe("pressure curve preview", () => {
  it("lies on the dashed reference at exponent 1", () => {
    for (const p of pressureCurvePoints(1)) expect(p.y).toBeCloseTo(48 - (40 * (p.x - 8)) / 248, 9);
    expect(pressureCurvePoints(1)).toHaveLength(21);
  });

  it("puts its middle dot at 48 − 40·0.5^γ and names the presets", () => {
    expect(pressureCurveGeometry(2).middle).toEqual({ x: 132, y: 48 - 40 * 0.25 });
    expect(pressurePresetOf(0.7)).toBe("轻柔");
    expect(pressurePresetOf(1.5)).toBe("硬朗");
    expect(pressurePresetOf(1.25)).toBeUndefined();
  });
});

describe("wheel items", () => {
  it("label brushes, erasers, shapes and tools", () => {
    const items = wheelItems(
      [
        makeBrushSlot("a", { ...byId("gel"), name: "黑签字笔", size: 1.5 }),
        makeBrushSlot("b", byId("highlighter")),
        makeBrushSlot("c", DEFAULT_ERASER_PRESET),
        {
          slotId: "d",
          kind: "shape",
          shapeConfig: {
            shapeKind: "ellipse",
            fillMode: "fill",
            color: "#000",
            strokeWidth: 2,
            opacity: 1,
            maskReveal: true,
          },
        },
        makeToolSlot("e", "select-lasso"),
      ],
      [],
    );
    expect(items.map(itemLabel)).toEqual([
      "黑签字笔 · 签字笔 1.5pt",
      "荧光笔 18pt",
      "橡皮擦 16px",
      "椭圆 · 遮挡胶带",
      "自由套索",
    ]);
    expect(items.map((i) => i.key)).toEqual([
      "brush-gel",
      "brush-highlighter",
      "brush-eraser",
      "shape-3",
      "tool-select-lasso-4",
    ]);
  });

  it("fall back to the default wheel for an empty or over-long list", () => {
    expect(wheelItems([], [])).toHaveLength(8);
    expect(wheelItems([...DEFAULT_WHEEL_SLOTS, ...DEFAULT_WHEEL_SLOTS], [])).toHaveLength(8);
  });

  it("give the default capsule the engineering and neon pens and the pan and rectangle tools", () => {
    const items = wheelItems(DEFAULT_WHEEL_SLOTS, defaultBrushSlots());
    expect(ids(extraBrushes(items, defaultBrushSlots()))).toEqual(["engineering", "neon"]);
    expect(fixedTools(items).map((t) => t.tool)).toEqual(["pan", "select-rect"]);
    expect(repeatedKinds(items).size).toBe(0);
    const twice = wheelItems(
      [makeBrushSlot("a", byId("gel")), makeBrushSlot("b", { ...byId("gel"), id: "g2" })],
      [],
    );
    expect([...repeatedKinds(twice)]).toEqual(["gel"]);
  });
});

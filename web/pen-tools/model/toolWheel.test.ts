import { describe, expect, it } from "vitest";
import type { BrushPreset } from "../../core/brushPreset";
import { DEFAULT_BRUSH_PRESETS, DEFAULT_ERASER_PRESET, FINE_PEN_PRESET } from "./presets";
import { BUILT_IN_TOOL_SETS, toolSetList, type ToolSet } from "./toolSets";
import {
  DEFAULT_WHEEL_SLOTS,
  makeBrushSlot,
  makeToolSlot,
  normalizeToolWheel,
  normalizeWheelSlots,
  replaceClipWithFinePen,
  restoreClipSlot,
  slotToolKind,
  toolWheelFromState,
  toolWheelFromToolSet,
  type ToolWheel,
  type ToolWheelSlot,
} from "./toolWheel";

const preset = (id: string) => DEFAULT_BRUSH_PRESETS.find((p) => p.id === id)!;
const gel = preset("gel");
const defaultWheel = (extra: Partial<ToolWheel> = {}): ToolWheel => ({
  activeTool: "gel",
  wheelSlots: DEFAULT_WHEEL_SLOTS,
  brushSlots: DEFAULT_BRUSH_PRESETS,
  activeBrushId: "gel",
  activeWheelSlotIndex: 0,
  ...extra,
});

describe("normalizeWheelSlots repair table", () => {
  it("no slots and no brushes give the eight defaults", () => {
    const out = normalizeWheelSlots(undefined, [], "gel", "gel", undefined);
    expect(out.wheelSlots).toEqual(DEFAULT_WHEEL_SLOTS);
    expect(out.brushSlots.map((p) => [p.id, p.pressureGamma])).toEqual([
      ["gel", 1],
      ["fountain", 1],
      ["pencil", 1],
      ["highlighter", 1],
    ]);
    expect(out.activeWheelSlotIndex).toBe(0);
  });

  it("an empty wheel takes the user's own preset of the same id", () => {
    const mine = { ...gel, color: "#FF0000" };
    const out = normalizeWheelSlots([], [mine], "gel", "gel", 0);
    expect(out.wheelSlots[0]).toMatchObject({ brushId: "gel", preset: { color: "#FF0000" } });
  });

  it("two gel slots: the second becomes slot-1-gel and both presets are listed", () => {
    const red = { ...gel, color: "#C93B32" };
    const slots = [makeBrushSlot("slot-0", gel), makeBrushSlot("slot-1", red)];
    const out = normalizeWheelSlots(slots, [gel], "gel", "gel", 0);
    expect(out.wheelSlots[0]).toMatchObject({ slotId: "slot-0", brushId: "gel" });
    expect(out.wheelSlots[1]).toMatchObject({ slotId: "slot-1", brushId: "slot-1-gel" });
    const listed = new Map(out.brushSlots.map((p) => [p.id, p.color]));
    expect(listed.get("gel")).toBe("#202124");
    expect(listed.get("slot-1-gel")).toBe("#C93B32");
  });

  it.each([
    {
      name: "lasso matches the lasso slot",
      tool: "lasso",
      brush: "gel",
      index: undefined,
      expected: 5,
    },
    { name: "active index −1 stays", tool: "gel", brush: "gel", index: -1, expected: -1 },
    {
      name: "an index on another tool moves to the exact match",
      tool: "note",
      brush: "gel",
      index: 2,
      expected: 7,
    },
    { name: "a matching index stays", tool: "fountain", brush: "x", index: 1, expected: 1 },
    { name: "no match gives −1", tool: "laser", brush: "gel", index: 3, expected: -1 },
  ])("$name", ({ tool, brush, index, expected }) => {
    const out = normalizeWheelSlots(DEFAULT_WHEEL_SLOTS, DEFAULT_BRUSH_PRESETS, tool, brush, index);
    expect(out.activeWheelSlotIndex).toBe(expected);
  });

  it("an eraser slot without values takes the active eraser preset's size and mode", () => {
    const big: BrushPreset = {
      ...DEFAULT_ERASER_PRESET,
      id: "my-eraser",
      size: 30,
      eraserMode: "stroke",
    };
    const slots = DEFAULT_WHEEL_SLOTS.map((slot) =>
      slot.kind === "tool" && slot.tool === "eraser"
        ? { slotId: slot.slotId, kind: "tool", tool: "eraser" }
        : slot,
    );
    const out = normalizeWheelSlots(
      slots,
      [...DEFAULT_BRUSH_PRESETS, big],
      "eraser",
      "my-eraser",
      4,
    );
    expect(out.wheelSlots[4]).toMatchObject({
      tool: "eraser",
      eraserSize: 30,
      eraserMode: "stroke",
    });
    expect(out.activeWheelSlotIndex).toBe(4);
  });

  it("a brush slot whose preset is nowhere gets the default gel under <slotId>-gel", () => {
    const slots = [...DEFAULT_WHEEL_SLOTS];
    slots[2] = {
      slotId: "slot-2",
      kind: "brush",
      brushId: "",
      preset: undefined,
    } as unknown as ToolWheelSlot;
    const out = normalizeWheelSlots(slots, [], "gel", "gel", 0);
    expect(out.wheelSlots[2]).toMatchObject({ brushId: "slot-2-pencil" });
    slots[2] = { slotId: "slot-2", kind: "brush", brushId: "lost" } as unknown as ToolWheelSlot;
    const lost = normalizeWheelSlots(slots.slice(2, 3), [], "gel", "gel", 0);
    expect(lost.wheelSlots[0]).toMatchObject({
      brushId: "lost",
      preset: { kind: "gel", color: "#202124" },
    });
  });

  it("duplicate slot ids get a dash and their index", () => {
    const slots = [makeToolSlot("a", "pan"), makeToolSlot("a", "note")];
    const out = normalizeWheelSlots(slots, [], "pan", "gel", 0);
    expect(out.wheelSlots.slice(0, 2).map((s) => s.slotId)).toEqual(["a", "a-1"]);
  });
});

// Seeded damage generator: the invariants must hold whatever the stored wheel held.
function lcg(seed: number) {
  let s = seed >>> 0;
  return () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32;
}

function damagedSlot(rnd: () => number, n: number): unknown {
  const pick = <T>(list: readonly T[]) => list[Math.floor(rnd() * list.length)]!;
  const ids = ["slot-0", "slot-1", "slot-2", "", "x", `slot-${n}`, "slot-1-gel"];
  const brushIds = ["gel", "fountain", "", "slot-1-gel", "canvas-fine-pen", "ghost"];
  switch (Math.floor(rnd() * 7)) {
    case 0:
      return null;
    case 1:
      return {
        slotId: pick(ids),
        kind: "tool",
        tool: pick(["eraser", "laser", "lasso", "bogus", "clip"]),
      };
    case 2:
      return {
        slotId: pick(ids),
        kind: "shape",
        shapeConfig: rnd() < 0.5 ? { shapeKind: "ellipse" } : 7,
      };
    case 3:
      return { slotId: pick(ids), kind: "brush", brushId: pick(brushIds) };
    case 4:
      return {
        slotId: pick(ids),
        kind: "brush",
        brushId: pick(brushIds),
        preset: { ...pick(DEFAULT_BRUSH_PRESETS), id: pick(brushIds) },
      };
    case 5:
      return {
        slotId: pick(ids),
        kind: "brush",
        brushId: pick(brushIds),
        preset: { kind: "crayon" },
      };
    default:
      return "junk";
  }
}

describe("normalizeWheelSlots on randomly damaged wheels", () => {
  it.each([1, 7, 99, 2026])("keeps its invariants (seed %i)", (seed) => {
    const rnd = lcg(seed);
    for (let run = 0; run < 300; run++) {
      const length = Math.floor(rnd() * 12);
      const slots = Array.from({ length }, (_, n) => damagedSlot(rnd, n));
      const list = DEFAULT_BRUSH_PRESETS.filter(() => rnd() < 0.5).map((p) =>
        rnd() < 0.2 ? { ...p, id: "slot-1-gel" } : p,
      );
      const tool = ["gel", "lasso", "eraser", "clip", "shape"][Math.floor(rnd() * 5)];
      const out = normalizeWheelSlots(slots, list, tool, "gel", Math.floor(rnd() * 10) - 1);
      expect(out.wheelSlots).toHaveLength(8);
      expect(new Set(out.wheelSlots.map((s) => s.slotId)).size).toBe(8);
      const brushSlots = out.wheelSlots.filter((s) => s.kind === "brush");
      expect(new Set(brushSlots.map((s) => s.brushId)).size).toBe(brushSlots.length);
      expect(new Set(out.brushSlots.map((p) => p.id)).size).toBe(out.brushSlots.length);
      for (const slot of brushSlots) {
        expect(slot.preset.id).toBe(slot.brushId);
        expect(out.brushSlots.find((p) => p.id === slot.brushId)).toEqual(slot.preset);
      }
      const i = out.activeWheelSlotIndex;
      expect(i >= -1 && i < 8).toBe(true);
    }
  });
});

describe("clip and fine pen", () => {
  it("clip active at index 6 becomes the fine pen there", () => {
    const out = replaceClipWithFinePen(
      defaultWheel({ activeTool: "clip", activeWheelSlotIndex: 6 }),
    );
    expect(out.wheelSlots[6]).toMatchObject({
      slotId: "slot-6",
      kind: "brush",
      brushId: "canvas-fine-pen",
    });
    expect(out.activeTool).toBe("gel");
    expect(out.activeBrushId).toBe("canvas-fine-pen");
    expect(out.activeWheelSlotIndex).toBe(6);
    expect(out.brushSlots.at(-1)).toEqual(FINE_PEN_PRESET);
  });

  it("clip chosen outside the wheel falls back to the first gel preset and slot", () => {
    const noClipSlot = DEFAULT_WHEEL_SLOTS.map((slot, i) =>
      i === 6 ? makeToolSlot("slot-6", "pan") : slot,
    );
    const out = replaceClipWithFinePen(
      defaultWheel({ activeTool: "clip", activeWheelSlotIndex: -1, wheelSlots: noClipSlot }),
    );
    expect(out).toMatchObject({ activeTool: "gel", activeBrushId: "gel", activeWheelSlotIndex: 0 });
  });

  it("a wheel without clip is left as it is", () => {
    const wheel = replaceClipWithFinePen(defaultWheel());
    expect(replaceClipWithFinePen(wheel)).toEqual(wheel);
  });

  it("restores an untouched fine pen and leaves an edited one alone", () => {
    const replaced = replaceClipWithFinePen(
      defaultWheel({ activeTool: "clip", activeWheelSlotIndex: 6 }),
    );
    const restored = restoreClipSlot(replaced);
    expect(restored.wheelSlots[6]).toEqual(makeToolSlot("slot-6", "clip"));
    expect(restored.activeWheelSlotIndex).toBe(-1);

    const edited = replaced.wheelSlots.map((slot, i) =>
      i === 6 && slot.kind === "brush"
        ? makeBrushSlot(slot.slotId, { ...slot.preset, size: 2 })
        : slot,
    );
    const kept = restoreClipSlot({ ...replaced, wheelSlots: edited });
    expect(slotToolKind(kept.wheelSlots[6]!)).toBe("gel");
  });
});

describe("tool state and tool sets", () => {
  it("an edited active preset flows back into the brush list and its slot", () => {
    const red = { ...gel, color: "#FF0000" };
    const out = toolWheelFromState({
      activeTool: "gel",
      activeBrushPreset: red,
      brushSlots: DEFAULT_BRUSH_PRESETS,
      wheelSlots: DEFAULT_WHEEL_SLOTS,
      activeWheelSlotIndex: 0,
    });
    expect(out.brushSlots.find((p) => p.id === "gel")?.color).toBe("#FF0000");
    expect(out.wheelSlots[0]).toMatchObject({ preset: { color: "#FF0000" } });
  });

  it.each(BUILT_IN_TOOL_SETS.map((set) => [set.id, set] as const))(
    "built-in %s has eight slots, its presets and an eraser, and applies to its first pen",
    (_id, set) => {
      expect(set.wheelSlots).toHaveLength(8);
      expect(set.brushSlots.at(-1)).toMatchObject({ kind: "eraser", name: "橡皮擦" });
      expect(normalizeToolWheel({ ...set, activeTool: "gel" }).wheelSlots).toEqual(set.wheelSlots);
      const applied = toolWheelFromToolSet(set, defaultWheel());
      const first = set.wheelSlots[0]!;
      expect(applied).toMatchObject({ activeToolSetId: set.id, activeWheelSlotIndex: 0 });
      expect(applied.activeTool).toBe(slotToolKind(first));
      expect(applied.activeBrushId).toBe(first.kind === "brush" ? first.brushId : "");
    },
  );

  it("a set without brush slots activates slot 0 and its tool", () => {
    const set = { id: "s", brushSlots: [gel], wheelSlots: [makeToolSlot("t0", "note")] };
    const out = toolWheelFromToolSet(set, defaultWheel());
    expect(out).toMatchObject({
      activeTool: "note",
      activeWheelSlotIndex: 0,
      activeBrushId: "gel",
    });
  });

  it("lists built-ins first and ignores a stored set that takes a built-in id", () => {
    const user = (id: string): ToolSet => ({
      ...BUILT_IN_TOOL_SETS[0]!,
      id,
      name: "我的",
      builtIn: false,
    });
    const ids = toolSetList([user("mine"), user("paper-reading")]).map((s) => s.id);
    expect(ids).toEqual(["math-derivation", "paper-reading", "dark-chalkboard", "mine"]);
  });
});

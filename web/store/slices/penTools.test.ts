import { beforeEach, describe, expect, it } from "vitest";
import type { BrushPreset } from "../../core/brushPreset";
import {
  DEFAULT_ERASER_PRESET,
  DEFAULT_SHAPE_CONFIG,
  defaultBrushSlots,
  FINE_PEN_ID,
} from "../../pen-tools/model/presets";
import { BUILT_IN_TOOL_SETS } from "../../pen-tools/model/toolSets";
import { DEFAULT_WHEEL_SLOTS, makeBrushSlot, makeToolSlot } from "../../pen-tools/model/toolWheel";
import { CHILD, freshStore, type Counted, WORKSPACE } from "../testSupport";
import { flushPersistence, useVelStore } from "../useVelStore";
import { INITIAL_PEN_TOOL_DATA } from "./penTools";

const store = () => useVelStore.getState();
const brush = () => store().activeBrushPreset as BrushPreset;
const listed = (id: string) => store().brushSlots.find((p) => p.id === id);

let ctx: Counted;

async function fresh(documents?: Parameters<typeof freshStore>[0]) {
  ctx = await freshStore(documents);
  useVelStore.setState({
    ...INITIAL_PEN_TOOL_DATA,
    activeTool: "gel",
    activeBrushPreset: { ...defaultBrushSlots()[0]! },
    brushSlots: defaultBrushSlots(),
    wheelSlots: DEFAULT_WHEEL_SLOTS,
    activeWheelSlotIndex: 0,
    activeTabId: null,
    lastToolWheelBeforePreset: null,
    activeToolSetId: undefined,
  });
}

beforeEach(() => fresh());

describe("the active tool and brush", () => {
  it("activates a brush slot with its preset, the eraser slot with the list's eraser, a tool slot with the brush", () => {
    store().activateWheelSlot(2);
    expect([store().activeTool, brush().id, store().activeWheelSlotIndex]).toEqual([
      "pencil",
      "pencil",
      2,
    ]);
    store().activateWheelSlot(4);
    expect([store().activeTool, brush().kind, brush().size, store().eraserMode]).toEqual([
      "eraser",
      "eraser",
      16,
      "partial",
    ]);
    store().activateWheelSlot(5);
    expect([store().activeTool, brush().id]).toEqual(["select-lasso", "eraser"]);
    const before = useVelStore.getState();
    store().activateWheelSlot(11);
    expect(useVelStore.getState()).toBe(before);
  });

  it("gives the ballpoint chosen off the wheel its fallback preset", () => {
    store().setActiveTool("ballpoint");
    expect([store().activeTool, brush().id, brush().size, store().activeWheelSlotIndex]).toEqual([
      "ballpoint",
      "ballpoint",
      2.4,
      -1,
    ]);
  });

  it("picks a preset by id: on the wheel its slot, off it the tool alone", () => {
    store().setActiveBrushPreset("neon");
    expect([store().activeTool, brush().id, store().activeWheelSlotIndex]).toEqual([
      "neon",
      "neon",
      -1,
    ]);
    store().setActiveBrushPreset("highlighter");
    expect(store().activeWheelSlotIndex).toBe(3);
    store().setActiveBrushPreset("eraser");
    expect([store().activeTool, store().activeWheelSlotIndex]).toEqual(["eraser", 4]);
    const before = useVelStore.getState();
    store().setActiveBrushPreset("nothing-like-it");
    expect(useVelStore.getState()).toBe(before);
  });

  it("changes the brush only while the tool is the brush's kind", () => {
    store().setActiveColor("#abc");
    expect([brush().color, listed("gel")!.color, store().activeColor]).toEqual([
      "#AABBCC",
      "#AABBCC",
      "#AABBCC",
    ]);
    expect(store().recentColors[0]).toBe("#AABBCC");
    const slot = store().wheelSlots[0]!;
    expect(slot.kind === "brush" && slot.preset.color).toBe("#AABBCC");
    store().activateWheelSlot(5);
    store().setActiveColor("#112233");
    store().setActiveOpacity(0.2);
    expect([brush().color, brush().opacity]).toEqual(["#AABBCC", 1]);
    store().setActiveColor("not a colour");
    expect(brush().color).toBe("#AABBCC");
  });

  it.each([
    [0, 3.5],
    [-2, 3.5],
    [Number.NaN, 3.5],
    [7.5, 7.5],
  ])("setActiveSize(%s) leaves the gel pen at %s", (size, after) => {
    store().setActiveSize(size);
    expect(brush().size).toBe(after);
  });

  it("clamps opacity and smoothing and ignores a bad pressure exponent", () => {
    store().setActiveOpacity(1.7);
    store().setActiveSmoothing(-1);
    store().setActivePressureGamma(0);
    store().setActivePressureGamma(1.5);
    expect([brush().opacity, brush().smoothing, brush().pressureGamma]).toEqual([1, 0, 1.5]);
  });

  it("gives an active eraser slot the size and mode, not the eraser of the list", () => {
    store().activateWheelSlot(4);
    store().setActiveSize(24);
    store().setEraserMode("stroke");
    const slot = store().wheelSlots[4]!;
    expect(slot.kind === "tool" && [slot.eraserSize, slot.eraserMode]).toEqual([24, "stroke"]);
    expect([brush().size, brush().eraserMode, store().activeSize]).toEqual([24, "stroke", 24]);
    expect(listed("eraser")).toMatchObject({ size: 16, eraserMode: "partial" });
    // Leaving the slot does not carry its size into the list either.
    store().activateWheelSlot(5);
    expect(listed("eraser")!.size).toBe(16);
  });

  it("renames a preset in the list and in its slot", () => {
    store().updateBrushSlot("fountain", { name: "蓝钢笔", id: "hijack" });
    expect(listed("fountain")!.name).toBe("蓝钢笔");
    const slot = store().wheelSlots[1]!;
    expect(slot.kind === "brush" && slot.preset.name).toBe("蓝钢笔");
    store().updateBrushSlot("gone", { name: "x" });
    expect(store().brushSlots.some((p) => p.name === "x")).toBe(false);
  });

  it("keeps shape and laser settings only for their tools, in their slots", () => {
    store().setShapeConfig({ shapeKind: "ellipse" });
    expect(store().shapeConfig).toEqual(DEFAULT_SHAPE_CONFIG);
    store().setWheelSlot(7, { slotId: "x", kind: "shape", shapeConfig: DEFAULT_SHAPE_CONFIG });
    store().activateWheelSlot(7);
    store().setShapeConfig({ maskReveal: true, color: "#0000ff" });
    const slot = store().wheelSlots[7]!;
    expect(slot.kind === "shape" && slot.shapeConfig).toMatchObject({
      maskReveal: true,
      fillMode: "fill",
    });
    expect(store().shapeConfig.maskReveal).toBe(true);
    expect(store().recentColors[0]).toBe("#0000FF");
    store().setActiveSize(6);
    expect(store().shapeConfig.strokeWidth).toBe(6);
    store().setLaserConfig({ size: 9 });
    expect(store().laserConfig.size).toBe(6);
  });

  it("returns from the clip tool to the slot it left", () => {
    store().activateWheelSlot(2);
    store().setClipMode(true);
    expect([store().activeTool, store().clipMode, store().activeWheelSlotIndex]).toEqual([
      "clip",
      true,
      6,
    ]);
    store().setClipMode(false);
    expect([store().activeTool, store().activeWheelSlotIndex, store().clipMode]).toEqual([
      "pencil",
      2,
      false,
    ]);
  });
});

describe("the wheel's slots", () => {
  it("puts a fresh copy of a brush into a slot and drops the old brush", () => {
    const fineLiner = {
      ...defaultBrushSlots()[0]!,
      id: "gel",
      name: "细线",
      size: 0.8,
      pressureGamma: undefined,
    };
    store().setWheelSlot(1, makeBrushSlot("ignored", fineLiner));
    const slot = store().wheelSlots[1]!;
    expect(slot.slotId).toBe("slot-1");
    expect(slot.kind === "brush" && slot.brushId).toMatch(/^slot-1-gel-[0-9a-f-]{36}$/);
    expect(slot.kind === "brush" && slot.preset.pressureGamma).toBe(1);
    expect(listed("fountain")).toBeUndefined();
    expect(store().brushSlots.some((p) => p.name === "细线")).toBe(true);
  });

  it("re-activates a replaced active slot", () => {
    store().activateWheelSlot(5);
    store().setWheelSlot(5, makeToolSlot("x", "pan"));
    expect([store().activeTool, store().activeWheelSlotIndex]).toEqual(["pan", 5]);
  });

  it("lets the clip tool stay active only where there is a PDF", () => {
    useVelStore.setState({ activePdfDocId: null });
    store().activateWheelSlot(5);
    store().setWheelSlot(5, makeToolSlot("x", "clip"));
    expect([store().activeTool, store().activeWheelSlotIndex]).toEqual(["select-lasso", -1]);
  });

  it.each([-1, 8, 2.5])("ignores slot index %s", (index) => {
    const before = store().wheelSlots;
    store().setWheelSlot(index, makeToolSlot("x", "pan"));
    expect(store().wheelSlots).toBe(before);
  });

  it("moves a slot and keeps the active one active", () => {
    store().activateWheelSlot(3);
    store().moveWheelSlot(3, 0);
    expect(store().wheelSlots[0]!.slotId).toBe("slot-3");
    expect([store().activeWheelSlotIndex, store().activeTool]).toEqual([0, "highlighter"]);
    store().moveWheelSlot(1, 1);
    store().moveWheelSlot(1, 9);
    expect(
      store()
        .wheelSlots.map((s) => s.slotId)
        .slice(0, 2),
    ).toEqual(["slot-3", "slot-0"]);
  });

  it("rebuilds the default slots on reset, with the user's presets", () => {
    store().setActiveColor("#123456");
    store().setWheelSlot(0, makeToolSlot("x", "laser"));
    store().resetWheelSlots();
    expect(store().wheelSlots.map((s) => s.kind)).toEqual(DEFAULT_WHEEL_SLOTS.map((s) => s.kind));
    const gel = store().wheelSlots[0]!;
    expect(gel.kind === "brush" && gel.brushId).toBe("gel");
  });

  it("accepts only the two pen box styles and the three docks", () => {
    store().setPenBoxStyle("dock" as never);
    store().setPenBoxDock("top" as never);
    expect([store().penBoxStyle, store().penBoxDock]).toEqual(["wheel", "bottom"]);
    store().setPenBoxStyle("capsule");
    store().setPenBoxDock("right");
    expect([store().penBoxStyle, store().penBoxDock]).toEqual(["capsule", "right"]);
    store().setWheelPosition({ x: 1, y: Number.NaN });
    expect(store().wheelPosition).toBeNull();
  });

  it("writes the tool state to the settings record and the last wheel in one flush", async () => {
    store().activateWheelSlot(3);
    store().setActiveSize(24);
    store().setPenBoxStyle("capsule");
    await flushPersistence();
    const settings = (await ctx.db.kv.get("settings"))!.value as Record<string, unknown>;
    expect(settings).toMatchObject({
      penBoxStyle: "capsule",
      activeTool: "highlighter",
      activeWheelSlotIndex: 3,
    });
    expect((settings.activeBrushPreset as BrushPreset).size).toBe(24);
    const wheel = (await ctx.db.kv.get("last-active-tool-wheel"))!.value as Record<string, unknown>;
    expect(wheel).toMatchObject({
      activeTool: "highlighter",
      activeBrushId: "highlighter",
      activeWheelSlotIndex: 3,
    });
    expect(store().lastActiveToolWheel?.activeWheelSlotIndex).toBe(3);
  });

  it("restores the pen box style and the active slot when the settings load again", async () => {
    store().activateWheelSlot(3);
    store().setPenBoxStyle("capsule");
    await flushPersistence();
    useVelStore.setState({
      ...INITIAL_PEN_TOOL_DATA,
      activeWheelSlotIndex: 0,
      activeTool: "gel",
      hydrated: false,
    });
    await store().hydrateFromDb();
    expect([
      store().penBoxStyle,
      store().activeWheelSlotIndex,
      store().activeTool,
      brush().id,
    ]).toEqual(["capsule", 3, "highlighter", "highlighter"]);
    expect(store().activeSize).toBe(18);
  });

  it("records the wheel on the active workspace", async () => {
    useVelStore.setState({ activeTabId: WORKSPACE.id });
    store().activateWheelSlot(2);
    const doc = store().documents.find((d) => d.id === WORKSPACE.id)!;
    expect((doc.toolWheel as { activeWheelSlotIndex: number }).activeWheelSlotIndex).toBe(2);
    expect(doc.syncState).toBe("unsynced");
  });
});

describe("brush-list operations", () => {
  it("duplicates the gel pen as 签字笔 7 beside it and activates the copy off the wheel", () => {
    store().duplicateBrush();
    expect(store().brushSlots[1]).toMatchObject({ name: "签字笔 7", kind: "gel" });
    expect([brush().name, store().activeWheelSlotIndex]).toEqual(["签字笔 7", -1]);
  });

  it("deletes an extra brush and activates the next, but never the last drawing brush", () => {
    store().deleteBrush(listed("engineering")!);
    expect(listed("engineering")).toBeUndefined();
    expect(brush().id).toBe("neon");
    useVelStore.setState({ brushSlots: [listed("neon")!, DEFAULT_ERASER_PRESET], wheelSlots: [] });
    const before = store().brushSlots;
    store().deleteBrush(listed("neon")!);
    expect(store().brushSlots).toBe(before);
  });

  it("moves a drawing brush and keeps the erasers last", () => {
    store().moveBrush(5, 0);
    expect(store().brushSlots.map((p) => p.id)).toEqual([
      "neon",
      "gel",
      "fountain",
      "pencil",
      "highlighter",
      "engineering",
      "eraser",
    ]);
  });

  it("turns the active highlighter into a pencil of 3 pt at 0.8, and the tool follows", () => {
    store().activateWheelSlot(3);
    store().changeBrushKind(brush(), "pencil");
    expect([brush().kind, brush().size, brush().opacity, store().activeTool]).toEqual([
      "pencil",
      3,
      0.8,
      "pencil",
    ]);
  });
});

describe("tool sets", () => {
  it("saves the current wheel as a set and queues its toolPresets operation", async () => {
    expect(store().saveCurrentAsToolSet("   ")).toBeNull();
    const saved = store().saveCurrentAsToolSet(" 我的笔袋 ")!;
    expect(saved).toMatchObject({ name: "我的笔袋", icon: "custom" });
    expect(store().toolSets.at(-1)).toBe(saved);
    await flushPersistence();
    expect(await ctx.db.toolSets.get(saved.id)).toMatchObject({ name: "我的笔袋" });
    const ops = await ctx.db.syncOpsV2.toArray();
    expect(ops).toContainEqual(
      expect.objectContaining({
        collection: "toolPresets",
        documentId: saved.id,
        entityId: saved.id,
        action: "put",
      }),
    );
  });

  it("renames and deletes only user sets; a blank name keeps the old one", async () => {
    const saved = store().saveCurrentAsToolSet("甲")!;
    store().renameToolSet(saved.id, "  ");
    store().renameToolSet(BUILT_IN_TOOL_SETS[0]!.id, "改名");
    expect(store().toolSets.find((s) => s.id === saved.id)!.name).toBe("甲");
    expect(store().toolSets[0]!.name).toBe("数理推导");
    store().renameToolSet(saved.id, "乙");
    expect(store().toolSets.at(-1)!.name).toBe("乙");
    store().deleteToolSet(BUILT_IN_TOOL_SETS[1]!.id);
    store().deleteToolSet(saved.id);
    expect(store().toolSets.map((s) => s.id)).toEqual(BUILT_IN_TOOL_SETS.map((s) => s.id));
    await flushPersistence();
    expect(await ctx.db.toolSets.get(saved.id)).toBeUndefined();
    const op = (await ctx.db.syncOpsV2.toArray()).find((o) => o.entityId === saved.id);
    expect(op?.action).toBe("delete");
  });

  it("applies a built-in set and takes it back", () => {
    store().activateWheelSlot(2);
    expect(store().applyToolSet("paper-reading")).toBe(true);
    expect([store().activeToolSetId, brush().id, store().activeWheelSlotIndex]).toEqual([
      "paper-reading",
      "paper-gel-black",
      0,
    ]);
    expect(store().lastToolWheelBeforePreset?.activeWheelSlotIndex).toBe(2);
    store().undoLastToolSet();
    expect([
      store().activeTool,
      store().activeWheelSlotIndex,
      store().lastToolWheelBeforePreset,
    ]).toEqual(["pencil", 2, null]);
    expect(store().applyToolSet("no-such-set")).toBe(false);
  });

  it("puts the fine pen in place of the clip tool in a workspace without documents", async () => {
    await fresh([WORKSPACE, CHILD]);
    useVelStore.setState({ activeTabId: WORKSPACE.id });
    store().applyToolSet("paper-reading");
    const clipSlot = store().wheelSlots.find((s) => s.slotId === "paper-reading-slot-6")!;
    expect(clipSlot.kind === "brush" && clipSlot.brushId).toBe(FINE_PEN_ID);
  });

  it("loads the saved sets after the built-ins, never one that shadows a built-in", async () => {
    const saved = store().saveCurrentAsToolSet("丙")!;
    await flushPersistence();
    await ctx.db.toolSets.put({ ...saved, id: "math-derivation", name: "冒名" });
    useVelStore.setState({ toolSets: BUILT_IN_TOOL_SETS, hydrated: false });
    await store().hydrateFromDb();
    expect(store().toolSets.map((s) => s.name)).toEqual(["数理推导", "论文精读", "深色黑板", "丙"]);
  });

  it("forgets the active set when it is deleted", () => {
    const saved = store().saveCurrentAsToolSet("丁")!;
    store().applyToolSet(saved.id);
    expect(store().activeToolSetId).toBe(saved.id);
    store().deleteToolSet(saved.id);
    expect(store().activeToolSetId).toBeUndefined();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BrushPreset } from "../../core/brushPreset";
import type { Stroke } from "../../core/stroke";
import type { ActiveSelection, SelectionBrushDraft } from "../../canvas/model/interactionContext";
import { freshStore, stroke, TARGET } from "../../store/testSupport";
import { canUndo, useVelStore } from "../../store/useVelStore";
import { INITIAL_PEN_TOOL_DATA } from "../../store/slices/penTools";
import { availabilityOf, PenAttributeController, type ToolInputs } from "./penAttributeController";
import { DEFAULT_ERASER_PRESET, DEFAULT_SHAPE_CONFIG, defaultBrushSlots } from "./presets";
import { DEFAULT_WHEEL_SLOTS } from "./toolWheel";
import { flushWheelCommit, registerWheelCommit } from "./wheelCommit";
import { storeBridge } from "../ui/usePenAttributeController";

const store = () => useVelStore.getState();

const gel = (over: Partial<BrushPreset> = {}) => ({ ...defaultBrushSlots()[0]!, ...over });

function selectionOf(strokes: readonly Stroke[]): ActiveSelection {
  return { targetId: TARGET, strokeIds: strokes.map((s) => s.id), strokes };
}

function placed(...brushes: Partial<Stroke>[]): Stroke[] {
  const strokes = brushes.map((b) => stroke({ layerId: "tool:gel", ...b }) as unknown as Stroke);
  useVelStore.setState({ strokesByTarget: { [TARGET]: strokes as never } });
  return strokes;
}

let drafts: (SelectionBrushDraft | undefined)[];
let controller: PenAttributeController;

beforeEach(async () => {
  await freshStore();
  useVelStore.setState({
    ...INITIAL_PEN_TOOL_DATA,
    activeTool: "gel",
    activeBrushPreset: gel(),
    brushSlots: defaultBrushSlots(),
    wheelSlots: DEFAULT_WHEEL_SLOTS,
    activeWheelSlotIndex: 0,
  });
  drafts = [];
  controller = new PenAttributeController(storeBridge, (d) => drafts.push(d));
});

afterEach(() => {
  controller.dispose();
  vi.useRealTimers();
});

const tools = (over: Partial<ToolInputs>): ToolInputs => ({
  activeTool: "gel",
  activeBrushPreset: gel(),
  clipMode: false,
  shapeConfig: DEFAULT_SHAPE_CONFIG,
  laserConfig: { color: "#FF2E4C", size: 6 },
  ...over,
});

describe("availability by tool", () => {
  it.each([
    ["a gel pen", tools({}), [true, true, true, true]],
    ["the free lasso", tools({ activeTool: "select-lasso" }), [false, false, false, false]],
    [
      "the eraser",
      tools({ activeTool: "eraser", activeBrushPreset: DEFAULT_ERASER_PRESET }),
      [false, true, false, false],
    ],
    ["the shape tool", tools({ activeTool: "shape" }), [true, true, true, false]],
    ["the laser", tools({ activeTool: "laser" }), [true, true, false, false]],
    ["the clip tool", tools({ activeTool: "clip", clipMode: true }), [false, false, false, false]],
  ])("with %s: colour, size, opacity, smoothing are %j", (_, input, [c, s, o, m]) => {
    const a = availabilityOf(input, undefined);
    expect([
      a.colorAvailable,
      a.attributeAvailable.size,
      a.attributeAvailable.opacity,
      a.attributeAvailable.smoothing,
    ]).toEqual([c, s, o, m]);
  });

  it("lets a selection edit everything, smoothing only with handwriting in it", () => {
    const [shape] = placed({
      shape: {
        kind: "rect",
        x1: 0,
        y1: 0,
        x2: 9,
        y2: 9,
        fillMode: "stroke",
        strokeColor: "#000000",
        fillColor: "none",
        strokeWidth: 2,
        opacity: 1,
      },
    });
    const a = availabilityOf(tools({ activeTool: "select-lasso" }), selectionOf([shape!]));
    expect([
      a.colorAvailable,
      a.attributeAvailable.size,
      a.attributeAvailable.opacity,
      a.attributeAvailable.smoothing,
    ]).toEqual([true, true, true, false]);
  });

  it("changes the eraser's radius through the size, and nothing else", () => {
    store().activateWheelSlot(4);
    controller.applySize(30);
    controller.applyColor("#FF0000");
    expect((store().activeBrushPreset as BrushPreset).size).toBe(30);
    expect(store().recentColors[0]).not.toBe("#FF0000");
  });

  it("puts the colour into the fill of a shape drawn both ways while the fill channel is chosen", () => {
    useVelStore.setState({
      activeTool: "shape",
      activeWheelSlotIndex: -1,
      shapeConfig: { ...DEFAULT_SHAPE_CONFIG, fillMode: "both" },
    });
    controller.setShapeColorChannel("fill");
    controller.applyColor("#00FF00");
    expect(store().shapeConfig).toMatchObject({
      fillColor: "#00FF00",
      color: DEFAULT_SHAPE_CONFIG.color,
    });
    expect(controller.display().color).toBe("#00FF00");
  });
});

describe("mixed flags", () => {
  it("mix colour and kind for a red gel and a blue pencil", () => {
    const strokes = placed(
      { brush: gel({ color: "#DC2626" }) },
      { brush: { ...gel(), kind: "pencil", color: "#2563EB" } },
    );
    controller.setSelection(selectionOf(strokes));
    const d = controller.display();
    expect([d.mixedColor, d.mixedKind, d.mixedSize]).toEqual([true, true, false]);
  });

  it("do not count a shape for kind, nor a case difference for colour", () => {
    const strokes = placed(
      { brush: gel({ color: "#dc2626" }) },
      {
        brush: gel({ color: "#DC2626" }),
        shape: {
          kind: "rect",
          x1: 0,
          y1: 0,
          x2: 9,
          y2: 9,
          fillMode: "stroke",
          strokeColor: "#DC2626",
          fillColor: "none",
          strokeWidth: 3.5,
          opacity: 1,
        },
      },
    );
    controller.setSelection(selectionOf(strokes));
    const d = controller.display();
    expect([d.mixedKind, d.mixedColor, d.mixedSize]).toEqual([false, false, false]);
  });
});

describe("edits of a selection", () => {
  it("preview through the draft and commit one undoable change", () => {
    const strokes = placed({ brush: gel() }, { brush: gel() });
    controller.setSelection(selectionOf(strokes));
    controller.scrub("size", 6);
    expect(drafts.at(-1)).toEqual({ targetId: TARGET, patch: { size: 6 } });
    expect(controller.display().size).toBe(6);
    expect((store().strokesByTarget[TARGET]![0] as unknown as Stroke).brush.size).toBe(3.5);
    controller.commitScrub("size", 6);
    expect(drafts.at(-1)).toBeUndefined();
    expect(
      store().strokesByTarget[TARGET]!.map((s) => (s as unknown as Stroke).brush.size),
    ).toEqual([6, 6]);
    expect(store().undoByTarget[TARGET]).toHaveLength(1);
  });

  it("withdraw a cancelled drag without a change", () => {
    const strokes = placed({ brush: gel() });
    controller.setSelection(selectionOf(strokes));
    controller.scrub("opacity", 0.3);
    controller.commitScrub("opacity", null);
    expect(drafts.at(-1)).toBeUndefined();
    expect(canUndo(store(), TARGET)).toBe(false);
  });

  it("apply a slot's preset, but never an eraser", () => {
    expect(controller.applySlotPreset(gel())).toBe(false);
    const strokes = placed({ brush: gel() });
    controller.setSelection(selectionOf(strokes));
    expect(controller.applySlotPreset(DEFAULT_ERASER_PRESET)).toBe(false);
    expect(canUndo(store(), TARGET)).toBe(false);
    expect(
      controller.applySlotPreset({
        ...gel(),
        id: "hl",
        kind: "highlighter",
        size: 18,
        color: "#FACC15",
      }),
    ).toBe(true);
    expect((store().strokesByTarget[TARGET]![0] as unknown as Stroke).brush).toMatchObject({
      kind: "highlighter",
      size: 18,
    });
  });

  it("commit three wheel steps within 350 ms as one undo entry", () => {
    vi.useFakeTimers();
    const strokes = placed({ brush: gel({ size: 3.5 }) });
    controller.setSelection(selectionOf(strokes));
    for (const size of [4, 4.5, 5]) {
      controller.queueWheelPatch({ size });
      vi.advanceTimersByTime(200);
    }
    expect(controller.readWheelBrush().size).toBe(5);
    expect(canUndo(store(), TARGET)).toBe(false);
    vi.advanceTimersByTime(200);
    expect((store().strokesByTarget[TARGET]![0] as unknown as Stroke).brush.size).toBe(5);
    expect(store().undoByTarget[TARGET]).toHaveLength(1);
    expect(drafts.at(-1)).toBeUndefined();
  });

  it("commit a pending wheel patch at once on Escape, an undo key, a pointer down or a new selection", () => {
    vi.useFakeTimers();
    const strokes = placed({ brush: gel({ size: 3.5 }) }, { brush: gel({ size: 3.5 }) });
    controller.setSelection(selectionOf(strokes));
    controller.queueWheelPatch({ size: 4 });
    controller.windowKeyDown({ key: "Escape" });
    expect(store().undoByTarget[TARGET]).toHaveLength(1);
    controller.queueWheelPatch({ size: 4.5 });
    controller.windowKeyDown({ key: "z", ctrlKey: true });
    expect(store().undoByTarget[TARGET]).toHaveLength(2);
    controller.queueWheelPatch({ opacity: 0.5 });
    controller.windowPointerDown(true);
    expect(store().undoByTarget[TARGET]).toHaveLength(3);
    controller.queueWheelPatch({ opacity: 0.4 });
    controller.setSelection(selectionOf([strokes[0]!]));
    expect(store().undoByTarget[TARGET]).toHaveLength(4);
    vi.advanceTimersByTime(1000);
    expect(store().undoByTarget[TARGET]).toHaveLength(4);
  });

  it("lets another owner's wheel preview commit this one first, and the other way round", () => {
    vi.useFakeTimers();
    const strokes = placed({ brush: gel({ size: 3.5 }) });
    controller.setSelection(selectionOf(strokes));
    controller.queueWheelPatch({ size: 6 });
    const other = vi.fn();
    registerWheelCommit(other);
    expect(store().undoByTarget[TARGET]).toHaveLength(1);
    controller.queueWheelPatch({ size: 7 });
    expect(other).toHaveBeenCalledOnce();
    flushWheelCommit();
    expect(store().undoByTarget[TARGET]).toHaveLength(2);
  });

  it("apply wheel patches to the tool at once without a selection", () => {
    controller.queueWheelPatch({ size: 5 });
    expect((store().activeBrushPreset as BrushPreset).size).toBe(5);
    expect(controller.hasPendingWheelPatch).toBe(false);
  });
});

describe("popovers", () => {
  it("toggle, close the colour popover when another opens, and all close on Escape", () => {
    controller.openColor();
    controller.togglePopover("detail");
    expect(controller.getState()).toMatchObject({ popover: "detail", colorOpen: false });
    controller.togglePopover("detail");
    expect(controller.getState().popover).toBeNull();
    controller.openColor();
    expect(controller.windowKeyDown({ key: "Escape", isComposing: true })).toBe(false);
    controller.setEyedropperOpen(true);
    expect(controller.windowKeyDown({ key: "Escape" })).toBe(false);
    controller.setEyedropperOpen(false);
    expect(controller.windowKeyDown({ key: "Escape" })).toBe(true);
    expect(controller.getState().colorOpen).toBe(false);
  });

  it("close on a pointer down outside the pen tools only", () => {
    controller.togglePopover("utility");
    controller.windowPointerDown(true);
    expect(controller.getState().popover).toBe("utility");
    controller.windowPointerDown(false);
    expect(controller.getState().popover).toBeNull();
  });
});

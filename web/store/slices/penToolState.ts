// The one write path of the tool state: every change of the tool, the active
// brush, the brush list, the wheel's slots or the active slot goes through the
// wheel model's repair, recomputes what is derived from it, and is persisted
// to the settings record, the last wheel and the active workspace.
import { isFiniteNumber, isRecord } from "../../core/guards";
import { isBrushKind, type BrushPreset } from "../../core/brushPreset";
import {
  BALLPOINT_FALLBACK_PRESET,
  DEFAULT_BRUSH_PRESETS,
  DEFAULT_ERASER_PRESET,
  DEFAULT_GEL_PRESET,
  DEFAULT_LASER_CONFIG,
  DEFAULT_OPACITY,
  DEFAULT_SHAPE_CONFIG,
  DEFAULT_SMOOTHING,
} from "../../pen-tools/model/presets";
import { isToolId, readToolId } from "../../pen-tools/model/tools";
import {
  slotToolKind,
  toolWheelFromState,
  type ToolWheel,
  type ToolWheelSlot,
} from "../../pen-tools/model/toolWheel";
import type { VelState } from "../types";
import type { SliceContext } from "./context";
import type { PenToolData } from "./penToolTypes";
import { findLibraryDocument, isGuestMode } from "./workspaceShared";

/** The tool fields a change may touch. */
export interface ToolFields {
  readonly activeTool: string;
  readonly activeBrushPreset: BrushPreset;
  readonly brushSlots: readonly BrushPreset[];
  readonly wheelSlots: readonly ToolWheelSlot[];
  readonly activeWheelSlotIndex: number;
  readonly activeToolSetId?: string | undefined;
}

/** A preset good enough to paint with (missing opacity or smoothing take the defaults), or undefined. */
export function asPreset(value: unknown): BrushPreset | undefined {
  if (!isRecord(value) || typeof value.id !== "string" || !isBrushKind(value.kind))
    return undefined;
  if (typeof value.color !== "string" || !isFiniteNumber(value.size)) return undefined;
  if (isFiniteNumber(value.opacity) && isFiniteNumber(value.smoothing))
    return value as unknown as BrushPreset;
  return {
    opacity: DEFAULT_OPACITY,
    smoothing: DEFAULT_SMOOTHING,
    ...withoutNonFinite(value),
  } as unknown as BrushPreset;
}

function withoutNonFinite(value: Readonly<Record<string, unknown>>) {
  const copy = { ...value };
  for (const key of ["opacity", "smoothing"]) if (!isFiniteNumber(copy[key])) delete copy[key];
  return copy;
}

/** The active brush, or the first of the tool's kind, or the gel pen before settings load. */
export function currentBrush(
  state: Pick<VelState, "activeBrushPreset" | "brushSlots" | "activeTool">,
) {
  return (
    asPreset(state.activeBrushPreset) ??
    state.brushSlots.find((p) => p.kind === state.activeTool) ??
    DEFAULT_GEL_PRESET
  );
}

const isEraserSlot = (slot: ToolWheelSlot | undefined) =>
  slot?.kind === "tool" && slot.tool === "eraser";

export function toolFieldsOf(state: VelState): ToolFields {
  const activeTool = readToolId(state.activeTool) || "gel";
  let brush = currentBrush(state);
  // An eraser slot lends the eraser its size and mode; the list keeps its own.
  if (activeTool === "eraser" && isEraserSlot(state.wheelSlots[state.activeWheelSlotIndex]))
    brush = state.brushSlots.find((p) => p.id === brush.id) ?? brush;
  return {
    activeTool,
    activeBrushPreset: brush,
    brushSlots: state.brushSlots,
    wheelSlots: state.wheelSlots,
    activeWheelSlotIndex: state.activeWheelSlotIndex,
    activeToolSetId: state.activeToolSetId,
  };
}

/** The eraser brush of the list, else the default eraser. */
export const listEraser = (list: readonly BrushPreset[]) =>
  list.find((p) => p.kind === "eraser") ?? DEFAULT_ERASER_PRESET;

/** The brush a tool takes when chosen off the wheel. */
export function brushForTool(
  tool: string,
  active: BrushPreset,
  list: readonly BrushPreset[],
): BrushPreset {
  if (active.kind === tool) return active;
  return (
    list.find((p) => p.kind === tool) ??
    DEFAULT_BRUSH_PRESETS.find((p) => p.kind === tool) ??
    (tool === "ballpoint" ? BALLPOINT_FALLBACK_PRESET : active)
  );
}

type Derived = Pick<
  PenToolData,
  | "clipMode"
  | "shapeConfig"
  | "laserConfig"
  | "activeColor"
  | "activeSize"
  | "activeOpacity"
  | "engineeringSubMode"
  | "eraserMode"
>;

export interface NormalizedTools {
  readonly fields: ToolFields & { readonly activeToolSetId?: string | undefined };
  readonly derived: Derived;
  readonly wheel: ToolWheel;
}

/** The tool state after a change, repaired by the wheel model, with what it derives. */
export function normalizeTools(state: VelState, change: Partial<ToolFields>): NormalizedTools {
  const merged: ToolFields = { ...toolFieldsOf(state), ...change };
  const wheel = toolWheelFromState({
    activeTool: merged.activeTool,
    activeBrushPreset: merged.activeBrushPreset,
    brushSlots: merged.brushSlots,
    wheelSlots: merged.wheelSlots,
    activeWheelSlotIndex: merged.activeWheelSlotIndex,
    ...(merged.activeToolSetId !== undefined ? { activeToolSetId: merged.activeToolSetId } : {}),
  });
  const slot = wheel.wheelSlots[wheel.activeWheelSlotIndex];
  let brush =
    wheel.brushSlots.find((p) => p.id === wheel.activeBrushId) ?? merged.activeBrushPreset;
  if (wheel.activeTool === "eraser" && slot?.kind === "tool" && isEraserSlot(slot)) {
    const base = brush.kind === "eraser" ? brush : listEraser(wheel.brushSlots);
    brush = {
      ...base,
      size: slot.eraserSize ?? base.size,
      eraserMode: slot.eraserMode ?? base.eraserMode ?? "partial",
    };
  }
  const derived: Derived = {
    clipMode: wheel.activeTool === "clip",
    shapeConfig: slot?.kind === "shape" ? slot.shapeConfig : DEFAULT_SHAPE_CONFIG,
    laserConfig:
      slot?.kind === "tool" && slot.tool === "laser"
        ? (slot.laserConfig ?? DEFAULT_LASER_CONFIG)
        : DEFAULT_LASER_CONFIG,
    activeColor: brush.color,
    activeSize: brush.size,
    activeOpacity: brush.opacity,
    engineeringSubMode: brush.engineeringSubMode ?? "dashed",
    eraserMode: brush.eraserMode ?? "partial",
  };
  return {
    fields: {
      activeTool: wheel.activeTool,
      activeBrushPreset: brush,
      brushSlots: wheel.brushSlots,
      wheelSlots: wheel.wheelSlots,
      activeWheelSlotIndex: wheel.activeWheelSlotIndex,
      activeToolSetId: wheel.activeToolSetId,
    },
    derived,
    wheel,
  };
}

// The clip-return tool: what was active before the clip tool, for the page's life.
interface ClipReturn {
  readonly tool: string;
  readonly brush: BrushPreset;
  readonly slotId: string | undefined;
}
let clipReturn: ClipReturn | undefined;

export function takeClipReturn(): ClipReturn | undefined {
  return clipReturn;
}

export function forgetClipReturn(): void {
  clipReturn = undefined;
}

/** Applies a tool change: state, settings record, last wheel and the active workspace's wheel. */
export function commitTools(context: SliceContext, change: Partial<ToolFields>): void {
  const { get, set, persistence } = context;
  const state = get();
  const before = toolFieldsOf(state);
  const next = normalizeTools(state, change);
  const { fields, derived, wheel } = next;
  if (fields.activeTool === "clip" && before.activeTool !== "clip") {
    clipReturn = {
      tool: before.activeTool,
      brush: before.activeBrushPreset,
      slotId: state.wheelSlots[state.activeWheelSlotIndex]?.slotId,
    };
  } else if (fields.activeTool !== "clip") {
    clipReturn = undefined;
  }
  set({ ...fields, ...derived, lastActiveToolWheel: wheel } as Partial<VelState>);
  const pipeline = persistence();
  pipeline.recordSettings({
    wheelSlots: fields.wheelSlots,
    brushSlots: fields.brushSlots,
    activeTool: fields.activeTool,
    activeWheelSlotIndex: fields.activeWheelSlotIndex,
    activeBrushPreset: fields.activeBrushPreset,
  });
  pipeline.recordToolWheel(wheel);
  pipeline.scheduleFlush();
  const docId = state.activeTabId;
  if (docId && findLibraryDocument(state.documents, docId) && !isGuestMode()) {
    void get()
      .updateDocument(docId, { toolWheel: wheel })
      .catch(() => {});
  }
}

/** The patch that activates wheel slot `index`, or null when there is none. */
export function activateSlotChange(state: VelState, index: number): Partial<ToolFields> | null {
  const slot = Number.isInteger(index) ? state.wheelSlots[index] : undefined;
  if (!slot) return null;
  const fields = toolFieldsOf(state);
  if (slot.kind === "brush") {
    const preset = slot.preset ?? fields.activeBrushPreset;
    return { activeTool: preset.kind, activeBrushPreset: preset, activeWheelSlotIndex: index };
  }
  if (isEraserSlot(slot)) {
    return {
      activeTool: "eraser",
      activeBrushPreset: listEraser(fields.brushSlots),
      activeWheelSlotIndex: index,
    };
  }
  return { activeTool: slotToolKind(slot), activeWheelSlotIndex: index };
}

/** The patch of choosing a tool: its wheel slot when it has one, else the tool off the wheel. */
export function toolChange(state: VelState, requested: string): Partial<ToolFields> | null {
  const tool = readToolId(requested);
  if (!isToolId(tool)) return null;
  const fields = toolFieldsOf(state);
  const activeSlot = state.wheelSlots[state.activeWheelSlotIndex];
  if (fields.activeTool === tool && activeSlot && slotToolKind(activeSlot) === tool) return null;
  const brush = fields.activeBrushPreset;
  let index = state.wheelSlots.findIndex(
    (s) => s.kind === "brush" && s.preset.kind === tool && s.brushId === brush.id,
  );
  if (index < 0) index = state.wheelSlots.findIndex((s) => slotToolKind(s) === tool);
  if (index >= 0) return activateSlotChange(state, index);
  return {
    activeTool: tool,
    activeWheelSlotIndex: -1,
    activeBrushPreset: brushForTool(tool, brush, fields.brushSlots),
  };
}

/** The repaired tool state and what it derives, as a load puts it into the store (nothing persisted). */
export function derivedToolState(state: VelState): Partial<VelState> {
  const { fields, derived } = normalizeTools(state, {});
  return { ...fields, ...derived } as Partial<VelState>;
}

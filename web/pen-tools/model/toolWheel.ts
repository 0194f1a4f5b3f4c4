// The eight-slot tool wheel and the saved tool state, with the repair that
// every load goes through: damaged, short or old wheels are mended, never refused.
import { isFiniteNumber, isNonEmptyString, isRecord, type UnknownRecord } from "../../core/guards";
import { isBrushKind, type BrushPreset, type EraserMode } from "../../core/brushPreset";
import {
  DEFAULT_ERASER_PRESET,
  DEFAULT_GEL_PRESET,
  DEFAULT_LASER_CONFIG,
  DEFAULT_SHAPE_CONFIG,
  defaultPresetById,
  FINE_PEN_ID,
  FINE_PEN_PRESET,
  type LaserConfig,
  type ShapeConfig,
} from "./presets";
import { NON_BRUSH_TOOLS, readToolId, type NonBrushTool } from "./tools";

export const WHEEL_SLOT_COUNT = 8;

// Every non-brush tool can sit in a wheel slot except the shape tool.
export type WheelTool = Exclude<NonBrushTool, "shape">;
export const WHEEL_TOOLS: readonly WheelTool[] = NON_BRUSH_TOOLS.filter(
  (tool): tool is WheelTool => tool !== "shape",
);

export interface BrushWheelSlot {
  readonly slotId: string;
  readonly kind: "brush";
  readonly brushId: string;
  readonly preset: BrushPreset;
}

export interface ToolWheelToolSlot {
  readonly slotId: string;
  readonly kind: "tool";
  readonly tool: WheelTool;
  readonly eraserMode?: EraserMode;
  readonly eraserSize?: number;
  readonly laserConfig?: LaserConfig;
}

export interface ShapeWheelSlot {
  readonly slotId: string;
  readonly kind: "shape";
  readonly shapeConfig: ShapeConfig;
}

export type ToolWheelSlot = BrushWheelSlot | ToolWheelToolSlot | ShapeWheelSlot;

export interface ToolWheel {
  readonly activeTool: string;
  readonly activeToolSetId?: string;
  readonly wheelSlots: readonly ToolWheelSlot[];
  readonly brushSlots: readonly BrushPreset[];
  readonly activeBrushId: string;
  /** 0..7, or -1 when the active tool was chosen outside the wheel. */
  readonly activeWheelSlotIndex: number;
}

export function makeBrushSlot(slotId: string, preset: BrushPreset): BrushWheelSlot {
  return { slotId, kind: "brush", brushId: preset.id, preset: { ...preset } };
}

export function makeToolSlot(
  slotId: string,
  tool: WheelTool,
  eraser: BrushPreset = DEFAULT_ERASER_PRESET,
): ToolWheelToolSlot {
  if (tool === "eraser") {
    return {
      slotId,
      kind: "tool",
      tool,
      eraserMode: eraser.eraserMode ?? "partial",
      eraserSize: eraser.size,
    };
  }
  if (tool === "laser")
    return { slotId, kind: "tool", tool, laserConfig: { ...DEFAULT_LASER_CONFIG } };
  return { slotId, kind: "tool", tool };
}

export function slotToolKind(slot: ToolWheelSlot): string {
  switch (slot.kind) {
    case "brush":
      return slot.preset.kind;
    case "tool":
      return slot.tool;
    case "shape":
      return "shape";
  }
}

const withGamma = (preset: BrushPreset): BrushPreset => ({ ...preset, pressureGamma: 1 });

export const DEFAULT_WHEEL_SLOTS: readonly ToolWheelSlot[] = [
  makeBrushSlot("slot-0", withGamma(defaultPresetById("gel")!)),
  makeBrushSlot("slot-1", withGamma(defaultPresetById("fountain")!)),
  makeBrushSlot("slot-2", withGamma(defaultPresetById("pencil")!)),
  makeBrushSlot("slot-3", withGamma(defaultPresetById("highlighter")!)),
  makeToolSlot("slot-4", "eraser"),
  makeToolSlot("slot-5", "select-lasso"),
  makeToolSlot("slot-6", "clip"),
  makeToolSlot("slot-7", "note"),
];

// ---- reading damaged slots ----------------------------------------------------

/** A preset good enough to paint with; anything less is looked up elsewhere. */
function asPreset(value: unknown): BrushPreset | undefined {
  if (!isRecord(value) || !isBrushKind(value.kind) || typeof value.color !== "string")
    return undefined;
  if (!isFiniteNumber(value.size) || !isFiniteNumber(value.opacity)) return undefined;
  if (!isFiniteNumber(value.smoothing)) return undefined;
  return { ...(value as unknown as BrushPreset) };
}

function wheelTool(value: unknown): WheelTool | undefined {
  const tool = readToolId(value);
  return (WHEEL_TOOLS as readonly string[]).includes(tool) ? (tool as WheelTool) : undefined;
}

type SlotForm = "brush" | "tool" | "shape";

function slotForm(slot: UnknownRecord): SlotForm {
  if (slot.kind === "shape") return "shape";
  if (slot.kind === "tool" && wheelTool(slot.tool)) return "tool";
  return "brush";
}

const stringField = (slot: UnknownRecord | undefined, key: string): string =>
  slot && typeof slot[key] === "string" ? (slot[key] as string) : "";

const recordField = (slot: UnknownRecord, key: string): UnknownRecord =>
  isRecord(slot[key]) ? (slot[key] as UnknownRecord) : {};

export interface NormalizedWheel {
  readonly wheelSlots: ToolWheelSlot[];
  readonly brushSlots: BrushPreset[];
  readonly activeBrushId: string;
  readonly activeWheelSlotIndex: number;
}

export function normalizeWheelSlots(
  slots: unknown,
  brushList: unknown,
  activeTool: unknown,
  activeBrushId: unknown,
  activeIndex: unknown,
): NormalizedWheel {
  const given = Array.isArray(slots) ? slots : [];
  const stored = given.map((slot) => (isRecord(slot) ? slot : undefined));
  const brushId = typeof activeBrushId === "string" ? activeBrushId : "";
  const tool = readToolId(activeTool);

  // 1. Lookup and output map from the brush list, in its order.
  const lookup = new Map<string, BrushPreset>();
  for (const entry of Array.isArray(brushList) ? brushList : []) {
    const preset = asPreset(entry);
    if (preset && isNonEmptyString(preset.id) && !lookup.has(preset.id))
      lookup.set(preset.id, preset);
  }
  const output = new Map(lookup);

  // 2. Where an eraser slot without its own values takes its size and mode.
  const activePreset = lookup.get(brushId);
  const eraserDefaults =
    (tool === "eraser" && activePreset?.kind === "eraser" ? activePreset : undefined) ??
    [...lookup.values()].find((p) => p.kind === "eraser") ??
    DEFAULT_ERASER_PRESET;

  // 3. Ids present in the stored wheel.
  const storedSlotIds = new Set<string>();
  const storedBrushIds = new Set<string>();
  for (const slot of stored) {
    if (!slot) continue;
    if (stringField(slot, "slotId")) storedSlotIds.add(stringField(slot, "slotId"));
    if (slotForm(slot) === "brush" && stringField(slot, "brushId")) {
      storedBrushIds.add(stringField(slot, "brushId"));
    }
  }
  const takenSlots = new Set<string>();
  const takenBrushes = new Set<string>();

  // 4. Eight slots.
  const wheelSlots: ToolWheelSlot[] = [];
  for (let n = 0; n < WHEEL_SLOT_COUNT; n++) {
    const r = stored[n];
    const fallback = DEFAULT_WHEEL_SLOTS[n]!;
    const i: UnknownRecord = r ?? (fallback as unknown as UnknownRecord);
    const ownId = stringField(i, "slotId");
    let slotId = ownId || `slot-${n}`;
    while (takenSlots.has(slotId) || (slotId !== ownId && storedSlotIds.has(slotId))) {
      slotId += `-${n}`;
    }
    takenSlots.add(slotId);

    const form = slotForm(i);
    if (form === "shape") {
      const shapeConfig = {
        ...DEFAULT_SHAPE_CONFIG,
        ...recordField(i, "shapeConfig"),
      } as ShapeConfig;
      wheelSlots.push({ slotId, kind: "shape", shapeConfig });
      continue;
    }
    if (form === "tool") {
      const which = wheelTool(i.tool)!;
      const own = r && slotForm(r) === "tool" ? r : undefined;
      let slot: ToolWheelToolSlot = {
        ...makeToolSlot(slotId, which, eraserDefaults),
        ...(i as object),
        tool: which,
        kind: "tool",
        slotId,
      };
      if (which === "eraser") {
        const mode = own?.eraserMode;
        slot = {
          ...slot,
          eraserMode:
            mode === "partial" || mode === "stroke"
              ? mode
              : (eraserDefaults.eraserMode ?? "partial"),
          eraserSize: isFiniteNumber(own?.eraserSize) ? own.eraserSize : eraserDefaults.size,
        };
      } else if (which === "laser") {
        slot = {
          ...slot,
          laserConfig: { ...DEFAULT_LASER_CONFIG, ...recordField(i, "laserConfig") },
        };
      }
      wheelSlots.push(slot);
      continue;
    }

    const ownBrushId = stringField(i, "brushId");
    const fallbackPreset = fallback.kind === "brush" ? fallback.preset : undefined;
    const preset =
      (r && slotForm(r) === "brush" ? asPreset(r.preset) : undefined) ??
      lookup.get(ownBrushId) ??
      asPreset(i.preset) ??
      defaultPresetById(ownBrushId) ??
      fallbackPreset ??
      DEFAULT_GEL_PRESET;
    let id = ownBrushId;
    if (!id || takenBrushes.has(id)) {
      id = `${slotId}-${preset.kind}`;
      while (output.has(id) || storedBrushIds.has(id)) id += `-${n}`;
    }
    takenBrushes.add(id);
    const copy: BrushPreset = { ...preset, id };
    output.set(id, copy);
    wheelSlots.push(makeBrushSlot(slotId, copy));
  }

  // 5.–6. The active slot.
  const matches = (slot: ToolWheelSlot) => slotToolKind(slot) === tool;
  const exact = (slot: ToolWheelSlot) =>
    matches(slot) && (slot.kind !== "brush" || slot.brushId === brushId);
  let index: number;
  if (activeIndex === -1) index = -1;
  else if (
    typeof activeIndex === "number" &&
    Number.isInteger(activeIndex) &&
    wheelSlots[activeIndex] !== undefined &&
    matches(wheelSlots[activeIndex])
  ) {
    index = activeIndex;
  } else index = wheelSlots.findIndex(exact);

  // 7. The active brush follows a brush slot.
  const active = index >= 0 ? wheelSlots[index] : undefined;
  return {
    wheelSlots,
    brushSlots: [...output.values()],
    activeBrushId: active?.kind === "brush" ? active.brushId : brushId,
    activeWheelSlotIndex: index,
  };
}

export function normalizeToolWheel(wheel: unknown): ToolWheel {
  const w: UnknownRecord = isRecord(wheel) ? wheel : {};
  const activeTool = readToolId(w.activeTool) || "gel";
  const normalized = normalizeWheelSlots(
    w.wheelSlots,
    w.brushSlots,
    activeTool,
    w.activeBrushId,
    w.activeWheelSlotIndex,
  );
  const { activeToolSetId } = w;
  return {
    activeTool,
    ...(typeof activeToolSetId === "string" ? { activeToolSetId } : {}),
    ...normalized,
  };
}

/** The live tool fields of the store. */
export interface ToolState {
  readonly activeTool: string;
  readonly activeBrushPreset: BrushPreset;
  readonly brushSlots: readonly BrushPreset[];
  readonly wheelSlots: readonly ToolWheelSlot[];
  readonly activeWheelSlotIndex: number;
  readonly activeToolSetId?: string;
}

/** An edited active preset flows back into the brush list and its slot. */
export function toolWheelFromState(state: ToolState): ToolWheel {
  const active = state.activeBrushPreset;
  const list = [...state.brushSlots];
  let slots = state.wheelSlots;
  const slot = slots[state.activeWheelSlotIndex];
  const eraserSlotActive =
    state.activeTool === "eraser" && slot?.kind === "tool" && slot.tool === "eraser";
  if (!eraserSlotActive) {
    const at = list.findIndex((p) => p.id === active.id);
    if (at >= 0) list[at] = active;
    else list.push(active);
    // A slot's own preset outranks the brush list when repairing, so the edit
    // must reach the slot too or the old copy would overwrite it in the list.
    slots = slots.map((s) =>
      s.kind === "brush" && s.brushId === active.id ? makeBrushSlot(s.slotId, active) : s,
    );
  }
  return {
    activeTool: readToolId(state.activeTool),
    ...(state.activeToolSetId !== undefined ? { activeToolSetId: state.activeToolSetId } : {}),
    ...normalizeWheelSlots(slots, list, state.activeTool, active.id, state.activeWheelSlotIndex),
  };
}

export interface ToolSetWheel {
  readonly id: string;
  readonly brushSlots: readonly BrushPreset[];
  readonly wheelSlots: readonly ToolWheelSlot[];
}

export function toolWheelFromToolSet(set: ToolSetWheel, current: ToolWheel): ToolWheel {
  const firstBrush = set.wheelSlots.findIndex((slot) => slot.kind === "brush");
  const slot = set.wheelSlots[firstBrush >= 0 ? firstBrush : 0];
  const preset =
    (slot?.kind === "brush"
      ? (slot.preset ?? set.brushSlots.find((p) => p.id === slot.brushId))
      : undefined) ??
    set.brushSlots.find((p) => p.kind !== "eraser") ??
    set.brushSlots[0];
  return normalizeToolWheel({
    wheelSlots: set.wheelSlots,
    brushSlots: set.brushSlots,
    activeBrushId: preset?.id ?? (current.activeBrushId || "gel"),
    activeTool: (slot ? slotToolKind(slot) : preset?.kind) ?? (current.activeTool || "gel"),
    activeWheelSlotIndex: firstBrush >= 0 ? firstBrush : 0,
    activeToolSetId: set.id,
  });
}

const isClipSlot = (slot: ToolWheelSlot) => slot.kind === "tool" && slot.tool === "clip";

/** For a workspace without PDF or DOCX: the clip tool's slots hold the fine pen. */
export function replaceClipWithFinePen(wheel: ToolWheel): ToolWheel {
  const w = normalizeToolWheel(wheel);
  const clipActive = w.activeTool === "clip";
  if (!clipActive && !w.wheelSlots.some(isClipSlot)) return w;
  const n =
    w.activeWheelSlotIndex !== -1 ? w.activeWheelSlotIndex : w.wheelSlots.findIndex(isClipSlot);
  const wheelSlots = w.wheelSlots.map((slot) =>
    isClipSlot(slot) ? makeBrushSlot(slot.slotId, FINE_PEN_PRESET) : slot,
  );
  let next: ToolWheel = { ...w, wheelSlots };
  if (clipActive) {
    if (n < 0) {
      const gel = w.brushSlots.find((p) => p.kind === "gel") ?? FINE_PEN_PRESET;
      next = {
        ...next,
        activeTool: "gel",
        activeBrushId: gel.id,
        activeWheelSlotIndex: wheelSlots.findIndex((slot) => slotToolKind(slot) === "gel"),
      };
    } else {
      next = { ...next, activeTool: "gel", activeBrushId: FINE_PEN_ID, activeWheelSlotIndex: n };
    }
  }
  return normalizeToolWheel(next);
}

const FINE_PEN_FIELDS = ["id", "name", "kind", "size", "opacity", "smoothing"] as const;

function isUnchangedFinePen(slot: ToolWheelSlot): slot is BrushWheelSlot {
  if (slot.kind !== "brush" || slot.brushId !== FINE_PEN_ID) return false;
  return (
    FINE_PEN_FIELDS.every((key) => slot.preset[key] === FINE_PEN_PRESET[key]) &&
    slot.preset.color.toUpperCase() === FINE_PEN_PRESET.color.toUpperCase()
  );
}

/** When a first PDF or DOCX arrives: an untouched fine-pen slot becomes the clip tool again. */
export function restoreClipSlot(wheel: ToolWheel): ToolWheel {
  const w = normalizeToolWheel(wheel);
  if (w.wheelSlots.some(isClipSlot)) return w;
  const at = w.wheelSlots.findIndex(isUnchangedFinePen);
  if (at < 0) return w;
  const wheelSlots = w.wheelSlots.map((slot, i) =>
    i === at ? makeToolSlot(slot.slotId, "clip") : slot,
  );
  return {
    ...w,
    wheelSlots,
    activeWheelSlotIndex: w.activeWheelSlotIndex === at ? -1 : w.activeWheelSlotIndex,
  };
}

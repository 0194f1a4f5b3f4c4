// What the pen boxes show for the wheel's slots: display items with their
// labels, and the capsule's extra brushes and fixed tools.
import {
  isBrushKind,
  type BrushPreset,
  type DrawingBrushKind,
  type EraserMode,
} from "../../core/brushPreset";
import { formatSize } from "./attributes";
import {
  BALLPOINT_FALLBACK_PRESET,
  DEFAULT_BRUSH_PRESETS,
  DEFAULT_GEL_PRESET,
  type LaserConfig,
  type ShapeConfig,
} from "./presets";
import { presetDisplayName, readToolId, SHAPE_KIND_LABELS, TOOL_LABELS } from "./tools";
import { DEFAULT_WHEEL_SLOTS, type ToolWheelSlot, type WheelTool } from "./toolWheel";

interface ItemBase {
  readonly index: number;
  readonly slotId: string;
  /** The `data-wheel-item` mark. */
  readonly key: string;
}

export interface BrushItem extends ItemBase {
  readonly kind: "brush";
  readonly brushId: string;
  readonly preset: BrushPreset;
}

export interface ToolItem extends ItemBase {
  readonly kind: "tool";
  readonly tool: WheelTool;
  readonly label: string;
  readonly laserConfig?: LaserConfig;
  readonly eraserMode?: EraserMode;
}

export interface ShapeItem extends ItemBase {
  readonly kind: "shape";
  readonly shapeConfig: ShapeConfig;
}

export type WheelItem = BrushItem | ToolItem | ShapeItem;

export function wheelItems(
  wheelSlots: readonly ToolWheelSlot[],
  brushSlots: readonly BrushPreset[],
): WheelItem[] {
  const slots = wheelSlots.length >= 1 && wheelSlots.length <= 8 ? wheelSlots : DEFAULT_WHEEL_SLOTS;
  return slots.map((slot, index): WheelItem => {
    if (slot.kind === "brush") {
      const preset =
        slot.preset ??
        brushSlots.find((p) => p.id === slot.brushId) ??
        brushSlots[0] ??
        DEFAULT_GEL_PRESET;
      return {
        kind: "brush",
        index,
        slotId: slot.slotId,
        brushId: slot.brushId,
        preset,
        key: `brush-${preset.id}`,
      };
    }
    if (slot.kind === "tool") {
      return {
        kind: "tool",
        index,
        slotId: slot.slotId,
        tool: slot.tool,
        label: TOOL_LABELS[slot.tool].full,
        ...(slot.laserConfig ? { laserConfig: slot.laserConfig } : {}),
        ...(slot.eraserMode ? { eraserMode: slot.eraserMode } : {}),
        key: `tool-${slot.tool}-${index}`,
      };
    }
    return {
      kind: "shape",
      index,
      slotId: slot.slotId,
      shapeConfig: slot.shapeConfig,
      key: `shape-${index}`,
    };
  });
}

export function presetLabel(preset: BrushPreset): string {
  const name = presetDisplayName(preset.name);
  if (preset.kind === "eraser") return `${name} ${formatSize(preset.size, "eraser")}px`;
  const kindLabel = isBrushKind(preset.kind) ? TOOL_LABELS[preset.kind].full : "";
  const kind = kindLabel && kindLabel !== name ? ` · ${kindLabel}` : "";
  return `${name}${kind} ${formatSize(preset.size, preset.kind)}pt`;
}

export function itemLabel(item: WheelItem): string {
  switch (item.kind) {
    case "brush":
      return presetLabel(item.preset);
    case "tool":
      return item.label;
    case "shape":
      return `${SHAPE_KIND_LABELS[item.shapeConfig.shapeKind]?.full ?? TOOL_LABELS.shape.full}${
        item.shapeConfig.maskReveal ? " · 遮挡胶带" : ""
      }`;
  }
}

/** The tool kind an item stands for. */
export function itemToolKind(item: WheelItem): string {
  return item.kind === "brush" ? item.preset.kind : item.kind === "tool" ? item.tool : "shape";
}

// ---- the capsule ------------------------------------------------------------------

/** Drawing presets of the brush list that no brush slot holds. */
export function extraBrushes(items: readonly WheelItem[], brushSlots: readonly BrushPreset[]) {
  const held = new Set(items.filter((i) => i.kind === "brush").map((i) => i.brushId));
  return brushSlots.filter((p) => p.kind !== "eraser" && !held.has(p.id));
}

export type FixedTool = "pan" | "eraser" | "select-lasso" | "select-rect" | "note";

export const FIXED_TOOLS: readonly { readonly tool: FixedTool; readonly label: string }[] = [
  { tool: "pan", label: "平移 (按住空格)" },
  { tool: "eraser", label: "橡皮擦" },
  { tool: "select-lasso", label: "套索选择" },
  { tool: "select-rect", label: "框选" },
  { tool: "note", label: "Markdown 笔记 (T)" },
];

/** The fixed tools the wheel does not already hold. */
export function fixedTools(items: readonly WheelItem[]) {
  const present = new Set<string>(items.filter((i) => i.kind === "tool").map((i) => i.tool));
  if (items.some((i) => i.kind === "brush" && i.preset.kind === "eraser")) present.add("eraser");
  return FIXED_TOOLS.filter((t) => !present.has(t.tool));
}

/** Kinds held by two or more brush slots: their slots show their sizes. */
export function repeatedKinds(items: readonly WheelItem[]): ReadonlySet<string> {
  const counts = new Map<string, number>();
  for (const i of items)
    if (i.kind === "brush") counts.set(i.preset.kind, (counts.get(i.preset.kind) ?? 0) + 1);
  return new Set([...counts].filter(([, n]) => n >= 2).map(([k]) => k));
}

/** Whether the active tool is the given one, the legacy lasso counting as the free lasso. */
export const isActiveTool = (active: string, tool: string) => readToolId(active) === tool;

/** The preset that choosing a kind puts into a slot. */
export function presetForKind(
  kind: DrawingBrushKind,
  own: BrushPreset | undefined,
  brushSlots: readonly BrushPreset[],
): BrushPreset {
  if (own?.kind === kind) return own;
  return (
    brushSlots.find((p) => p.kind === kind) ??
    DEFAULT_BRUSH_PRESETS.find((p) => p.kind === kind) ??
    BALLPOINT_FALLBACK_PRESET
  );
}

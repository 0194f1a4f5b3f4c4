// Default presets and configurations of the pen tools.
import type { ShapeFillMode, StrokeShapeKind } from "../../core/stroke";
import type { BrushKind, BrushPreset } from "../../core/brushPreset";

export const DEFAULT_OPACITY = 1;
export const DEFAULT_SMOOTHING = 0.28;
export const DEFAULT_INK = "#202124";

export function makeBrushPreset(
  id: string,
  name: string,
  kind: BrushKind,
  color: string,
  size: number,
  opacity = DEFAULT_OPACITY,
  smoothing = DEFAULT_SMOOTHING,
): BrushPreset {
  return { id, name, kind, color, size, opacity, smoothing };
}

export const DEFAULT_ERASER_PRESET: BrushPreset = {
  ...makeBrushPreset("eraser", "橡皮擦", "eraser", DEFAULT_INK, 16, 1, 0),
  eraserMode: "partial",
};

export const DEFAULT_BRUSH_PRESETS: readonly BrushPreset[] = [
  makeBrushPreset("gel", "签字笔", "gel", DEFAULT_INK, 3.5),
  makeBrushPreset("fountain", "钢笔", "fountain", "#172554", 5),
  makeBrushPreset("pencil", "铅笔", "pencil", "#3f3f46", 3, 0.8),
  makeBrushPreset("highlighter", "荧光笔", "highlighter", "#facc15", 18, 0.35, 0.2),
  {
    ...makeBrushPreset("engineering", "工程笔", "engineering", DEFAULT_INK, 3, 1, 0.15),
    engineeringSubMode: "dashed",
  },
  DEFAULT_ERASER_PRESET,
  makeBrushPreset("neon", "霓虹发光笔", "neon", "#00A8FF", 4),
];

export const DEFAULT_GEL_PRESET = DEFAULT_BRUSH_PRESETS[0]!;

/** A fresh copy of the default brush list. */
export function defaultBrushSlots(): BrushPreset[] {
  return DEFAULT_BRUSH_PRESETS.map((preset) => ({ ...preset }));
}

export const FINE_PEN_ID = "canvas-fine-pen";
/** Takes the clip tool's place on the wheel of a workspace without documents. */
export const FINE_PEN_PRESET: BrushPreset = makeBrushPreset(
  FINE_PEN_ID,
  "细签字笔",
  "gel",
  DEFAULT_INK,
  1.2,
);

/** Used when the user picks the ballpoint kind and the brush list holds none. */
export const BALLPOINT_FALLBACK_PRESET: BrushPreset = makeBrushPreset(
  "ballpoint",
  "圆珠笔",
  "ballpoint",
  DEFAULT_INK,
  2.4,
);

export interface ShapeConfig {
  readonly shapeKind: StrokeShapeKind;
  readonly fillMode: ShapeFillMode;
  readonly color: string;
  /** Defaults to color. */
  readonly fillColor?: string;
  readonly strokeWidth: number;
  readonly opacity: number;
  /** Masking tape; closed kinds only. */
  readonly maskReveal?: boolean;
}

export const DEFAULT_SHAPE_CONFIG: ShapeConfig = {
  shapeKind: "rect",
  fillMode: "stroke",
  color: DEFAULT_INK,
  strokeWidth: 2,
  opacity: 1,
};

export interface LaserConfig {
  readonly color: string;
  readonly size: number;
}

export const DEFAULT_LASER_CONFIG: LaserConfig = { color: "#FF2E4C", size: 6 };

/** Picks the brush list's presets by id, else the defaults. */
export function defaultPresetById(id: string): BrushPreset | undefined {
  return DEFAULT_BRUSH_PRESETS.find((preset) => preset.id === id);
}

const OPEN_SHAPE_KINDS: readonly StrokeShapeKind[] = ["line", "arrow"];

/** Applies a change to the shape configuration, keeping masking tape on closed, filled kinds. */
export function updateShapeConfig(config: ShapeConfig, change: Partial<ShapeConfig>): ShapeConfig {
  const next = { ...config, ...change };
  if (OPEN_SHAPE_KINDS.includes(next.shapeKind)) {
    const { maskReveal: _off, ...rest } = next;
    return rest;
  }
  if (change.maskReveal === true && next.fillMode === "stroke")
    return { ...next, fillMode: "fill" };
  return next;
}

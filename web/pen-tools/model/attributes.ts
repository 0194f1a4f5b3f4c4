// Limits, steps, rounding and readouts of the stroke attributes every pen
// control edits, and the non-linear scale of the wheel's size arc.
import type { BrushKind } from "../../core/brushPreset";

export type Attribute = "size" | "opacity" | "smoothing";
export const ATTRIBUTES: readonly Attribute[] = ["size", "opacity", "smoothing"];

export interface AttributeRange {
  readonly min: number;
  readonly max: number;
  readonly step: number;
}

/** A kind, or undefined for a selection of several kinds. */
export type RangeKind = BrushKind | string | undefined;

const ERASER_SIZE: AttributeRange = { min: 4, max: 64, step: 1 };
const HIGHLIGHTER_SIZE: AttributeRange = { min: 6, max: 48, step: 1 };
const MIXED_SIZE: AttributeRange = { min: 0.5, max: 48, step: 0.5 };
const BRUSH_SIZE: AttributeRange = { min: 0.5, max: 20, step: 0.1 };
const FRACTION: AttributeRange = { min: 0, max: 1, step: 0.01 };

export function attributeRange(attribute: Attribute, kind: RangeKind): AttributeRange {
  if (attribute !== "size") return FRACTION;
  if (kind === undefined) return MIXED_SIZE;
  if (kind === "eraser") return ERASER_SIZE;
  if (kind === "highlighter") return HIGHLIGHTER_SIZE;
  return BRUSH_SIZE;
}

/** Ranges of the tool panels besides the three attributes. */
export const SHAPE_WIDTH_RANGE: AttributeRange = { min: 0.5, max: 20, step: 0.1 };
export const SHAPE_OPACITY_RANGE: AttributeRange = FRACTION;
export const LASER_SIZE_RANGE: AttributeRange = { min: 0.5, max: 20, step: 0.1 };
export const PRESSURE_GAMMA_RANGE: AttributeRange = { min: 0.3, max: 2.2, step: 0.05 };
export const PRESSURE_GAMMA_TICKS: readonly number[] = [0.7, 1, 1.5];
export const PRISM_RANGE: AttributeRange = { min: 5, max: 85, step: 0.5 };

export const PRESSURE_PRESETS: readonly { readonly label: string; readonly gamma: number }[] = [
  { label: "轻柔", gamma: 0.7 },
  { label: "线性", gamma: 1 },
  { label: "硬朗", gamma: 1.5 },
];

export const ATTRIBUTE_LABELS: Readonly<Record<Attribute, string>> = {
  size: "笔画粗细",
  opacity: "不透明度",
  smoothing: "平滑度",
};
export const ERASER_SIZE_LABEL = "擦除半径";
export const WHEEL_ATTRIBUTE_LABELS: Readonly<Record<Attribute, string>> = {
  size: "粗细",
  opacity: "不透明",
  smoothing: "平滑",
};
export const MIXED_PANEL_READOUT = "混合";
export const MIXED_WHEEL_READOUT = "—";

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** Rounded to the range's step, cut to three decimals, then kept in the range. */
export function snapAttribute(attribute: Attribute, kind: RangeKind, value: number): number {
  const { min, max, step } = attributeRange(attribute, kind);
  const stepped = Math.round(value / step) * step;
  return clamp(Number(stepped.toFixed(3)), min, max);
}

export function formatSize(size: number, kind: RangeKind): string {
  if (kind === "highlighter" || kind === "eraser" || size >= 10) return String(Math.round(size));
  return size.toFixed(1);
}

export function formatAttribute(
  attribute: Attribute,
  value: number,
  kind: RangeKind,
  withUnit = true,
): string {
  if (attribute !== "size") return `${Math.round(value * 100)}%`;
  const text = formatSize(value, kind);
  if (!withUnit) return text;
  return `${text} ${kind === "eraser" ? "px" : "pt"}`;
}

// The brush scale: linear up to 3 pt on the first 60 % of the arc, then logarithmic.
const KNEE_SIZE = 3;
const KNEE_FRACTION = 0.6;

function logScale(min: number, max: number) {
  const span = Math.log(max) - Math.log(min);
  return {
    to: (size: number) => (Math.log(size) - Math.log(min)) / span,
    from: (f: number) => Math.exp(Math.log(min) + f * span),
  };
}

function brushScale(range: AttributeRange) {
  const upper = logScale(KNEE_SIZE, range.max);
  const lowSpan = KNEE_SIZE - range.min;
  return {
    to: (size: number) =>
      size <= KNEE_SIZE
        ? ((size - range.min) / lowSpan) * KNEE_FRACTION
        : KNEE_FRACTION + (1 - KNEE_FRACTION) * upper.to(size),
    from: (f: number) =>
      f <= KNEE_FRACTION
        ? range.min + (f / KNEE_FRACTION) * lowSpan
        : upper.from((f - KNEE_FRACTION) / (1 - KNEE_FRACTION)),
  };
}

function sizeScale(kind: RangeKind) {
  const range = attributeRange("size", kind);
  if (range === BRUSH_SIZE) return brushScale(range);
  return logScale(range.min, range.max);
}

/** Where a size sits along the wheel's arc; outside 0..1 for a size outside its range. */
export function sizeToWheelFraction(kind: RangeKind, size: number): number {
  return sizeScale(kind).to(size);
}

export function wheelFractionToSize(kind: RangeKind, fraction: number): number {
  return sizeScale(kind).from(clamp(fraction, 0, 1));
}

/** The knob's fraction of any attribute along its arc. */
export function attributeToFraction(attribute: Attribute, kind: RangeKind, value: number): number {
  if (attribute === "size") return sizeToWheelFraction(kind, value);
  const { min, max } = attributeRange(attribute, kind);
  return (value - min) / (max - min);
}

export function fractionToAttribute(attribute: Attribute, kind: RangeKind, fraction: number) {
  if (attribute === "size") return wheelFractionToSize(kind, fraction);
  const { min, max } = attributeRange(attribute, kind);
  return min + clamp(fraction, 0, 1) * (max - min);
}

// The brush record that every stroke copies at pen-down. Pure data, no DOM.

/** The seven drawing brush kinds, in picker order. */
export const DRAWING_BRUSH_KINDS = [
  "gel",
  "fountain",
  "ballpoint",
  "pencil",
  "highlighter",
  "engineering",
  "neon",
] as const;

export type DrawingBrushKind = (typeof DRAWING_BRUSH_KINDS)[number];

/** A preset's kind: a drawing brush, or the eraser that carries its size and mode. */
export type BrushKind = DrawingBrushKind | "eraser";

export const BRUSH_KINDS: readonly BrushKind[] = [...DRAWING_BRUSH_KINDS, "eraser"];

export type EngineeringSubMode = "dashed" | "dotted" | "arrow";
export type EraserMode = "partial" | "stroke";

export interface BrushPreset {
  readonly id: string;
  readonly name: string;
  readonly kind: BrushKind;
  /** "#RRGGBB" as chosen; compare after upper-casing. */
  readonly color: string;
  /** Line width in points; the eraser's radius in pixels. */
  readonly size: number;
  readonly opacity: number;
  readonly smoothing: number;
  readonly pressureGamma?: number;
  readonly engineeringSubMode?: EngineeringSubMode;
  readonly eraserMode?: EraserMode;
}

export function isBrushKind(value: unknown): value is BrushKind {
  return typeof value === "string" && (BRUSH_KINDS as readonly string[]).includes(value);
}

// Restyling a finished stroke with part of a brush preset, as the selection
// toolbar and the attribute panels do.
import type { BrushPreset } from "../core/brushPreset";
import { snapRulerLine } from "./rulerSnap";
import { RULER_SMOOTHING_THRESHOLD } from "./strokeBounds";
import type { Stroke, StrokeShape } from "../core/stroke";

export type BrushPatch = Partial<BrushPreset>;

/** The patch without a kind that may not restyle a stroke (none, or the eraser). */
export function effectiveBrushPatch(patch: BrushPatch): BrushPatch {
  const kind: string | undefined = patch.kind;
  if (kind !== "" && kind !== "eraser") return patch;
  const { kind: _dropped, ...rest } = patch;
  return rest;
}

const hasNoFill = (color: string | undefined) => !color || color === "none";

function patchShape(stroke: Stroke, shape: StrokeShape, patch: BrushPatch): Stroke {
  const { color, size, opacity } = patch;
  if (color === undefined && size === undefined && opacity === undefined) return stroke;
  let nextShape: StrokeShape = { ...shape };
  let brush: BrushPreset = { ...stroke.brush };
  if (size !== undefined) {
    nextShape = { ...nextShape, strokeWidth: size };
    brush = { ...brush, size };
  }
  if (opacity !== undefined) {
    nextShape = { ...nextShape, opacity };
    brush = { ...brush, opacity };
  }
  if (color !== undefined) {
    brush = { ...brush, color };
    if (shape.maskReveal || shape.fillMode === "fill") {
      nextShape = { ...nextShape, fillColor: color };
    } else {
      const fillFollows =
        shape.fillMode === "both" &&
        (hasNoFill(shape.fillColor) || shape.fillColor === shape.strokeColor);
      nextShape = {
        ...nextShape,
        strokeColor: color,
        ...(fillFollows ? { fillColor: color } : {}),
      };
    }
  }
  return { ...stroke, shape: nextShape, brush };
}

/** The stroke restyled by the patch; the same object when the patch does not apply. */
export function applyBrushPatch(stroke: Stroke, patch: BrushPatch, magneticSnap: boolean): Stroke {
  if (stroke.shape) return patchShape(stroke, stroke.shape, patch);
  const brush = { ...stroke.brush, ...patch } as BrushPreset;
  const next: Stroke = { ...stroke, brush };
  const first = stroke.points[0];
  const last = stroke.points[stroke.points.length - 1];
  const straighten =
    magneticSnap &&
    patch.smoothing !== undefined &&
    patch.smoothing >= RULER_SMOOTHING_THRESHOLD &&
    stroke.points.length >= 2 &&
    !stroke.snappedShape &&
    !stroke.rulerSnap;
  if (!straighten || !first || !last) return next;
  const snap = snapRulerLine(first, last, { enabled: true }, false);
  return snap.guide ? { ...next, rulerSnap: { start: snap.start, end: snap.end } } : next;
}

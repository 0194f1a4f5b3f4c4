// The prepared geometry the painters draw, and the one function that makes it.
// Kept small on purpose: the geometry worker and the segment cache build on it.
import { isCenterlineKind } from "./brushDynamics";
import { smoothStrokePoints, resmoothStrokeTail, simplifyForZoom } from "./smoothing";
import { buildStrokeOutline, type OutlinePoint } from "./strokeOutline";
import { effectiveRulerSnap } from "./strokeBounds";
import type { Stroke, StrokePoint } from "./types";

export interface CenterlinePart {
  readonly points: readonly StrokePoint[];
  readonly startsPath: boolean;
  readonly endsPath: boolean;
}

export interface StrokeGeometry {
  points?: readonly StrokePoint[];
  outline?: readonly OutlinePoint[];
  centerline?: readonly StrokePoint[];
  centerlineParts?: readonly CenterlinePart[];
}

export interface GeometryOptions {
  isFinal?: boolean;
}

const CORNER_KINDS = new Set(["fountain", "gel", "ballpoint"]);
const STRAIGHT = 0.999;
const INCREMENTAL_MAX_SMOOTHING = 0.75;
const FULL_DETAIL_ZOOM = 0.75;

export function prepareStrokeGeometry(
  stroke: Stroke,
  zoom: number,
  options: GeometryOptions = {},
  previous?: StrokeGeometry,
): StrokeGeometry {
  if (stroke.shape || stroke.snappedShape || stroke.points.length === 0) return {};
  const kind = stroke.brush.kind;
  const s = Number.isFinite(stroke.brush.smoothing) ? stroke.brush.smoothing : 0;
  const corners = CORNER_KINDS.has(kind);
  const simplified = s > 0 && s < STRAIGHT ? simplifyForZoom(stroke.points, zoom) : stroke.points;
  const prev = previous?.points;
  const smoothed =
    prev &&
    prev.length < stroke.points.length &&
    zoom >= FULL_DETAIL_ZOOM &&
    s > 0 &&
    s <= INCREMENTAL_MAX_SMOOTHING
      ? resmoothStrokeTail(simplified, s, prev, corners)
      : smoothStrokePoints(simplified, s, effectiveRulerSnap(stroke), corners);
  const geometry: StrokeGeometry = {};
  if (simplified.length !== stroke.points.length || s > 0) geometry.points = smoothed;
  if (isCenterlineKind(kind)) {
    geometry.centerline = smoothed;
  } else {
    geometry.outline = buildStrokeOutline(smoothed, stroke.brush, stroke.pressureGamma ?? 1, {
      pointerType: stroke.pointerType,
      pressureSamples: stroke.points,
      isFinal: options.isFinal !== false,
    });
  }
  return geometry;
}

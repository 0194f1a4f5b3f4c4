// The prepared geometry of a stroke at a zoom: smoothed (and maybe simplified)
// points, the outline polygon of outline kinds or the centre line of glow and
// engineering pens. The page thread and the geometry worker run this same code.
import { isCenterlineKind } from "./brushDynamics";
import { effectiveRulerSnap } from "./strokeBounds";
import type { Stroke, StrokePoint } from "../core/stroke";
import { resmoothStrokeTail, simplifyForZoom, smoothStrokePoints } from "./smoothing";
import { buildStrokeOutline, type OutlinePoint } from "./strokeOutline";

export interface CenterlinePart {
  points: StrokePoint[];
  startsPath: boolean;
  endsPath: boolean;
}

export interface StrokeGeometry {
  points?: StrokePoint[];
  outline?: OutlinePoint[];
  centerline?: StrokePoint[];
  centerlineParts?: CenterlinePart[];
}

export interface GeometryOptions {
  isFinal: boolean;
}

const INCREMENTAL_MIN_ZOOM = 0.75;
const INCREMENTAL_MAX_SMOOTHING = 0.75;
const STRAIGHT = 0.999;

export const hasCornerFlag = (stroke: Stroke) =>
  stroke.brush.kind === "fountain" ||
  stroke.brush.kind === "gel" ||
  stroke.brush.kind === "ballpoint";

export function prepareStrokeGeometry(
  stroke: Stroke,
  zoom: number,
  options: GeometryOptions,
  previous?: StrokeGeometry,
): StrokeGeometry {
  if (stroke.shape || stroke.snappedShape || stroke.points.length === 0) return {};
  const s = stroke.brush.smoothing;
  const corners = hasCornerFlag(stroke);
  const source = s > 0 && s < STRAIGHT ? simplifyForZoom(stroke.points, zoom) : stroke.points;
  const dropped = source !== stroke.points;
  const smoothed =
    previous?.points &&
    previous.points.length < stroke.points.length &&
    zoom >= INCREMENTAL_MIN_ZOOM &&
    s > 0 &&
    s <= INCREMENTAL_MAX_SMOOTHING
      ? resmoothStrokeTail(source, s, previous.points, corners)
      : smoothStrokePoints(source, s, effectiveRulerSnap(stroke), corners);
  const geometry: StrokeGeometry = {};
  if (dropped || s > 0) geometry.points = smoothed;
  if (isCenterlineKind(stroke.brush.kind)) {
    geometry.centerline = smoothed;
  } else {
    geometry.outline = buildStrokeOutline(smoothed, stroke.brush, stroke.pressureGamma ?? 1, {
      pointerType: stroke.pointerType,
      pressureSamples: stroke.points,
      isFinal: options.isFinal,
    });
  }
  return geometry;
}

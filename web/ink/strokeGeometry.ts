// The prepared geometry of a stroke at a zoom: smoothed (and maybe simplified)
// points, the outline polygon of outline kinds or the centre line of glow and
// engineering pens. The page thread and the geometry worker run this same code.
import { isCenterlineKind, longestTaper } from "./brushDynamics";
import { maxOutlineRadius } from "./brushRadius";
import { effectiveRulerSnap } from "./strokeBounds";
import type { BrushPreset } from "../core/brushPreset";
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

/** A drawn corner stays a corner with every brush. */
const KEEP_CORNERS = true;
/** How far around a sharp corner simplification keeps every sample, in outline radii. */
const CORNER_REACH_RADII = 2;

/** How far from a corner or an end the outline's shape depends on every sample. */
function detailReach(brush: BrushPreset): number {
  return Math.max(CORNER_REACH_RADII * maxOutlineRadius(brush), longestTaper(brush));
}

export function prepareStrokeGeometry(
  stroke: Stroke,
  zoom: number,
  options: GeometryOptions,
  previous?: StrokeGeometry,
): StrokeGeometry {
  if (stroke.shape || stroke.snappedShape || stroke.points.length === 0) return {};
  const s = stroke.brush.smoothing;
  const whole =
    previous?.points &&
    previous.points.length < stroke.points.length &&
    zoom >= INCREMENTAL_MIN_ZOOM &&
    s > 0 &&
    s <= INCREMENTAL_MAX_SMOOTHING
      ? resmoothStrokeTail(stroke.points, s, previous.points, KEEP_CORNERS)
      : smoothStrokePoints(stroke.points, s, effectiveRulerSnap(stroke), KEEP_CORNERS);
  // Simplifying after smoothing drops only what lies within half a screen pixel of
  // the smoothed line; smoothing the few points left would round the stroke away.
  const smoothed =
    s > 0 && s < STRAIGHT ? simplifyForZoom(whole, zoom, detailReach(stroke.brush)) : whole;
  const geometry: StrokeGeometry = {};
  if (s > 0) geometry.points = smoothed;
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

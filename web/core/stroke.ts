// Shared records of the stroke engine: samples, strokes and their shapes.
import type { TargetId } from "./targetId";
import type { BrushPreset } from "./brushPreset";

/** An axis-aligned box in world units. */
export interface BBox {
  readonly minX: number;
  readonly minY: number;
  readonly maxX: number;
  readonly maxY: number;
}

export interface Point {
  readonly x: number;
  readonly y: number;
}

/** One pen sample in world units. */
export interface StrokePoint {
  readonly x: number;
  readonly y: number;
  /** 0..1 */
  readonly pressure: number;
  /** Degrees; 0 when the device reports none. */
  readonly tiltX: number;
  readonly tiltY: number;
  /** Milliseconds on the page's monotonic clock (a shape stroke's createdAt). */
  readonly timestamp: number;
  /** Carried and compared when present; the compact encoding drops it. */
  readonly twist?: number;
}

export const SNAPPED_SHAPE_KINDS = [
  "line",
  "arrow",
  "circle",
  "ellipse",
  "rectangle",
  "square",
  "triangle",
] as const;
export type SnappedShapeKind = (typeof SNAPPED_SHAPE_KINDS)[number];

/** The figure a stroke was snapped to by hold-to-snap. */
export interface SnappedShape {
  readonly kind: SnappedShapeKind;
  readonly points: readonly Point[];
  readonly center?: Point;
  readonly rx?: number;
  readonly ry?: number;
  /** Radians. */
  readonly angle?: number;
}

export const STROKE_SHAPE_KINDS = [
  "rect",
  "rounded-rect",
  "ellipse",
  "triangle",
  "line",
  "arrow",
] as const;
export type StrokeShapeKind = (typeof STROKE_SHAPE_KINDS)[number];

export const SHAPE_FILL_MODES = ["stroke", "fill", "both"] as const;
export type ShapeFillMode = (typeof SHAPE_FILL_MODES)[number];

/** The record of a stroke drawn with the shape tool. */
export interface StrokeShape {
  readonly kind: StrokeShapeKind;
  readonly x1: number;
  readonly y1: number;
  readonly x2: number;
  readonly y2: number;
  /** Radians about the shape's centre. */
  readonly rotation?: number;
  readonly fillMode: ShapeFillMode;
  readonly strokeColor: string;
  readonly fillColor: string;
  readonly strokeWidth: number;
  readonly opacity: number;
  /** Defaults to 8. */
  readonly cornerRadius?: number;
  readonly maskReveal?: boolean;
  readonly revealed?: boolean;
}

export interface RulerSnap {
  readonly start: Point;
  readonly end: Point;
}

/** Saved recognition result of the stroke's cluster; recognition owns its meaning. */
export interface StrokeTranscription {
  readonly clusterId?: string;
  readonly text?: string;
  readonly latex?: string;
  readonly source?: string;
  readonly updatedAt?: number;
  readonly strokeCount?: number;
  readonly strokeHash?: string;
  readonly bbox?: BBox;
  readonly strokeIds?: readonly string[];
}

export type StrokePointerType = "pen" | "touch" | "mouse";

export interface Stroke {
  readonly id: string;
  readonly targetId: TargetId;
  readonly layerId: string;
  readonly points: readonly StrokePoint[];
  /** A full copy of the preset active at pen-down. */
  readonly brush: BrushPreset;
  readonly pointerType?: StrokePointerType;
  readonly pressureGamma?: number;
  readonly bbox: BBox;
  readonly cluster_id: string | null;
  readonly dirty: boolean;
  readonly createdAt: number;
  readonly updatedAt: number;
  readonly authorUserId?: string;
  readonly authorName?: string;
  /** "mcp" marks strokes written by an outside assistant. */
  readonly via?: string;
  readonly batchId?: string;
  readonly rulerSnap?: RulerSnap;
  readonly snappedShape?: SnappedShape;
  readonly shape?: StrokeShape;
  readonly transcription?: StrokeTranscription;
  readonly transcriptionFingerprint?: string;
}

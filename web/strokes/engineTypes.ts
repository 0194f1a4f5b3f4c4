// The record shapes the stroke engine computes on: a pen sample, a stroke and
// the small records carried inside it, the brush copy and world boxes.
import type { TargetId } from "../db/targetId";

export interface Point {
  x: number;
  y: number;
}

export interface BBox {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export interface Camera {
  x: number;
  y: number;
  zoom: number;
}

export type BrushKind =
  "gel" | "fountain" | "ballpoint" | "pencil" | "highlighter" | "engineering" | "neon" | "eraser";

export interface BrushPreset {
  id: string;
  name: string;
  kind: BrushKind;
  color: string;
  size: number;
  opacity: number;
  smoothing: number;
  pressureGamma?: number;
  engineeringSubMode?: "dashed" | "dotted" | "arrow";
  eraserMode?: "partial" | "stroke";
}

export interface StrokePoint {
  x: number;
  y: number;
  pressure: number;
  tiltX: number;
  tiltY: number;
  timestamp: number;
  twist?: number;
}

export type SnappedShapeKind =
  "line" | "arrow" | "circle" | "ellipse" | "rectangle" | "square" | "triangle";

export interface SnappedShape {
  kind: SnappedShapeKind;
  points: Point[];
  center?: Point;
  rx?: number;
  ry?: number;
  angle?: number;
}

export type StrokeShapeKind = "rect" | "rounded-rect" | "ellipse" | "triangle" | "line" | "arrow";
export type ShapeFillMode = "stroke" | "fill" | "both";

export interface StrokeShape {
  kind: StrokeShapeKind;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  rotation?: number;
  fillMode: ShapeFillMode;
  strokeColor: string;
  fillColor: string;
  strokeWidth: number;
  opacity: number;
  cornerRadius?: number;
  maskReveal?: boolean;
  revealed?: boolean;
}

export interface RulerSnap {
  start: Point;
  end: Point;
}

export interface StrokeTranscription {
  clusterId: string;
  text: string;
  latex: string;
  source: string;
  updatedAt: number;
  strokeCount: number;
  strokeHash: string;
  bbox: BBox;
}

export type PointerKind = "pen" | "touch" | "mouse";

export interface Stroke {
  id: string;
  targetId: TargetId;
  layerId: string;
  points: StrokePoint[];
  brush: BrushPreset;
  pointerType?: PointerKind;
  pressureGamma?: number;
  bbox: BBox;
  cluster_id: string | null;
  dirty: boolean;
  createdAt: number;
  updatedAt: number;
  authorUserId?: string;
  authorName?: string;
  via?: string;
  batchId?: string;
  rulerSnap?: RulerSnap;
  snappedShape?: SnappedShape;
  shape?: StrokeShape;
  transcription?: StrokeTranscription;
  transcriptionFingerprint?: string;
}

/** Straight-line snaps count only on brushes that draw straight lines. */
export const STRAIGHT_LINE_SMOOTHING = 0.999;

export function effectiveRulerSnap(stroke: Stroke): RulerSnap | undefined {
  return stroke.brush.smoothing >= STRAIGHT_LINE_SMOOTHING ? stroke.rulerSnap : undefined;
}

export function pointsBounds(points: readonly Point[], pad = 0): BBox {
  if (points.length === 0) return { minX: 0, minY: 0, maxX: 0, maxY: 0 };
  const p = Number.isFinite(pad) && pad > 0 ? pad : 0;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const pt of points) {
    if (pt.x < minX) minX = pt.x;
    if (pt.y < minY) minY = pt.y;
    if (pt.x > maxX) maxX = pt.x;
    if (pt.y > maxY) maxY = pt.y;
  }
  return { minX: minX - p, minY: minY - p, maxX: maxX + p, maxY: maxY + p };
}

export const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);
export const smoothstep = (t: number) => t * t * (3 - 2 * t);

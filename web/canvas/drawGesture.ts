// The records a draw or shape gesture builds: the stroke at pen-down, the
// snapped figure after a hold, the shape-tool rebuild on each move, and the
// finished stroke's box.
import type { TargetId } from "../db/targetId";
import type { BrushPreset } from "../pen-tools/brushPreset";
import type { ShapeConfig } from "../pen-tools/presets";
import { maxOutlineRadius } from "../strokes/brushRadius";
import type { MagneticOptions } from "../strokes/rulerSnap";
import { fitShape } from "../strokes/shapeRecognition";
import type { ShapeGuide } from "../strokes/shapeSnapping";
import { dragSnappedShape } from "../strokes/shapeSnapping";
import { buildShapeFromDrag, shapeOutlinePoints } from "../strokes/shapeTool";
import { pointsBounds, strokeBounds } from "../strokes/strokeBounds";
import type {
  BBox,
  Point,
  SnappedShape,
  Stroke,
  StrokePoint,
  StrokePointerType,
} from "../strokes/types";

export interface StrokeAuthor {
  readonly authorUserId?: string;
  readonly authorName?: string;
}

export interface NewStrokeInput {
  readonly id: string;
  readonly targetId: TargetId;
  readonly layerId: string;
  readonly brush: BrushPreset;
  readonly first: StrokePoint;
  readonly pointerType: string;
  readonly author: StrokeAuthor;
  readonly stylusPressureGamma?: number;
  readonly now: number;
}

const POINTER_TYPES: ReadonlySet<string> = new Set(["pen", "touch", "mouse"]);

export function newDrawStroke(input: NewStrokeInput): Stroke {
  const gamma = input.brush.pressureGamma ?? input.stylusPressureGamma;
  return {
    id: input.id,
    targetId: input.targetId,
    layerId: input.layerId,
    points: [input.first],
    ...authorFields(input.author),
    brush: { ...input.brush },
    ...(POINTER_TYPES.has(input.pointerType)
      ? { pointerType: input.pointerType as StrokePointerType }
      : {}),
    ...(gamma !== undefined ? { pressureGamma: gamma } : {}),
    bbox: pointsBounds([input.first]),
    cluster_id: null,
    dirty: true,
    createdAt: input.now,
    updatedAt: input.now,
  };
}

function authorFields(author: StrokeAuthor): StrokeAuthor {
  return {
    ...(author.authorUserId ? { authorUserId: author.authorUserId } : {}),
    ...(author.authorName ? { authorName: author.authorName } : {}),
  };
}

/** How far the painted ink of a brush reaches past its samples. */
export function brushPadding(brush: BrushPreset): number {
  return brush.kind === "engineering" ? brush.size * 4 : maxOutlineRadius(brush) * 2;
}

/**
 * The stored box of a finished stroke. On a finite surface it is held to the
 * page grown by the brush padding: ink drawn past the page is never shown, but
 * ink drawn past the edge of the view still is.
 */
export function finishedStrokeBox(stroke: Stroke, page: BBox | undefined): BBox {
  const box = strokeBounds(stroke);
  if (!page) return box;
  const pad = brushPadding(stroke.brush);
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  const [x0, x1, y0, y1] = [page.minX - pad, page.maxX + pad, page.minY - pad, page.maxY + pad];
  return {
    minX: clamp(box.minX, x0, x1),
    maxX: clamp(box.maxX, x0, x1),
    minY: clamp(box.minY, y0, y1),
    maxY: clamp(box.maxY, y0, y1),
  };
}

export interface Snap {
  readonly stroke: Stroke;
  /** The fitted figure before any drag; drags start from it. */
  readonly fitted: SnappedShape;
  readonly guide?: ShapeGuide;
}

/** Turns a held stroke into its recognised figure; undefined when none fits. */
export function snapHeldStroke(
  stroke: Stroke,
  magnetic: MagneticOptions,
  force: boolean,
): Snap | undefined {
  const fit = fitShape(stroke.points, magnetic, force);
  if (!fit) return undefined;
  const { rulerSnap: _dropped, ...rest } = stroke;
  void _dropped;
  const next = { ...rest, snappedShape: fit.shape };
  return { stroke: next, fitted: fit.shape, ...(fit.guide ? { guide: fit.guide } : {}) };
}

/** The snapped figure dragged by its handle from the hold point to the pen. */
export function dragSnap(stroke: Stroke, snap: Snap, hold: Point, pen: Point): Stroke {
  return { ...stroke, snappedShape: dragSnappedShape(snap.fitted, hold, pen) };
}

export const SHAPE_BRUSH_ID = "shape";
/** Screen pixels a shape drag must reach to be kept. */
export const MIN_SHAPE_DRAG_PX = 3;

export function newShapeStroke(
  id: string,
  targetId: TargetId,
  layerId: string,
  config: ShapeConfig,
  start: Point,
  author: StrokeAuthor,
  now: number,
): Stroke {
  return {
    id,
    targetId,
    layerId,
    points: [],
    ...authorFields(author),
    brush: {
      id: SHAPE_BRUSH_ID,
      name: "Shape",
      kind: "gel",
      color: config.color,
      size: config.strokeWidth,
      opacity: config.opacity,
      smoothing: 0,
    },
    bbox: pointsBounds([start]),
    cluster_id: null,
    dirty: true,
    createdAt: now,
    updatedAt: now,
  };
}

/** The shape stroke rebuilt for the pen at `point`. */
export function reshapeStroke(
  stroke: Stroke,
  config: ShapeConfig,
  start: Point,
  point: Point,
  shift: boolean,
  magnetic: MagneticOptions,
): { stroke: Stroke; guide?: ShapeGuide } {
  const built = buildShapeFromDrag(config, start, point, shift, magnetic);
  const next: Stroke = {
    ...stroke,
    shape: built.shape,
    points: shapeOutlinePoints(built.shape, stroke.createdAt),
  };
  const out = { ...next, bbox: strokeBounds(next) };
  return built.guide ? { stroke: out, guide: built.guide } : { stroke: out };
}

// The records a draw or shape gesture builds: the stroke at pen-down, the
// snapped figure after a hold, the shape-tool rebuild on each move, and the
// finished stroke's box.
import type { TargetId } from "../../core/targetId";
import type { BrushPreset } from "../../core/brushPreset";
import type { ShapeConfig } from "../../pen-tools/model/presets";
import { maxOutlineRadius } from "../../ink/brushRadius";
import { snapRulerLine, type MagneticOptions, type RulerGuide } from "../../ink/rulerSnap";
import { fitShape } from "../../ink/shapeRecognition";
import type { ShapeGuide } from "../../ink/shapeSnapping";
import { dragHandle, dragSnappedShape, straightenShape } from "../../ink/shapeSnapping";
import { buildShapeFromDrag, shapeOutlinePoints } from "../../ink/shapeTool";
import { pointsBounds, strokeBounds } from "../../ink/strokeBounds";
import type {
  BBox,
  Point,
  SnappedShape,
  Stroke,
  StrokePoint,
  StrokePointerType,
} from "../../core/stroke";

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
  /** The figure turns and scales about this point (its centre, else its first point)... */
  readonly anchor: Point;
  /** ...so that this point of it follows the pen. */
  readonly handle: Point;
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
  const anchor = fit.shape.center ?? fit.shape.points[0] ?? stroke.points[0]!;
  const handle = dragHandle(fit.shape, anchor) ?? anchor;
  return {
    stroke: next,
    fitted: fit.shape,
    anchor,
    handle,
    ...(fit.guide ? { guide: fit.guide } : {}),
  };
}

/**
 * The snapped figure with its handle moved as far as the pen moved from the
 * hold point, straightened again.
 */
export function dragSnap(
  stroke: Stroke,
  snap: Snap,
  hold: Point,
  pen: Point,
  magnetic: MagneticOptions,
  force: boolean,
): { stroke: Stroke; guide?: ShapeGuide } {
  const target = { x: snap.handle.x + pen.x - hold.x, y: snap.handle.y + pen.y - hold.y };
  const moved = dragSnappedShape(snap.fitted, snap.anchor, target);
  const dragged = straightenShape(moved, magnetic, force);
  const next = { ...stroke, snappedShape: dragged.shape };
  return dragged.guide ? { stroke: next, guide: dragged.guide } : { stroke: next };
}

/** Brushes this smooth draw ruler-straight lines. */
export const RULER_SMOOTHING = 0.999;

export function usesRuler(stroke: Stroke): boolean {
  return stroke.brush.smoothing >= RULER_SMOOTHING;
}

const samePoint = (a: Point, b: Point) => a.x === b.x && a.y === b.y;

/**
 * Snaps the stroke's first and last points as a ruler line. `rulerSnap` is
 * kept only when snapping moved an end; the guide comes whenever the line is
 * aligned. The same stroke comes back when nothing changed.
 */
export function applyRulerSnap(
  stroke: Stroke,
  magnetic: MagneticOptions,
  force: boolean,
): { stroke: Stroke; guide?: RulerGuide } {
  const points = stroke.points;
  const first = points[0];
  const last = points[points.length - 1];
  const snapped =
    first && last && points.length > 1 ? snapRulerLine(first, last, magnetic, force) : undefined;
  const guide = snapped?.guide ? { guide: snapped.guide } : {};
  if (!snapped || (samePoint(snapped.start, first!) && samePoint(snapped.end, last!))) {
    if (!stroke.rulerSnap) return { stroke, ...guide };
    const { rulerSnap: _dropped, ...rest } = stroke;
    void _dropped;
    return { stroke: rest, ...guide };
  }
  const rulerSnap = {
    start: { x: snapped.start.x, y: snapped.start.y },
    end: { x: snapped.end.x, y: snapped.end.y },
  };
  const old = stroke.rulerSnap;
  if (old && samePoint(old.start, rulerSnap.start) && samePoint(old.end, rulerSnap.end)) {
    return { stroke, ...guide };
  }
  return { stroke: { ...stroke, rulerSnap }, ...guide };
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

/** The signed-in account as a stroke's author: its id, and the profile's name or user name. */
export function authorOf(settings: {
  readonly accountId?: unknown;
  readonly accountProfile?: unknown;
}): StrokeAuthor {
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const profile = (settings.accountProfile ?? {}) as { name?: unknown; username?: unknown };
  const id = text(settings.accountId);
  const name = text(profile.name) || text(profile.username);
  return { ...(id ? { authorUserId: id } : {}), ...(name ? { authorName: name } : {}) };
}

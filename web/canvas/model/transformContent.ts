// A selection's records under an affine transform: strokes (drawn shapes,
// snapped figures, ruler lines), boxes of notes, clips and images with their
// rotation and skew, reference cards and page frames.
import {
  normalizeDocRefCard,
  normalizePageFrame,
  type CanvasImage,
  type ClipCard,
  type DocRefCard,
  type Note,
  type PageFrame,
  itemCorners,
} from "../../core/boardContent";
import type { Point, SnappedShape, Stroke, StrokeShape } from "../../core/stroke";
import {
  applyLinear,
  applyTransform,
  determinant,
  isTranslation,
  mappedEllipse,
  type Transform,
} from "../../core/transform";
import { DEFAULT_CORNER_RADIUS, rotateAboutShapeCentre, shapeBox } from "../../ink/shapeGeometry";
import { shapeOutlinePoints } from "../../ink/shapeTool";
import { strokeBounds } from "../../ink/strokeBounds";

export interface TransformableContent {
  readonly strokes?: readonly Stroke[];
  readonly notes?: readonly Note[];
  readonly clips?: readonly ClipCard[];
  readonly images?: readonly CanvasImage[];
  readonly docRefs?: readonly DocRefCard[];
  readonly pageFrames?: readonly PageFrame[];
}

const MIN_WIDTH = 0.25;

export function transformSnappedShape(shape: SnappedShape, t: Transform): SnappedShape {
  const points = shape.points.map((p) => applyTransform(t, p));
  if ((shape.kind !== "circle" && shape.kind !== "ellipse") || !shape.center) {
    return { ...shape, points };
  }
  const axes = mappedEllipse(t, shape.rx ?? 0, shape.ry ?? shape.rx ?? 0, shape.angle ?? 0);
  return {
    ...shape,
    points,
    center: applyTransform(t, shape.center),
    rx: axes.rx,
    ry: axes.ry,
    angle: axes.angle,
    kind: Math.abs(axes.rx - axes.ry) < 0.001 ? "circle" : "ellipse",
  };
}

/** The shape's box rebuilt about a centre with half extents, keeping the signs of x2 − x1, y2 − y1. */
function boxAbout(shape: StrokeShape, c: Point, hw: number, hh: number) {
  const sx = shape.x2 >= shape.x1 ? 1 : -1;
  const sy = shape.y2 >= shape.y1 ? 1 : -1;
  return { x1: c.x - sx * hw, x2: c.x + sx * hw, y1: c.y - sy * hh, y2: c.y + sy * hh };
}

export function transformStrokeShape(
  shape: StrokeShape,
  t: Transform,
  k: number,
  scaleWidth: boolean,
): StrokeShape {
  const width = scaleWidth ? { strokeWidth: Math.max(MIN_WIDTH, shape.strokeWidth * k) } : {};
  const radius =
    shape.kind === "rounded-rect"
      ? { cornerRadius: (shape.cornerRadius ?? DEFAULT_CORNER_RADIUS) * k }
      : {};
  if (isTranslation(t)) {
    return {
      ...shape,
      ...width,
      ...radius,
      x1: shape.x1 + t.e,
      x2: shape.x2 + t.e,
      y1: shape.y1 + t.f,
      y2: shape.y2 + t.f,
    };
  }
  if (shape.kind === "line" || shape.kind === "arrow") {
    const a = applyTransform(t, rotateAboutShapeCentre(shape, { x: shape.x1, y: shape.y1 }));
    const b = applyTransform(t, rotateAboutShapeCentre(shape, { x: shape.x2, y: shape.y2 }));
    return { ...shape, ...width, x1: a.x, y1: a.y, x2: b.x, y2: b.y, rotation: 0 };
  }
  const box = shapeBox(shape);
  const centre = applyTransform(t, { x: box.cx, y: box.cy });
  const rotation = Number.isFinite(shape.rotation) ? (shape.rotation as number) : 0;
  if (shape.kind === "ellipse") {
    const axes = mappedEllipse(t, box.width / 2, box.height / 2, rotation);
    return {
      ...shape,
      ...width,
      ...boxAbout(shape, centre, axes.rx, axes.ry),
      rotation: axes.angle,
    };
  }
  const det = determinant(t);
  const axis = applyLinear(t, { x: Math.cos(rotation), y: Math.sin(rotation) });
  const length = Math.hypot(axis.x, axis.y);
  const turned = Math.atan2(axis.y, axis.x) + (det < 0 ? Math.PI : 0);
  const hw = (box.width * length) / 2;
  const hh = length === 0 ? 0 : (box.height * Math.abs(det)) / (2 * length);
  return { ...shape, ...width, ...radius, ...boxAbout(shape, centre, hw, hh), rotation: turned };
}

function transformStroke(
  stroke: Stroke,
  t: Transform,
  k: number,
  scaleWidth: boolean,
  now: number,
) {
  const { transcription: _t, transcriptionFingerprint: _f, ...rest } = stroke;
  let next: Stroke = { ...rest, cluster_id: null, dirty: true, updatedAt: now };
  if (stroke.shape) {
    const shape = transformStrokeShape(stroke.shape, t, k, scaleWidth);
    next = {
      ...next,
      shape,
      points: shapeOutlinePoints(shape, stroke.points[0]?.timestamp ?? now),
    };
  } else {
    next = {
      ...next,
      points: stroke.points.map((p) => ({ ...p, ...applyTransform(t, p) })),
    };
  }
  if (stroke.snappedShape)
    next = { ...next, snappedShape: transformSnappedShape(stroke.snappedShape, t) };
  if (stroke.rulerSnap) {
    next = {
      ...next,
      rulerSnap: {
        start: applyTransform(t, stroke.rulerSnap.start),
        end: applyTransform(t, stroke.rulerSnap.end),
      },
    };
  }
  if (scaleWidth)
    next = { ...next, brush: { ...next.brush, size: Math.max(MIN_WIDTH, next.brush.size * k) } };
  return { ...next, bbox: strokeBounds(next) };
}

interface Frame {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
  readonly rotation: number;
  readonly skew: number;
}

/** The box of an item whose corners went through T. */
function mappedFrame(
  corners: readonly [Point, Point, Point, Point],
  t: Transform,
  oldRotation: number,
): Frame {
  const [c1, c2, c3, c4] = corners.map((p) => applyTransform(t, p)) as [Point, Point, Point, Point];
  let s = { x: c2.x - c1.x, y: c2.y - c1.y };
  let u = { x: c4.x - c1.x, y: c4.y - c1.y };
  if (determinant(t) < 0) {
    // A mirror: one axis turns around so the frame keeps its handedness.
    const along = s.x * Math.cos(oldRotation) + s.y * Math.sin(oldRotation);
    if (along < 0) s = { x: -s.x, y: -s.y };
    else u = { x: -u.x, y: -u.y };
  }
  const width = Math.max(0.001, Math.hypot(s.x, s.y));
  const height = Math.max(0.001, Math.abs(s.x * u.y - s.y * u.x) / width);
  return {
    width,
    height,
    rotation: Math.atan2(s.y, s.x),
    skew: Math.atan((s.x * u.x + s.y * u.y) / (width * height)),
    x: (c1.x + c3.x - s.x - u.x) / 2,
    y: (c1.y + c3.y - s.y - u.y) / 2,
  };
}

function transformBoxItem<T extends Note | ClipCard | CanvasImage>(item: T, t: Transform): T {
  const f = mappedFrame(itemCorners(item), t, item.rotation ?? 0);
  return { ...item, ...f };
}

function transformCard(card: DocRefCard, t: Transform, now: number): DocRefCard {
  const f = mappedFrame(itemCorners(card), t, card.rotation ?? 0);
  const { skew: _s, ...placed } = f;
  return normalizeDocRefCard({ ...card, ...placed, updatedAt: now });
}

function transformPageFrame(frame: PageFrame, t: Transform): PageFrame {
  if (isTranslation(t)) return normalizePageFrame({ ...frame, x: frame.x + t.e, y: frame.y + t.f });
  const f = mappedFrame(itemCorners(frame), t, frame.rotation ?? 0);
  // Frames have no skew: move the corner so the unskewed box keeps the centre.
  const shift = (Math.tan(f.skew) * f.height) / 2;
  return normalizePageFrame({
    ...frame,
    x: f.x + shift * Math.cos(f.rotation),
    y: f.y + shift * Math.sin(f.rotation),
    w: f.width,
    h: f.height,
    rotation: f.rotation,
  });
}

/** New records of the content after T; `scaleStrokeWidth` scales brush sizes by sqrt|det T|. */
export function applyTransformToContent(
  content: TransformableContent,
  t: Transform,
  scaleStrokeWidth = false,
  now = Date.now(),
): Required<TransformableContent> {
  const k = Math.sqrt(Math.abs(determinant(t)));
  return {
    strokes: (content.strokes ?? []).map((s) => transformStroke(s, t, k, scaleStrokeWidth, now)),
    notes: (content.notes ?? []).map((n) => ({ ...transformBoxItem(n, t), updatedAt: now })),
    clips: (content.clips ?? []).map((c) => transformBoxItem(c, t)),
    images: (content.images ?? []).map((i) => transformBoxItem(i, t)),
    docRefs: (content.docRefs ?? []).map((c) => transformCard(c, t, now)),
    pageFrames: (content.pageFrames ?? []).map((f) => transformPageFrame(f, t)),
  };
}

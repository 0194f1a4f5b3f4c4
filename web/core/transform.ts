// The affine matrix of selections and objects: (x, y) ↦ (a·x + c·y + e, b·x + d·y + f),
// its constructors, rotation snapping and the polygon tests a lasso needs.
import type { BBox, Point } from "./stroke";

export interface Transform {
  readonly a: number;
  readonly b: number;
  readonly c: number;
  readonly d: number;
  readonly e: number;
  readonly f: number;
}

export const IDENTITY: Transform = { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };

export function applyTransform(t: Transform, p: Point): Point {
  return { x: t.a * p.x + t.c * p.y + t.e, y: t.b * p.x + t.d * p.y + t.f };
}

/** The linear part only (for directions and offsets). */
export function applyLinear(t: Transform, p: Point): Point {
  return { x: t.a * p.x + t.c * p.y, y: t.b * p.x + t.d * p.y };
}

export function translation(dx: number, dy: number): Transform {
  return { a: 1, b: 0, c: 0, d: 1, e: dx, f: dy };
}

export function scaleAbout(p: Point, sx: number, sy = sx): Transform {
  return { a: sx, b: 0, c: 0, d: sy, e: p.x * (1 - sx), f: p.y * (1 - sy) };
}

export function flipAbout(p: Point, axis: "horizontal" | "vertical"): Transform {
  return axis === "horizontal" ? scaleAbout(p, -1, 1) : scaleAbout(p, 1, -1);
}

export function rotateAbout(p: Point, theta: number): Transform {
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  return {
    a: cos,
    b: sin,
    c: -sin,
    d: cos,
    e: p.x * (1 - cos) + p.y * sin,
    f: p.y * (1 - cos) - p.x * sin,
  };
}

/** A after B: B is applied first. */
export function composeTransforms(A: Transform, B: Transform): Transform {
  return {
    a: A.a * B.a + A.c * B.b,
    b: A.b * B.a + A.d * B.b,
    c: A.a * B.c + A.c * B.d,
    d: A.b * B.c + A.d * B.d,
    e: A.a * B.e + A.c * B.f + A.e,
    f: A.b * B.e + A.d * B.f + A.f,
  };
}

export const determinant = (t: Transform) => t.a * t.d - t.b * t.c;

export const isIdentity = (t: Transform) =>
  t.a === 1 && t.b === 0 && t.c === 0 && t.d === 1 && t.e === 0 && t.f === 0;

export const isTranslation = (t: Transform) => t.a === 1 && t.b === 0 && t.c === 0 && t.d === 1;

/** The box of the mapped corners of a box. */
export function transformBox(t: Transform, box: BBox): BBox {
  const ps = [
    { x: box.minX, y: box.minY },
    { x: box.maxX, y: box.minY },
    { x: box.maxX, y: box.maxY },
    { x: box.minX, y: box.maxY },
  ].map((p) => applyTransform(t, p));
  return {
    minX: Math.min(...ps.map((p) => p.x)),
    minY: Math.min(...ps.map((p) => p.y)),
    maxX: Math.max(...ps.map((p) => p.x)),
    maxY: Math.max(...ps.map((p) => p.y)),
  };
}

export interface SnappedRotation {
  readonly radians: number;
  readonly degrees: number;
  readonly snapped: boolean;
}

/** Snaps to 90° within 3.5°, or always to 15° steps when fine. */
export function snapRotation(theta: number, fine: boolean): SnappedRotation {
  const n = (theta * 180) / Math.PI;
  const step = fine ? 15 : 90;
  const i = Math.round(n / step) * step + 0; // + 0 turns −0 into 0
  if (fine || Math.abs(i - n) <= 3.5)
    return { radians: (i * Math.PI) / 180, degrees: i, snapped: true };
  return { radians: theta, degrees: n, snapped: false };
}

/** Wraps an angle to −π..π. */
export function wrapAngle(theta: number): number {
  let t = theta;
  while (t > Math.PI) t -= 2 * Math.PI;
  while (t < -Math.PI) t += 2 * Math.PI;
  return t;
}

export interface EllipseAxes {
  readonly rx: number;
  readonly ry: number;
  readonly angle: number;
}

/**
 * The semi-axes and angle of the ellipse with semi-axes rx, ry at `angle`
 * after the linear part of T.
 */
export function mappedEllipse(t: Transform, rx: number, ry: number, angle: number): EllipseAxes {
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  // The mapped axis vectors: columns (p, r) and (q, s).
  const p = (t.a * cos + t.c * sin) * rx;
  const r = (t.b * cos + t.d * sin) * rx;
  const q = (-t.a * sin + t.c * cos) * ry;
  const s = (-t.b * sin + t.d * cos) * ry;
  const u = p * p + r * r;
  const d = q * q + s * s;
  const f = p * q + r * s;
  const major = Math.sqrt(Math.max(0, (u + d + Math.hypot(u - d, 2 * f)) / 2));
  const minor = major === 0 ? 0 : Math.abs(p * s - q * r) / major;
  // The angle of the major axis of the mapped ellipse, in world coordinates.
  const m11 = p * p + q * q;
  const m22 = r * r + s * s;
  const m12 = p * r + q * s;
  return { rx: major, ry: minor, angle: Math.atan2(2 * m12, m11 - m22) / 2 };
}

// ---- polygons ------------------------------------------------------------------

/** Even-odd ray crossing. */
export function pointInPolygon(p: Point, polygon: readonly Point[]): boolean {
  let inside = false;
  for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i++) {
    const a = polygon[i]!;
    const b = polygon[j]!;
    if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

function clipEdge(
  poly: readonly Point[],
  inside: (p: Point) => boolean,
  cross: (a: Point, b: Point) => Point,
): Point[] {
  const out: Point[] = [];
  for (let i = 0; i < poly.length; i++) {
    const cur = poly[i]!;
    const prev = poly[(i + poly.length - 1) % poly.length]!;
    const inCur = inside(cur);
    const inPrev = inside(prev);
    if (inCur) {
      if (!inPrev) out.push(cross(prev, cur));
      out.push(cur);
    } else if (inPrev) out.push(cross(prev, cur));
  }
  return out;
}

function shoelace(poly: readonly Point[]): number {
  let sum = 0;
  for (let i = 0; i < poly.length; i++) {
    const a = poly[i]!;
    const b = poly[(i + 1) % poly.length]!;
    sum += a.x * b.y - b.x * a.y;
  }
  return Math.abs(sum) / 2;
}

/** The area of the polygon clipped to the box (Sutherland–Hodgman against its four edges). */
export function polygonAreaInBox(polygon: readonly Point[], box: BBox): number {
  if (polygon.length < 3 || !(box.maxX > box.minX) || !(box.maxY > box.minY)) return 0;
  const atX = (x: number) => (a: Point, b: Point) => ({
    x,
    y: a.y + ((b.y - a.y) * (x - a.x)) / (b.x - a.x),
  });
  const atY = (y: number) => (a: Point, b: Point) => ({
    x: a.x + ((b.x - a.x) * (y - a.y)) / (b.y - a.y),
    y,
  });
  let poly: Point[] = [...polygon];
  poly = clipEdge(poly, (p) => p.x >= box.minX, atX(box.minX));
  poly = clipEdge(poly, (p) => p.x <= box.maxX, atX(box.maxX));
  poly = clipEdge(poly, (p) => p.y >= box.minY, atY(box.minY));
  poly = clipEdge(poly, (p) => p.y <= box.maxY, atY(box.maxY));
  return poly.length < 3 ? 0 : shoelace(poly);
}

const orient = (a: Point, b: Point, c: Point) =>
  (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);

const onSegment = (a: Point, b: Point, p: Point) =>
  Math.min(a.x, b.x) <= p.x &&
  p.x <= Math.max(a.x, b.x) &&
  Math.min(a.y, b.y) <= p.y &&
  p.y <= Math.max(a.y, b.y);

/** Whether two segments meet; touching counts. */
export function segmentsMeet(a: Point, b: Point, c: Point, d: Point): boolean {
  const d1 = orient(c, d, a);
  const d2 = orient(c, d, b);
  const d3 = orient(a, b, c);
  const d4 = orient(a, b, d);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
    return true;
  return (
    (d1 === 0 && onSegment(c, d, a)) ||
    (d2 === 0 && onSegment(c, d, b)) ||
    (d3 === 0 && onSegment(a, b, c)) ||
    (d4 === 0 && onSegment(a, b, d))
  );
}

function edges(poly: readonly Point[], closed: boolean): [Point, Point][] {
  const out: [Point, Point][] = [];
  for (let i = 1; i < poly.length; i++) out.push([poly[i - 1]!, poly[i]!]);
  if (closed && poly.length > 2) out.push([poly[poly.length - 1]!, poly[0]!]);
  return out;
}

/**
 * Whether A (a polyline, or a polygon when `aClosed`) meets polygon B: a vertex
 * of A inside B, (closed A) a vertex of B inside A, or an edge of A touching
 * an edge of B.
 */
export function polygonsMeet(A: readonly Point[], B: readonly Point[], aClosed = false): boolean {
  if (A.some((p) => pointInPolygon(p, B))) return true;
  if (aClosed && B.some((p) => pointInPolygon(p, A))) return true;
  const eb = edges(B, true);
  for (const [a, b] of edges(A, aClosed)) {
    for (const [c, d] of eb) if (segmentsMeet(a, b, c, d)) return true;
  }
  return false;
}

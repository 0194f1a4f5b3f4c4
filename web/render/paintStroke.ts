// The one stroke painter: screen canvases, raster tiles in the worker, selection
// images and exports all draw through paintStroke, so they match pixel for pixel.
import { curvedPressure, pressureIsSimulated, tiltShading } from "../ink/brushDynamics";
import { prepareStrokeGeometry, type StrokeGeometry } from "../ink/strokeGeometry";
import { paintShapeStroke } from "./paintShape";
import {
  shapeBox,
  shapeCornerRadius,
  shapePolylines,
  rotateAboutShapeCentre,
} from "../ink/shapeGeometry";
import type { Point, Stroke, StrokePoint } from "../core/stroke";

export type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export interface StrokePaintStyle {
  fill: boolean;
  opacity: number;
  dash: number[] | undefined;
}

export const DIMMED_OPACITY = 0.34;
const PENCIL_GRAIN_ALPHA = 0.28;
const GRAIN_HASH = 0x9e3779b1;
const KAPPA = 0.44771525016920644;
const MIN_HALF_AXIS = 0.01;
const DOT_LINE = 0.001;
const ARROW_HEAD_SPREAD = 0.45;
const FINAL = { isFinal: true };

export interface GlowPass {
  width: number;
  opacity: number;
  blur: number;
  color?: "white" | "core";
  blend?: GlobalCompositeOperation;
}

const NEON_DARK: readonly GlowPass[] = [
  { width: 2.1, opacity: 0.42, blur: 2.8, blend: "lighter" },
  { width: 1.05, opacity: 0.95, blur: 1.1 },
  { width: 0.38, opacity: 0.95, blur: 0, color: "white" },
];
const NEON_LIGHT: readonly GlowPass[] = [
  { width: 2.2, opacity: 0.24, blur: 2.2 },
  { width: 1.5, opacity: 0.38, blur: 2.2 },
  { width: 1, opacity: 0.95, blur: 0 },
  { width: 0.34, opacity: 0.88, blur: 0, color: "core" },
];

const HEX36 = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
const HEX3468 = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** Channels (and alpha digits, if any) of #rgb, #rgba, #rrggbb or #rrggbbaa. */
export function parseHex(
  color: string,
  allowAlpha: boolean,
): { rgb: number[]; alpha: string } | undefined {
  const m = (allowAlpha ? HEX3468 : HEX36).exec(color.trim());
  if (!m || !m[1]) return undefined;
  const d = m[1];
  const short = d.length <= 4;
  const full = short ? [...d].map((c) => c + c).join("") : d;
  const rgb = [0, 1, 2].map((i) => parseInt(full.slice(2 * i, 2 * i + 2), 16));
  return { rgb, alpha: full.length === 8 ? full.slice(6) : "" };
}

const hex2 = (n: number) => Math.max(0, Math.min(255, n)).toString(16).padStart(2, "0");
const rgbHex = (rgb: readonly number[], alpha = "") =>
  `#${rgb.map(hex2).join("")}${alpha}`.toUpperCase();

/** The pale tint drawn in the core of a neon stroke on light paper. */
export function neonCoreColor(color: string): string {
  const parsed = parseHex(color, false);
  if (!parsed) return "#FFFFFF";
  return rgbHex(parsed.rgb.map((c) => Math.round(c * 0.32 + 173.4)));
}

/** The grey a stroke takes outside the focused selection, keeping a trace of its lightness. */
export function dimmedColor(color: string, darkPaper: boolean): string {
  const base = darkPaper ? [148, 155, 168] : [118, 123, 132];
  const parsed = parseHex(color, true);
  if (!parsed) return rgbHex(base);
  const [r, g, b] = parsed.rgb as [number, number, number];
  const shift = (0.2126 * r + 0.7152 * g + 0.0722 * b - 128) * 0.28;
  return rgbHex(
    base.map((c) => Math.round(c + shift)),
    parsed.alpha,
  );
}

export function strokePaintStyle(stroke: Stroke): StrokePaintStyle {
  const { brush } = stroke;
  const fill = !stroke.snappedShape && brush.kind !== "engineering" && brush.kind !== "neon";
  let opacity = brush.opacity;
  if (brush.kind === "pencil" && stroke.points.length > 0) {
    const simulated = pressureIsSimulated(stroke.points, stroke.pointerType);
    let pressure = 0;
    let shading = 0;
    for (const p of stroke.points) {
      if (!simulated)
        pressure += curvedPressure(p.pressure, stroke.pressureGamma ?? 1, stroke.pointerType);
      shading += tiltShading("pencil", p.tiltX, p.tiltY).opacityScale;
    }
    const n = stroke.points.length;
    const meanPressure = simulated ? 0.5 : pressure / n;
    opacity *= (0.35 + 0.65 * meanPressure) * (shading / n);
  }
  let dash: number[] | undefined;
  if (brush.kind === "engineering") {
    if (brush.engineeringSubMode === "dashed") dash = [3 * brush.size, 2 * brush.size];
    else if (brush.engineeringSubMode === "dotted") dash = [0.01, 2.1 * brush.size];
  }
  return { fill, opacity, dash };
}

function appendShapePath(path: Path2D, stroke: Stroke): void {
  const shape = stroke.shape!;
  const box = shapeBox(shape);
  const rotation = Number.isFinite(shape.rotation) ? (shape.rotation as number) : 0;
  if (shape.kind === "ellipse") {
    path.ellipse(
      box.cx,
      box.cy,
      Math.max(MIN_HALF_AXIS, box.width / 2),
      Math.max(MIN_HALF_AXIS, box.height / 2),
      rotation,
      0,
      Math.PI * 2,
    );
    return;
  }
  if (shape.kind === "rounded-rect") {
    const r = shapeCornerRadius(shape);
    const k = KAPPA * r;
    const { x, y, width: w, height: h } = box;
    const at = (px: number, py: number) => rotateAboutShapeCentre(shape, { x: px, y: py });
    const move = at(x + r, y);
    path.moveTo(move.x, move.y);
    const side = (px: number, py: number) => {
      const p = at(px, py);
      path.lineTo(p.x, p.y);
    };
    const corner = (c1: [number, number], c2: [number, number], e: [number, number]) => {
      const a = at(...c1);
      const b = at(...c2);
      const c = at(...e);
      path.bezierCurveTo(a.x, a.y, b.x, b.y, c.x, c.y);
    };
    side(x + w - r, y);
    corner([x + w - r + k, y], [x + w, y + r - k], [x + w, y + r]);
    side(x + w, y + h - r);
    corner([x + w, y + h - r + k], [x + w - r + k, y + h], [x + w - r, y + h]);
    side(x + r, y + h);
    corner([x + r - k, y + h], [x, y + h - r + k], [x, y + h - r]);
    side(x, y + r);
    corner([x, y + r - k], [x + r - k, y], [x + r, y]);
    path.closePath();
    return;
  }
  const closed = shape.kind !== "line" && shape.kind !== "arrow";
  for (const line of shapePolylines(shape)) polyline(path, line, closed);
}

function polyline(path: Path2D, pts: readonly { x: number; y: number }[], closed: boolean): void {
  if (pts.length === 0) return;
  path.moveTo(pts[0]!.x, pts[0]!.y);
  for (let i = 1; i < pts.length; i++) path.lineTo(pts[i]!.x, pts[i]!.y);
  if (closed) path.closePath();
}

function centerCurve(
  path: Path2D,
  pts: readonly StrokePoint[],
  smoothing: number,
  startsPath: boolean,
  endsPath: boolean,
): void {
  const n = pts.length;
  if (n === 0) return;
  if (n === 1) {
    path.moveTo(pts[0]!.x, pts[0]!.y);
    path.lineTo(pts[0]!.x + DOT_LINE, pts[0]!.y);
    return;
  }
  if (smoothing === 0) {
    polyline(path, pts, false);
    return;
  }
  const mid = (i: number) =>
    [(pts[i]!.x + pts[i + 1]!.x) / 2, (pts[i]!.y + pts[i + 1]!.y) / 2] as const;
  if (startsPath) path.moveTo(pts[0]!.x, pts[0]!.y);
  else path.moveTo(...mid(0));
  for (let i = 1; i < n - 1; i++) path.quadraticCurveTo(pts[i]!.x, pts[i]!.y, ...mid(i));
  if (endsPath || n === 2) path.lineTo(pts[n - 1]!.x, pts[n - 1]!.y);
}

/** Appends a stroke's path to `path`, from its geometry (prepared at zoom 1 when not given). */
export function buildStrokePath(path: Path2D, stroke: Stroke, geometry?: StrokeGeometry): void {
  if (stroke.shape) {
    appendShapePath(path, stroke);
    return;
  }
  const snapped = stroke.snappedShape;
  if (snapped) {
    if (
      (snapped.kind === "circle" || snapped.kind === "ellipse") &&
      snapped.center &&
      snapped.rx !== undefined &&
      snapped.ry !== undefined
    ) {
      path.ellipse(
        snapped.center.x,
        snapped.center.y,
        Math.max(MIN_HALF_AXIS, snapped.rx),
        Math.max(MIN_HALF_AXIS, snapped.ry),
        snapped.angle ?? 0,
        0,
        Math.PI * 2,
      );
    } else if (snapped.kind === "arrow" && snapped.points.length === 4) {
      const [tail, tip, w1, w2] = snapped.points as readonly [Point, Point, Point, Point];
      path.moveTo(tail.x, tail.y);
      path.lineTo(tip.x, tip.y);
      path.moveTo(w1.x, w1.y);
      path.lineTo(tip.x, tip.y);
      path.lineTo(w2.x, w2.y);
    } else {
      polyline(path, snapped.points, snapped.kind !== "line");
    }
    return;
  }
  const g = geometry ?? prepareStrokeGeometry(stroke, 1, FINAL);
  const outline = g.outline;
  if (outline) {
    const n = outline.length;
    if (n === 0) return;
    const [lx, ly] = outline[n - 1]!;
    const [fx, fy] = outline[0]!;
    path.moveTo((lx + fx) / 2, (ly + fy) / 2);
    for (let i = 0; i < n; i++) {
      const [x, y] = outline[i]!;
      const [nx, ny] = outline[(i + 1) % n]!;
      path.quadraticCurveTo(x, y, (x + nx) / 2, (y + ny) / 2);
    }
    path.closePath();
    return;
  }
  const smoothing = stroke.brush.smoothing;
  const parts = g.centerlineParts;
  if (parts)
    for (const part of parts)
      centerCurve(path, part.points, smoothing, part.startsPath, part.endsPath);
  else if (g.centerline) centerCurve(path, g.centerline, smoothing, true, true);
  else return;
  if (stroke.brush.kind === "engineering" && stroke.brush.engineeringSubMode === "arrow") {
    const line = g.centerline ?? stroke.points;
    const first = parts ? stroke.points[0] : line[0];
    const last = parts ? stroke.points[stroke.points.length - 1] : line[line.length - 1];
    if (!first || !last) return;
    const dist = Math.hypot(last.x - first.x, last.y - first.y);
    const len = Math.min(4 * stroke.brush.size, 0.6 * dist);
    const dir = Math.atan2(last.y - first.y, last.x - first.x);
    for (const sign of [-1, 1]) {
      path.moveTo(last.x, last.y);
      const a = dir + Math.PI + sign * ARROW_HEAD_SPREAD;
      path.lineTo(last.x + len * Math.cos(a), last.y + len * Math.sin(a));
    }
  }
}

const pathCache = new WeakMap<object, Path2D>();
const geometryCache = new WeakMap<Stroke, StrokeGeometry>();

/** A finished stroke's geometry at zoom 1, shared with painting: strokes are never changed in place. */
export function finalStrokeGeometry(stroke: Stroke): StrokeGeometry {
  let g = geometryCache.get(stroke);
  if (!g) {
    g = prepareStrokeGeometry(stroke, 1, FINAL);
    geometryCache.set(stroke, g);
  }
  return g;
}

export function paintPencilGrain(ctx: Ctx2D, stroke: Stroke, points: readonly StrokePoint[]): void {
  ctx.globalAlpha *= PENCIL_GRAIN_ALPHA;
  const size = stroke.brush.size;
  const n = points.length;
  for (let i = 0; i < n; i++) {
    const p = points[i]!;
    const shading = tiltShading("pencil", p.tiltX, p.tiltY);
    const u = shading.widthScale * size;
    const a = points[Math.max(0, i - 1)]!;
    const b = points[Math.min(n - 1, i + 1)]!;
    const len = Math.hypot(b.x - a.x, b.y - a.y);
    const dx = len > 0 ? (b.x - a.x) / len : 1;
    const dy = len > 0 ? (b.y - a.y) / len : 0;
    const passes = shading.isSideShading ? 2 : 0;
    for (let k = 0; k <= passes; k++) {
      const h = Math.imul(3 * i + k + 13, GRAIN_HASH);
      const across = (((h >> 8) & 255) / 255 - 0.5) * u * 0.8;
      const along = (((h >> 16) & 255) / 255 - 0.5) * u * 0.5;
      const side = (0.3 + ((h >>> 24) / 255) * 0.5) * u;
      const cx = p.x + dx * along - dy * across;
      const cy = p.y + dy * along + dx * across;
      ctx.fillRect(cx - side / 2, cy - side / 2, side, side);
    }
  }
}

/** The glow layers of a neon stroke, widest first. */
export function neonGlowPasses(darkPaper: boolean): readonly GlowPass[] {
  return darkPaper ? NEON_DARK : NEON_LIGHT;
}

function paintNeon(ctx: Ctx2D, stroke: Stroke, path: Path2D, darkPaper: boolean): void {
  const m = ctx.getTransform();
  const deviceScale = Math.hypot(m.a, m.b);
  const size = stroke.brush.size;
  const color = ctx.strokeStyle as string;
  const base = ctx.globalAlpha;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const pass of neonGlowPasses(darkPaper)) {
    const c =
      pass.color === "white"
        ? "#FFFFFF"
        : pass.color === "core"
          ? neonCoreColor(stroke.brush.color)
          : color;
    ctx.globalAlpha = base * pass.opacity;
    ctx.globalCompositeOperation = pass.blend ?? "source-over";
    ctx.strokeStyle = c;
    ctx.shadowColor = c;
    ctx.shadowBlur = deviceScale * pass.blur * size;
    ctx.lineWidth = pass.width * size;
    ctx.stroke(path);
  }
}

/** Paints one stroke; a stroke with neither points nor shape paints nothing. */
export function paintStroke(
  ctx: Ctx2D,
  stroke: Stroke,
  darkPaper = false,
  useCache = true,
  geometry?: StrokeGeometry,
  opacity = 1,
  dimmed = false,
): void {
  if (stroke.points.length === 0 && !stroke.shape) return;
  const style = strokePaintStyle(stroke);
  const color = dimmed ? dimmedColor(stroke.brush.color, darkPaper) : stroke.brush.color;
  ctx.save();
  try {
    ctx.fillStyle = color;
    ctx.strokeStyle = color;
    ctx.globalAlpha = style.opacity * opacity * (dimmed ? DIMMED_OPACITY : 1);
    if (stroke.brush.kind === "highlighter" && !stroke.shape) {
      ctx.globalCompositeOperation = darkPaper ? "screen" : "multiply";
    }
    const pencil = stroke.brush.kind === "pencil" && !stroke.snappedShape && !stroke.shape;
    const key: object = geometry ?? stroke;
    let path = useCache ? pathCache.get(key) : undefined;
    let g = geometry ?? (useCache ? geometryCache.get(stroke) : undefined);
    if (!g && (!path || pencil)) {
      g = prepareStrokeGeometry(stroke, 1, FINAL);
      if (useCache) geometryCache.set(stroke, g);
    }
    if (!path) {
      path = new Path2D();
      buildStrokePath(path, stroke, g);
      if (useCache) pathCache.set(key, path);
    }
    if (stroke.shape) {
      paintShapeStroke(ctx, stroke.shape, path, darkPaper, opacity, dimmed);
    } else if (stroke.brush.kind === "neon") {
      paintNeon(ctx, stroke, path, darkPaper);
    } else if (style.fill) {
      ctx.fill(path);
    } else {
      ctx.lineWidth = stroke.brush.size;
      ctx.lineCap = "round";
      ctx.lineJoin = "round";
      if (style.dash) ctx.setLineDash(style.dash);
      ctx.stroke(path);
    }
    if (pencil) paintPencilGrain(ctx, stroke, g?.points ?? stroke.points);
  } finally {
    ctx.restore();
  }
}

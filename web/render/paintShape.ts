// Shape-tool strokes: fill, border and the mask tape that covers a shape until revealed.
import { shapePolylines } from "../ink/shapeGeometry";
import { revealBadge } from "../ink/shapeTool";
import type { Point, StrokeShape } from "../core/stroke";

type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

const DIMMED = 0.34;
const MASK_UNCOVERED_TINT = 0.14;
const MASK_BORDER_OPACITY = 0.64;
const MASK_DASH = [5, 4];
const DEFAULT_TAPE = "#E7DEC6";
const HATCH_OPACITY = 0.16;
const HATCH_WIDTH = 0.7;
const HATCH_MIN_SPACING = 8;
const HATCH_MAX_LINES = 140;
const HATCH_INSET = 0.5;
const EDGE_COLOR = "#B7A383";
const EDGE_OPACITY = 0.42;
const EDGE_WIDTH = 0.85;

const revealOpacity = new WeakMap<StrokeShape, number>();

/** The canvas sets a tape's fade opacity while it animates, and clears it with undefined. */
export function setMaskRevealOpacity(shape: StrokeShape, value: number | undefined): void {
  if (value === undefined) revealOpacity.delete(shape);
  else revealOpacity.set(shape, value);
}

export interface ShapePaintStyle {
  closed: boolean;
  masked: boolean;
  covered: boolean;
  fill?: { color: string; opacity: number };
  border?: { color: string; opacity: number; width: number; dash?: number[] };
}

const isClosed = (shape: StrokeShape) => shape.kind !== "line" && shape.kind !== "arrow";

/** #rrggbb or #rgb of a tape colour, alpha dropped. */
function tapeColor(shape: StrokeShape): string {
  const c = (shape.fillColor || shape.strokeColor).trim();
  const m = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(c);
  if (!m || !m[1]) return DEFAULT_TAPE;
  return `#${m[1].length <= 4 ? m[1].slice(0, 3) : m[1].slice(0, 6)}`;
}

export function shapePaintStyle(
  shape: StrokeShape,
  darkPaper: boolean,
  t: number,
  dimmed: boolean,
): ShapePaintStyle {
  const closed = isClosed(shape);
  const masked = closed && shape.maskReveal === true;
  const covered = masked && shape.revealed !== true;
  const reveal = revealOpacity.get(shape) ?? 1;
  const own = shape.opacity * t * (dimmed ? DIMMED : 1);
  const style: ShapePaintStyle = { closed, masked, covered };
  if (closed && (masked || shape.fillMode !== "stroke")) {
    style.fill = {
      color: masked ? tapeColor(shape) : shape.fillColor,
      opacity: covered ? reveal : masked ? MASK_UNCOVERED_TINT * t : own,
    };
  }
  if (masked ? !covered : !closed || shape.fillMode !== "fill") {
    style.border = masked
      ? {
          color: darkPaper ? "#B8BEC5" : "#55524B",
          opacity: MASK_BORDER_OPACITY * t,
          width: shape.strokeWidth,
          dash: MASK_DASH,
        }
      : {
          color: shape.fillMode === "fill" ? shape.fillColor : shape.strokeColor,
          opacity: own,
          width: shape.strokeWidth,
        };
  }
  return style;
}

/** Segments of the lines x + y = c inside the polygon, each shortened at both ends. */
export function hatchSegments(polygon: readonly Point[]): [Point, Point][] {
  if (polygon.length < 3) return [];
  let lo = Infinity;
  let hi = -Infinity;
  for (const p of polygon) {
    lo = Math.min(lo, p.x + p.y);
    hi = Math.max(hi, p.x + p.y);
  }
  const extent = hi - lo;
  if (!(extent > 0)) return [];
  const spacing = Math.max(HATCH_MIN_SPACING, extent / HATCH_MAX_LINES);
  const out: [Point, Point][] = [];
  const n = polygon.length;
  for (let k = 1, c = lo + spacing; c < hi && k <= HATCH_MAX_LINES; k++, c = lo + k * spacing) {
    const xs: number[] = [];
    for (let i = 0; i < n; i++) {
      const a = polygon[i]!;
      const b = polygon[(i + 1) % n]!;
      const da = a.x + a.y - c;
      const db = b.x + b.y - c;
      if ((da < 0 && db >= 0) || (db < 0 && da >= 0)) {
        const f = da / (da - db);
        xs.push(a.x + (b.x - a.x) * f);
      }
    }
    xs.sort((p, q) => p - q);
    const inset = HATCH_INSET / Math.SQRT2;
    for (let i = 0; i + 1 < xs.length; i += 2) {
      const x0 = xs[i]! + inset;
      const x1 = xs[i + 1]! - inset;
      if (x1 > x0)
        out.push([
          { x: x0, y: c - x0 },
          { x: x1, y: c - x1 },
        ]);
    }
  }
  return out;
}

export function paintShapeStroke(
  ctx: Ctx2D,
  shape: StrokeShape,
  path: Path2D,
  darkPaper: boolean,
  t: number,
  dimmed: boolean,
): void {
  const style = shapePaintStyle(shape, darkPaper, t, dimmed);
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.globalCompositeOperation = "source-over";
  if (style.fill) {
    ctx.globalAlpha = style.fill.opacity;
    ctx.fillStyle = style.fill.color;
    ctx.fill(path);
  }
  if (style.border) {
    ctx.globalAlpha = style.border.opacity;
    ctx.strokeStyle = style.border.color;
    ctx.lineWidth = style.border.width;
    ctx.setLineDash(style.border.dash ?? []);
    ctx.stroke(path);
    ctx.setLineDash([]);
  }
  if (style.covered) paintTape(ctx, shape, path);
  if (style.masked) paintRevealBadge(ctx, shape, style.covered, t);
}

function paintTape(ctx: Ctx2D, shape: StrokeShape, path: Path2D): void {
  const reveal = revealOpacity.get(shape) ?? 1;
  const outline = shapePolylines(shape)[0] ?? [];
  const hatch = new Path2D();
  for (const [a, b] of hatchSegments(outline)) {
    hatch.moveTo(a.x, a.y);
    hatch.lineTo(b.x, b.y);
  }
  ctx.globalAlpha = HATCH_OPACITY * reveal;
  ctx.strokeStyle = tapeColor(shape);
  ctx.lineWidth = HATCH_WIDTH;
  ctx.stroke(hatch);
  ctx.globalAlpha = EDGE_OPACITY * reveal;
  ctx.strokeStyle = EDGE_COLOR;
  ctx.lineWidth = EDGE_WIDTH;
  ctx.stroke(path);
}

const BADGE_DISC = "#514D44";
const BADGE_INK = "#F8F5EC";

/** The eye on a masked shape: open with a pupil while covered, struck through once revealed. */
function paintRevealBadge(ctx: Ctx2D, shape: StrokeShape, covered: boolean, t: number): void {
  const badge = revealBadge(shape);
  if (!badge) return;
  const { center: c, radius: r } = badge;
  const k = covered ? 1 : t;
  ctx.setLineDash([]);
  ctx.globalAlpha = (covered ? 0.85 : 0.62) * k;
  ctx.fillStyle = BADGE_DISC;
  ctx.beginPath();
  ctx.arc(c.x, c.y, r, 0, Math.PI * 2);
  ctx.fill();
  ctx.globalAlpha = 0.95 * k;
  ctx.strokeStyle = BADGE_INK;
  ctx.fillStyle = BADGE_INK;
  ctx.lineWidth = Math.max(0.8, 0.13 * r);
  ctx.beginPath();
  ctx.moveTo(c.x - 0.6 * r, c.y);
  ctx.quadraticCurveTo(c.x, c.y - 0.55 * r, c.x + 0.6 * r, c.y);
  ctx.quadraticCurveTo(c.x, c.y + 0.55 * r, c.x - 0.6 * r, c.y);
  if (!covered) {
    ctx.moveTo(c.x - 0.55 * r, c.y + 0.55 * r);
    ctx.lineTo(c.x + 0.55 * r, c.y - 0.55 * r);
  }
  ctx.stroke();
  if (covered) {
    ctx.beginPath();
    ctx.arc(c.x, c.y, 0.16 * r, 0, Math.PI * 2);
    ctx.fill();
  }
}

// Straight-line ruler snap to the eight 45° directions, with alignment to the
// painted lines of the surface's paper.
import { artboardBounds, type Artboard, type Paper } from "../core/paper";
import type { Camera } from "../core/boardContent";
import type { Point } from "../core/stroke";

export type PaperAxis = "x" | "y";
/** World coordinate of the painted paper line nearest to the start's coordinate on that axis. */
export type PaperLineFn = (axis: PaperAxis, start: Point, end: Point) => number | undefined;

export interface MagneticOptions {
  enabled: boolean;
  paperLine?: PaperLineFn;
}

export const MAGNETIC_OFF: MagneticOptions = { enabled: false };

export type RulerGuideLabel = "45°" | "90° 垂直" | "0° 水平";

export interface RulerGuide {
  start: Point;
  end: Point;
  label: RulerGuideLabel;
  paperAligned: boolean;
}

export interface RulerSnapResult {
  start: Point;
  end: Point;
  guide?: RulerGuide;
}

const DIRECTIONS: readonly (readonly [number, number])[] = [
  [1, 0],
  [1, 1],
  [0, 1],
  [-1, 1],
  [-1, 0],
  [-1, -1],
  [0, -1],
  [1, -1],
];
const DIAGONAL_TOLERANCE_DEG = 4;
const AXIS_TOLERANCE_DEG = 6;
const PAPER_ALIGN_REACH = 4;

export function snapRulerLine(
  a: Point,
  b: Point,
  magnetic: MagneticOptions,
  force: boolean,
): RulerSnapResult {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length = Math.hypot(dx, dy);
  if (!(length > 0) || !Number.isFinite(length)) return { start: a, end: b };
  const angle = (Math.atan2(dy, dx) * 180) / Math.PI;
  const steps = Math.round(angle / 45);
  const index = ((steps % 8) + 8) % 8;
  const off = Math.abs(angle - steps * 45);
  const diagonal = index % 2 === 1;
  const within =
    magnetic.enabled && off <= (diagonal ? DIAGONAL_TOLERANCE_DEG : AXIS_TOLERANCE_DEG) + 1e-10;
  if (!force && !within) return { start: a, end: b };
  const [ux, uy] = DIRECTIONS[index]!;
  const along = diagonal ? length / Math.SQRT2 : length;
  let start = { x: a.x, y: a.y };
  let end = { x: a.x + ux * along, y: a.y + uy * along };
  let paperAligned = false;
  if (!diagonal && magnetic.enabled && magnetic.paperLine) {
    const axis: PaperAxis = ux === 0 ? "x" : "y";
    const line = magnetic.paperLine(axis, start, end);
    if (
      line !== undefined &&
      Number.isFinite(line) &&
      Math.abs(line - a[axis]) <= PAPER_ALIGN_REACH
    ) {
      start = { ...start, [axis]: line };
      end = { ...end, [axis]: line };
      paperAligned = true;
    }
  }
  if (!within && !paperAligned) return { start, end };
  const label: RulerGuideLabel = diagonal ? "45°" : ux === 0 ? "90° 垂直" : "0° 水平";
  return { start, end, guide: { start, end, label, paperAligned } };
}

const MIN_LINE_GAP_CSS_PX = 9;

export interface PaperLineStep {
  density: number;
  step: number;
}

/** The device-pixel step between painted paper lines; lines never come closer than 9 CSS pixels. */
export function paperLineStep(
  spacing: number,
  zoom: number,
  pixelRatio: number,
): PaperLineStep | undefined {
  const d = spacing * zoom * pixelRatio;
  if (!(d > 0) || !Number.isFinite(d)) return undefined;
  const density = Math.max(1, 2 ** Math.ceil(Math.log2((MIN_LINE_GAP_CSS_PX * pixelRatio) / d)));
  return { density, step: d * density };
}

const SNAPPABLE_PATTERNS = new Set(["ruled", "dot-ruled", "grid", "dot"]);
const VERTICAL_PATTERNS = new Set(["grid", "dot"]);
const DOT_SIDE_FACTOR = 1.45;

export function paperLineSnapper(
  paper: Paper,
  camera: Camera,
  pixelRatio: number,
  artboard?: Artboard | null,
): PaperLineFn | undefined {
  if (!SNAPPABLE_PATTERNS.has(paper.pattern)) return undefined;
  const lineStep = paperLineStep(paper.spacing, camera.zoom, pixelRatio);
  if (!lineStep) return undefined;
  const { step } = lineStep;
  const scale = camera.zoom * pixelRatio;
  const board = artboardBounds(artboard);
  const dotSide = Math.max(1, Math.round(DOT_SIDE_FACTOR * pixelRatio));
  // Dots are squares placed at floor(position - side / 2): their centre is the snap target.
  const painted = (position: number) =>
    paper.pattern === "dot" ? Math.floor(position - dotSide / 2) + dotSide / 2 : position;

  return (axis, start, end) => {
    if (axis === "x" && !VERTICAL_PATTERNS.has(paper.pattern)) return undefined;
    if (board) {
      const minX = Math.min(start.x, end.x);
      const maxX = Math.max(start.x, end.x);
      const minY = Math.min(start.y, end.y);
      const maxY = Math.max(start.y, end.y);
      if (maxX < board.minX || minX > board.maxX || maxY < board.minY || minY > board.maxY) {
        return undefined;
      }
    }
    const offset = (axis === "x" ? camera.x : camera.y) * pixelRatio;
    const coordinate = start[axis];
    const device = coordinate * scale + offset;
    const k0 = Math.floor((device - offset) / step);
    let best: number | undefined;
    let bestDistance = Infinity;
    for (let k = k0 - 1; k <= k0 + 2; k++) {
      const position = painted(Math.round(offset + k * step) + 0.5);
      const world = (position - offset) / scale;
      if (board) {
        const lo = axis === "x" ? board.minX : board.minY;
        const hi = axis === "x" ? board.maxX : board.maxY;
        if (world < lo || world > hi) continue;
      }
      const distance = Math.abs(world - coordinate);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = world;
      }
    }
    return best;
  };
}

// The radial pen wheel's geometry: ring radii, the eight orientations, the
// ring-angle convention, arc and band paths, the hit rectangles of each
// stage, the orientation at a free position and the scale that fits it.
// Plane units are CSS pixels at scale 1; positive screen angles turn clockwise.
import { PRISM_STOPS } from "./color";

export const RING = {
  primary: 0,
  history: 76,
  smoothing: 134,
  quick: 156,
  opacity: 159,
  size: 184,
  tools: 235,
  lenses: 297,
  subArc: 308,
  prism: 344,
  outerArc: 368,
  selectionKind: 384,
} as const;

export const ORIGIN_OFFSET = 48;
export const EXPANDED_STAGE = 416;
export const COLLAPSED_STAGE = 96;
const HALF_RING_SIDE = 600;

export type Orientation =
  "up-left" | "up-right" | "down-left" | "down-right" | "left" | "right" | "up" | "down";

export const ORIENTATIONS: readonly Orientation[] = [
  "up-left",
  "up-right",
  "down-left",
  "down-right",
  "left",
  "right",
  "up",
  "down",
];

export type Stage = "compact" | "daily" | "expanded" | "detail";
export const STAGES: readonly Stage[] = ["compact", "daily", "expanded", "detail"];

export interface OrientationSpec {
  readonly baseDeg: number;
  readonly dir: 1 | -1;
  readonly width: number;
  readonly height: number;
  readonly originX: number;
  readonly originY: number;
  readonly sliderRange: readonly [number, number];
  readonly labelAlign: "left" | "right";
  readonly sideLight: 1 | -1;
}

const spec = (
  baseDeg: number,
  dir: 1 | -1,
  width: number,
  height: number,
  originX: number,
  originY: number,
  low: number,
  labelAlign: "left" | "right",
  sideLight: 1 | -1,
): OrientationSpec => ({
  baseDeg,
  dir,
  width,
  height,
  originX,
  originY,
  sliderRange: [low, low + 54],
  labelAlign,
  sideLight,
});

export const ORIENTATION_SPECS: Readonly<Record<Orientation, OrientationSpec>> = {
  "up-left": spec(180, 1, 416, 416, 368, 368, 14, "left", 1),
  "up-right": spec(0, -1, 416, 416, 48, 368, 14, "right", -1),
  "down-left": spec(180, -1, 416, 416, 368, 48, 14, "left", 1),
  "down-right": spec(0, 1, 416, 416, 48, 48, 14, "right", -1),
  left: spec(135, 1, 416, 600, 368, 300, 34, "left", 1),
  right: spec(45, -1, 416, 600, 48, 300, 34, "right", -1),
  up: spec(225, 1, 600, 416, 300, 368, 34, "left", 1),
  down: spec(135, -1, 600, 416, 300, 48, 34, "left", 1),
};

export interface Point {
  readonly x: number;
  readonly y: number;
}

export interface Rect {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

const rad = (deg: number) => (deg * Math.PI) / 180;

/** The offset from the origin of ring angle `angle` at `radius`. */
export function ringPoint(radius: number, angle: number, orientation: Orientation): Point {
  const o = ORIENTATION_SPECS[orientation];
  const t = rad(o.baseDeg + o.dir * angle);
  return { x: radius * Math.cos(t), y: radius * Math.sin(t) };
}

export function planePosition(radius: number, angle: number, orientation: Orientation): Point {
  const o = ORIENTATION_SPECS[orientation];
  const p = ringPoint(radius, angle, orientation);
  return { x: o.originX + p.x, y: o.originY + p.y };
}

// ---- element angles ---------------------------------------------------------------

export const HISTORY_ANGLES = { undo: 71, redo: 17 } as const;

export function slotAngle(index: number, count: number): number {
  return count === 1 ? 45 : 84 - (78 * index) / (count - 1);
}

export function slotDiameter(count: number, active: boolean): number {
  return (count >= 8 ? 40 : 42) + (active ? 4 : 0);
}

export const quickColorAngle = (i: number) => 14 + 16 * i;
export const QUICK_DIVIDER_ANGLE = 56;
export const SIZE_TRIGGER_ANGLE = 69.5;
export const lensAngle = (i: number) => 84.5 - 9 * i;
export const MONOCHROME_ANGLE = 13;
export const EYEDROPPER_ANGLE = 5.5;
export const selectionKindAngle = (i: number) => 80 - 11 * i;
export const detailBrushAngle = (i: number) => 80 - (70 * i) / 6;
export const detailToolAngle = (i: number) => 82 - (74 * i) / 7;
export const detailShapeAngle = (i: number) => 78 - (66 * i) / 5;
export const CATEGORY_ANGLES = { brushes: 80, tools: 72, shape: 64 } as const;
export const FILL_MODE_ANGLES = { stroke: 42, fill: 34, both: 26 } as const;
export const MASK_ANGLE = 18;
export const PEN_STYLE_ANGLES = { dashed: 34, dotted: 26, arrow: 18 } as const;
export const ERASER_MODE_ANGLES = { stroke: 30, partial: 22 } as const;

/** The fill or stroke channel toggle sits at 10 beside closed shapes, at 18 beside lines. */
export const colorChannelAngle = (closed: boolean) => (closed ? 10 : 18);

export const BADGE_OFFSETS: Readonly<Record<Orientation, Point>> = {
  "up-left": { x: -44, y: 24 },
  "up-right": { x: 44, y: 24 },
  "down-left": { x: -44, y: -24 },
  "down-right": { x: 44, y: -24 },
  left: { x: 28, y: 52 },
  right: { x: -28, y: 52 },
  up: { x: 44, y: 18 },
  down: { x: 44, y: -18 },
};

/** The badge's right edge sits at the offset in these; its left edge in the others. */
const BADGE_RIGHT_ALIGNED: ReadonlySet<Orientation> = new Set(["up-left", "down-left", "left"]);

export function badgeMetrics(count: number): { width: number; fontSize: number } {
  const digits = String(Math.max(0, Math.floor(count))).length;
  return {
    width: Math.min(64, 50 + 7 * digits),
    fontSize: Math.min(11, 50 / (3.5 + 0.65 * digits)),
  };
}

export function badgeRect(orientation: Orientation, count: number): Rect {
  const { x, y } = BADGE_OFFSETS[orientation];
  const { width } = badgeMetrics(count);
  const left = BADGE_RIGHT_ALIGNED.has(orientation) ? x - width : x;
  return { left, top: y - 12, right: left + width, bottom: y + 12 };
}

export function badgeRightAligned(orientation: Orientation): boolean {
  return BADGE_RIGHT_ALIGNED.has(orientation);
}

// ---- paths ------------------------------------------------------------------------

const fixed = (v: number) => v.toFixed(4);

export function arcPath(
  radius: number,
  start: number,
  end: number,
  orientation: Orientation,
  offset: Point = { x: 0, y: 0 },
): string {
  const o = ORIENTATION_SPECS[orientation];
  const a = ringPoint(radius, start, orientation);
  const b = ringPoint(radius, end, orientation);
  const sweep = start < end === (o.dir === 1) ? 1 : 0;
  return (
    `M ${fixed(a.x + offset.x)} ${fixed(a.y + offset.y)} ` +
    `A ${fixed(radius)} ${fixed(radius)} 0 0 ${sweep} ${fixed(b.x + offset.x)} ${fixed(b.y + offset.y)}`
  );
}

/** A closed band: the outer arc, a round cap, the inner arc back and a cap back. */
export function bandPath(
  radius: number,
  width: number,
  start: number,
  end: number,
  orientation: Orientation,
): string {
  const o = ORIENTATION_SPECS[orientation];
  const outer = radius + width / 2;
  const inner = radius - width / 2;
  const cap = width / 2;
  const forward = start < end === (o.dir === 1) ? 1 : 0;
  const back = 1 - forward;
  const p = (r: number, a: number) => {
    const q = ringPoint(r, a, orientation);
    return `${fixed(q.x)} ${fixed(q.y)}`;
  };
  return [
    `M ${p(outer, start)}`,
    `A ${fixed(outer)} ${fixed(outer)} 0 0 ${forward} ${p(outer, end)}`,
    `A ${fixed(cap)} ${fixed(cap)} 0 0 ${forward} ${p(inner, end)}`,
    `A ${fixed(inner)} ${fixed(inner)} 0 0 ${back} ${p(inner, start)}`,
    `A ${fixed(cap)} ${fixed(cap)} 0 0 ${forward} ${p(outer, start)}`,
    "Z",
  ].join(" ");
}

const mod360 = (v: number) => ((v % 360) + 360) % 360;

/** The conic gradient that paints the prism along the hue track. */
export function prismGradient(orientation: Orientation): string {
  const o = ORIENTATION_SPECS[orientation];
  const { originX, originY } = o;
  if (orientation === "up-left" || orientation === "up-right") {
    const stops = PRISM_STOPS.map(
      (s) => `${s.color} ${orientation === "up-left" ? 270 + s.angle : 90 - s.angle}deg`,
    );
    if (orientation === "up-right") stops.reverse();
    return `conic-gradient(in srgb from 0deg at ${originX}px ${originY}px, ${stops.join(", ")})`;
  }
  const from = mod360(o.baseDeg + o.dir * 45 - 90);
  const ordered = o.dir === -1 ? [...PRISM_STOPS].reverse() : PRISM_STOPS;
  const stops = ordered.map((s) => `${s.color} ${180 + o.dir * (s.angle - 45)}deg`);
  return `conic-gradient(in srgb from ${from}deg at ${originX}px ${originY}px, ${stops.join(", ")})`;
}

/** The ring angle under a pointer, kept within min..max. */
export function pointerToRingAngle(
  pointer: Point,
  stage: { readonly left: number; readonly top: number },
  scale: number,
  orientation: Orientation,
  min: number,
  max: number,
): number {
  const o = ORIENTATION_SPECS[orientation];
  const ox = stage.left + o.originX * scale;
  const oy = stage.top + o.originY * scale;
  const screen = (Math.atan2(pointer.y - oy, pointer.x - ox) * 180) / Math.PI;
  let g = screen - (o.baseDeg + o.dir * 45);
  g = mod360(g + 180) - 180;
  return Math.min(max, Math.max(min, 45 + o.dir * g));
}

// ---- hit rectangles ---------------------------------------------------------------

export interface HitOptions {
  /** The selection badge's count, when a selection is edited. */
  readonly selectionCount?: number;
  /** Whether the brush-kind beads of a selection show. */
  readonly selectionKinds?: boolean;
}

function pointRect(radius: number, angle: number, hx: number, hy: number, o: Orientation): Rect {
  const c = ringPoint(radius, angle, o);
  return { left: c.x - hx, top: c.y - hy, right: c.x + hx, bottom: c.y + hy };
}

function boxOf(points: readonly Point[]): Rect {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const p of points) {
    left = Math.min(left, p.x);
    top = Math.min(top, p.y);
    right = Math.max(right, p.x);
    bottom = Math.max(bottom, p.y);
  }
  return { left, top, right, bottom };
}

const QUARTER_DIRECTIONS = [-90, 0, 90, 180, 270, 360];

/** Boxes of 10-degree pieces of a ring band, plus square caps at its ends. */
function arcCover(r: number, t: number, a0: number, a1: number, o: Orientation): Rect[] {
  const spec = ORIENTATION_SPECS[o];
  const quarters = QUARTER_DIRECTIONS.map((k) => spec.dir * (k - spec.baseDeg));
  const rects: Rect[] = [];
  for (let p0 = a0; p0 < a1; p0 += 10) {
    const p1 = Math.min(a1, p0 + 10);
    const angles = [p0, p1, ...quarters.filter((q) => q > p0 && q < p1)];
    rects.push(boxOf(angles.flatMap((a) => [ringPoint(r - t, a, o), ringPoint(r + t, a, o)])));
  }
  rects.push(pointRect(r, a0, t, t, o), pointRect(r, a1, t, t, o));
  return rects;
}

function buildHitRects(o: Orientation, stage: Stage, options: HitOptions): Rect[] {
  const spec = ORIENTATION_SPECS[o];
  const rects: Rect[] = [{ left: -32, top: -32, right: 32, bottom: 32 }];
  if (options.selectionCount !== undefined) rects.push(badgeRect(o, options.selectionCount));
  if (stage === "compact") return rects;
  rects.push(
    pointRect(RING.history, HISTORY_ANGLES.undo, 30, 30, o),
    pointRect(RING.history, HISTORY_ANGLES.redo, 30, 30, o),
    ...arcCover(RING.tools, 29, 5, 85, o),
  );
  if (stage === "expanded") {
    const [m, h] = spec.sliderRange;
    for (const radius of [RING.size, RING.opacity, RING.smoothing]) {
      rects.push(...arcCover(radius, 5, m, h, o));
      const end = ringPoint(radius, h, o);
      const cx = end.x + (spec.labelAlign === "left" ? 56 : -56);
      rects.push({ left: cx - 46, top: end.y - 7, right: cx + 46, bottom: end.y + 7 });
    }
    for (let i = 0; i < 8; i++) rects.push(pointRect(RING.lenses, lensAngle(i), 17.6, 17.6, o));
    rects.push(
      pointRect(RING.lenses, MONOCHROME_ANGLE, 16, 16, o),
      pointRect(RING.lenses, EYEDROPPER_ANGLE, 18, 18, o),
      ...arcCover(RING.prism, 8, 5, 85, o),
    );
    if (options.selectionKinds) rects.push(...arcCover(RING.selectionKind, 22, 11, 83, o));
  } else {
    rects.push(
      ...arcCover(RING.quick, 32, 12, 78, o),
      pointRect(RING.quick, SIZE_TRIGGER_ANGLE, 24, 12, o),
    );
  }
  if (stage === "detail") {
    rects.push(
      ...arcCover(RING.subArc, 27, 5, 85, o),
      ...arcCover(RING.outerArc, 23, 9.5, 42.5, o),
      ...arcCover(RING.outerArc, 23, 63.5, 80.5, o),
    );
  }
  return rects;
}

// The option-free cases are computed once: 8 orientations × 4 stages.
const PLAIN_RECTS = new Map<string, readonly Rect[]>(
  ORIENTATIONS.flatMap((o) => STAGES.map((s) => [`${o}|${s}`, buildHitRects(o, s, {})] as const)),
);

const scaled = (r: Rect, k: number): Rect => ({
  left: r.left * k,
  top: r.top * k,
  right: r.right * k,
  bottom: r.bottom * k,
});

/** The hit rectangles of a stage relative to the origin, scaled with the plane. */
export function stageHitRects(
  orientation: Orientation,
  stage: Stage,
  scale = 1,
  options: HitOptions = {},
): readonly Rect[] {
  const plain = options.selectionCount === undefined && !options.selectionKinds;
  const rects = plain
    ? PLAIN_RECTS.get(`${orientation}|${stage}`)!
    : buildHitRects(orientation, stage, options);
  return scale === 1 ? rects : rects.map((r) => scaled(r, scale));
}

export function unionRect(rects: readonly Rect[]): Rect {
  return {
    left: Math.min(...rects.map((r) => r.left)),
    top: Math.min(...rects.map((r) => r.top)),
    right: Math.max(...rects.map((r) => r.right)),
    bottom: Math.max(...rects.map((r) => r.bottom)),
  };
}

export function stageExtent(
  orientation: Orientation,
  stage: Stage,
  scale = 1,
  options: HitOptions = {},
): Rect {
  return unionRect(stageHitRects(orientation, stage, scale, options));
}

// ---- fitting ----------------------------------------------------------------------

const FIT_MARGIN = 8;

/** Keeps the extent 8 px inside the bounds; `moved` when that changed the origin. */
export function fitOrigin(
  origin: Point,
  extent: Rect,
  bounds: Rect,
): { x: number; y: number; moved: boolean } {
  const fit = (v: number, lo: number, hi: number) =>
    lo > hi ? (lo + hi) / 2 : Math.min(hi, Math.max(lo, v));
  const x = fit(
    origin.x,
    bounds.left + FIT_MARGIN - extent.left,
    bounds.right - FIT_MARGIN - extent.right,
  );
  const y = fit(
    origin.y,
    bounds.top + FIT_MARGIN - extent.top,
    bounds.bottom - FIT_MARGIN - extent.bottom,
  );
  return { x, y, moved: x !== origin.x || y !== origin.y };
}

const isHalfRing = (o: Orientation) => o === "left" || o === "right" || o === "up" || o === "down";

export function fitScale(
  orientation: Orientation,
  stage: Stage,
  bounds: { readonly width: number; readonly height: number },
  ceiling: number,
  options: HitOptions = {},
): number {
  const e = stageExtent(orientation, stage, 1, options);
  let width = e.right - e.left;
  let height = e.bottom - e.top;
  if (stage !== "compact" && isHalfRing(orientation)) {
    if (ORIENTATION_SPECS[orientation].height === HALF_RING_SIDE)
      height = Math.max(height, HALF_RING_SIDE);
    else width = Math.max(width, HALF_RING_SIDE);
  }
  return Math.max(
    0.01,
    Math.min(ceiling, (bounds.width - 16) / width, (bounds.height - 16) / height),
  );
}

/** How far the candidate's extent reaches towards its two opening sides. */
function openingReach(o: Orientation, e: Rect): number {
  const horizontal = o.endsWith("left") ? -e.left : e.right;
  const vertical = o.startsWith("up") ? -e.top : e.bottom;
  return Math.min(horizontal, vertical);
}

export function chooseOrientation(
  origin: Point,
  bounds: Rect,
  scale: number,
  preferredSide: "left" | "right",
  stage: Stage = "daily",
  options: HitOptions = {},
): Orientation {
  const dl = origin.x - bounds.left;
  const dr = bounds.right - origin.x;
  const dt = origin.y - bounds.top;
  const db = bounds.bottom - origin.y;
  const u = Math.min(dl + dr, dt + db);
  const d = Math.max(dl + dr, dt + db);
  const near = Math.min(168 * scale, 0.25 * u);
  const room = Math.min(240 * scale, 0.34 * u);
  const mx = Math.min(dl, dr);
  const my = Math.min(dt, db);
  if (dr <= near && dl > dr && my >= room) return "left";
  if (dl <= near && dr > dl && my >= room) return "right";
  if (db <= near && dt > db && mx >= room) return "up";
  if (dt <= near && db > dt && mx >= room) return "down";

  const horizontal = dl > dr || (dl === dr && preferredSide === "right") ? "left" : "right";
  const vertical = dt >= db ? "up" : "down";
  const corner = `${vertical}-${horizontal}` as Orientation;
  const small = u <= Math.min(600 * scale, 0.75 * d);
  if (small && mx > near && my > near) {
    const need = openingReach(corner, stageExtent(corner, stage, scale, options));
    if (Math.min(Math.max(dl, dr), Math.max(dt, db)) < need) {
      const e = Math.min(Math.max(dl, dr), 2 * my);
      const t = Math.min(Math.max(dt, db), 2 * mx);
      if (e > need && e >= t) return horizontal;
      if (t > need) return vertical;
    }
  }
  return corner;
}

// The active canvas: the magnetic guide of a ruler snap, a held-shape fit or a
// shape drag, drawn as a fading dashed line, and the snap pill that names it.
// Both follow the pointer, so they are written straight into the DOM from
// their own frame loop rather than through React state.
import type { Point } from "../../core/stroke";
import type { Camera } from "../../core/boardContent";
import { browserFrames, type AnimationFrames } from "./frameLoop";
import { paintLaserTrails, pruneLaserTrails, type LaserTrail } from "./laser";

const LASSO_DASH: readonly [number, number] = [4, 3];

/** A lasso (or the rectangle from its first to its last point) in world units. */
export interface ShownLasso {
  readonly points: readonly Point[];
  readonly rect: boolean;
}

/** The polygon a lasso or rectangle covers. */
export function lassoPolygon(lasso: ShownLasso): readonly Point[] {
  if (!lasso.rect || lasso.points.length === 0) return lasso.points;
  const a = lasso.points[0]!;
  const b = lasso.points[lasso.points.length - 1]!;
  return [a, { x: b.x, y: a.y }, b, { x: a.x, y: b.y }];
}

function cssColour(canvas: HTMLCanvasElement, name: string, fallback: string): string {
  const value =
    typeof getComputedStyle === "function"
      ? getComputedStyle(canvas).getPropertyValue(name).trim()
      : "";
  return value || fallback;
}

export function paintLasso(
  ctx: CanvasRenderingContext2D,
  lasso: ShownLasso,
  camera: Camera,
  ratio: number,
  colours: { line: string; fill: string },
): void {
  const polygon = lassoPolygon(lasso);
  if (polygon.length < 2) return;
  const z = camera.zoom;
  ctx.save();
  ctx.setTransform(ratio * z, 0, 0, ratio * z, ratio * camera.x, ratio * camera.y);
  ctx.beginPath();
  polygon.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)));
  ctx.closePath();
  ctx.fillStyle = colours.fill;
  ctx.fill("evenodd");
  ctx.strokeStyle = colours.line;
  ctx.lineWidth = 1 / z;
  ctx.setLineDash([LASSO_DASH[0] / z, LASSO_DASH[1] / z]);
  ctx.stroke();
  ctx.restore();
}

/** How long a guide stays after it was last shown. */
export const GUIDE_SHOW_MS = 450;
const PILL_FADE_MS = 150;
const GUIDE_COLOR = "#2563eb";
const GUIDE_ALPHA = 0.45;
const GUIDE_WIDTH_PX = 1;
const GUIDE_DASH_PX = 4;
/** Screen pixels the dashed line reaches past both ends. */
export const GUIDE_OVERHANG_PX = 14;
const PILL_GAP_X = 12;
const PILL_GAP_Y = 10;

export interface GuideLine {
  readonly start: Point;
  readonly end: Point;
  /** Lies on a painted paper line, which is already on a pixel centre. */
  readonly paperAligned: boolean;
}

export interface ShownGuide {
  readonly label: string;
  /** World point the pill sits beside. */
  readonly at: Point;
  /** The line to draw; a fit without a guide only names itself in the pill. */
  readonly line?: GuideLine;
  readonly expiresAt: number;
}

/** 1 while fresh, falling to 0 when the guide expires. */
export function guideFade(guide: ShownGuide, now: number): number {
  return Math.min(1, Math.max(0, (guide.expiresAt - now) / GUIDE_SHOW_MS));
}

export function pillOpacity(guide: ShownGuide, now: number): number {
  return Math.min(1, Math.max(0, (guide.expiresAt - now) / PILL_FADE_MS));
}

/**
 * The world segment to stroke for a guide: grown by 14 screen pixels past
 * both ends, and an axis-parallel guide off the paper lines moved onto the
 * nearest device-pixel centre so its 1-pixel dashes stay crisp.
 */
export function guideSegment(line: GuideLine, camera: Camera, ratio: number): [Point, Point] {
  const { start, end } = line;
  const length = Math.hypot(end.x - start.x, end.y - start.y);
  const reach = GUIDE_OVERHANG_PX / camera.zoom;
  const ux = length > 0 ? (end.x - start.x) / length : 1;
  const uy = length > 0 ? (end.y - start.y) / length : 0;
  let a = { x: start.x - ux * reach, y: start.y - uy * reach };
  let b = { x: end.x + ux * reach, y: end.y + uy * reach };
  if (!line.paperAligned) {
    const scale = camera.zoom * ratio;
    const centre = (world: number, offset: number) =>
      (Math.floor(world * scale + offset * ratio) + 0.5 - offset * ratio) / scale;
    if (start.y === end.y) {
      const y = centre(start.y, camera.y);
      a = { ...a, y };
      b = { ...b, y };
    } else if (start.x === end.x) {
      const x = centre(start.x, camera.x);
      a = { ...a, x };
      b = { ...b, x };
    }
  }
  return [a, b];
}

export interface PillBox {
  readonly width: number;
  readonly height: number;
}

/** Top-left of the pill for screen point `at`: right and above, flipped where there is no room. */
export function pillPlacement(at: Point, pill: PillBox, canvasWidth: number): Point {
  const right = at.x + PILL_GAP_X;
  const x = right + pill.width > canvasWidth ? at.x - PILL_GAP_X - pill.width : right;
  const above = at.y - PILL_GAP_Y - pill.height;
  return { x, y: above < 0 ? at.y + PILL_GAP_Y : above };
}

export function paintGuide(
  ctx: CanvasRenderingContext2D,
  line: GuideLine,
  camera: Camera,
  ratio: number,
  fade: number,
): void {
  const [a, b] = guideSegment(line, camera, ratio);
  const z = camera.zoom;
  ctx.save();
  ctx.setTransform(ratio * z, 0, 0, ratio * z, ratio * camera.x, ratio * camera.y);
  ctx.strokeStyle = GUIDE_COLOR;
  ctx.globalAlpha = GUIDE_ALPHA * fade;
  ctx.lineWidth = GUIDE_WIDTH_PX / z;
  ctx.setLineDash([GUIDE_DASH_PX / z, GUIDE_DASH_PX / z]);
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
  ctx.restore();
}

export interface ActiveCanvasHost {
  camera(): Camera;
  ratio(): number;
  now(): number;
  /** The canvas's frame loop; the browser's when not given (none outside a browser). */
  readonly frames?: AnimationFrames;
}

/** Paints the shown guide each frame until it has faded, then clears itself. */
export class ActiveCanvasView {
  private canvas: HTMLCanvasElement | null = null;
  private pill: HTMLElement | null = null;
  private guide: ShownGuide | undefined;
  private frame = 0;
  private painted = false;
  private readonly frames: AnimationFrames | undefined;
  private lasso: ShownLasso | undefined;
  private trails: LaserTrail[] | undefined;
  private highlighter = "";

  constructor(private readonly host: ActiveCanvasHost) {
    this.frames =
      host.frames ?? (typeof requestAnimationFrame === "undefined" ? undefined : browserFrames);
  }

  attach(canvas: HTMLCanvasElement | null, pill: HTMLElement | null): void {
    this.canvas = canvas;
    this.pill = pill;
    this.request();
  }

  show(label: string, at: Point, line?: GuideLine): void {
    const expiresAt = this.host.now() + GUIDE_SHOW_MS;
    this.guide = line ? { label, at, line, expiresAt } : { label, at, expiresAt };
    this.request();
  }

  /** Drops the guide; the pill goes at once, the line with the next frame. */
  hide(): void {
    this.guide = undefined;
    this.paintPill(undefined, 0, 0);
    this.request();
  }

  /** Ink of a highlighter multiplies into the paper (screens on dark paper). */
  setHighlighter(highlighter: boolean, darkPaper: boolean): void {
    this.highlighter = highlighter ? (darkPaper ? "screen" : "multiply") : "";
    this.blend();
  }

  private blend(): void {
    if (!this.canvas) return;
    // A laser glows on top of everything: no blending while trails are shown.
    const mode = this.trails && this.trails.length > 0 ? "" : this.highlighter;
    if (this.canvas.style.mixBlendMode !== mode) this.canvas.style.mixBlendMode = mode;
  }

  /** The lasso being drawn; nothing hides it. */
  showLasso(lasso: ShownLasso | undefined): void {
    this.lasso = lasso;
    this.request();
  }

  /** The view's live laser trails, painted every frame until they have faded. */
  showLaser(trails: LaserTrail[]): void {
    this.trails = trails;
    this.request();
  }

  /** The camera or the canvas size changed. */
  invalidate(): void {
    if (this.guide || this.painted || this.lasso) this.request();
  }

  private request(): void {
    if (this.frame !== 0 || !this.frames) return;
    this.frame = this.frames.request(() => {
      this.frame = 0;
      this.paint();
    });
  }

  paint(): void {
    const canvas = this.canvas;
    const now = this.host.now();
    if (this.guide && this.guide.expiresAt <= now) this.guide = undefined;
    const guide = this.guide;
    const ctx = canvas?.getContext("2d");
    if (canvas && ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      if (guide?.line) {
        paintGuide(ctx, guide.line, this.host.camera(), this.host.ratio(), guideFade(guide, now));
      }
      if (this.lasso) {
        paintLasso(ctx, this.lasso, this.host.camera(), this.host.ratio(), {
          line: cssColour(canvas, "--accent", "#2563eb"),
          fill: cssColour(canvas, "--accent-soft", "rgba(37, 99, 235, 0.12)"),
        });
      }
      const lasers = this.trails !== undefined && pruneLaserTrails(this.trails, now);
      if (lasers) {
        const camera = this.host.camera();
        const ratio = this.host.ratio();
        ctx.save();
        ctx.setTransform(
          ratio * camera.zoom,
          0,
          0,
          ratio * camera.zoom,
          ratio * camera.x,
          ratio * camera.y,
        );
        paintLaserTrails(ctx, this.trails!, now, ratio * camera.zoom);
        ctx.restore();
      }
      canvas.style.zIndex = guide?.line || this.lasso || lasers ? "1" : "";
      this.blend();
    }
    const live = this.trails !== undefined && this.trails.length > 0;
    this.painted = guide !== undefined || this.lasso !== undefined || live;
    this.paintPill(guide, now, canvas?.clientWidth ?? 0);
    if (guide || live) this.request();
  }

  private paintPill(guide: ShownGuide | undefined, now: number, canvasWidth: number): void {
    const pill = this.pill;
    if (!pill) return;
    if (!guide) {
      pill.style.display = "none";
      delete pill.dataset.snapGuideLabel;
      return;
    }
    if (pill.textContent !== guide.label) pill.textContent = guide.label;
    pill.dataset.snapGuideLabel = guide.label;
    pill.style.display = "block";
    const camera = this.host.camera();
    const screen = {
      x: guide.at.x * camera.zoom + camera.x,
      y: guide.at.y * camera.zoom + camera.y,
    };
    const at = pillPlacement(
      screen,
      { width: pill.offsetWidth, height: pill.offsetHeight },
      canvasWidth,
    );
    pill.style.transform = `translate(${at.x}px, ${at.y}px)`;
    pill.style.opacity = String(pillOpacity(guide, now));
  }

  dispose(): void {
    if (this.frame !== 0) this.frames?.cancel(this.frame);
    this.frame = 0;
    this.guide = undefined;
  }
}

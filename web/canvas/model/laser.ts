// Laser trails: points that fade within 1.8 s, painted as three glowing
// passes, and the messages that carry a trail's new points to the room.
import type { LaserConfig } from "../../pen-tools/model/presets";

export const LASER_FADE_MS = 1800;
export const LASER_PUBLISH_MS = 33;
const SAME_POINT = 0.01;

export interface LaserPoint {
  readonly x: number;
  readonly y: number;
  readonly timestamp: number;
}

export interface LaserTrail {
  readonly config: LaserConfig;
  readonly points: LaserPoint[];
}

export interface LaserMessage {
  readonly trailId: string;
  readonly targetId: string;
  readonly strokeColor: string;
  readonly size: number;
  readonly points: readonly { x: number; y: number; t: number }[];
}

/** Adds a point unless it is older than the last or within 0.01 of it; the first enters the list. */
export function addLaserPoint(
  trails: LaserTrail[],
  trail: LaserTrail,
  point: { x: number; y: number },
  time: number,
): boolean {
  const last = trail.points[trail.points.length - 1];
  if (
    last &&
    (time < last.timestamp || Math.hypot(point.x - last.x, point.y - last.y) <= SAME_POINT)
  )
    return false;
  if (!Number.isFinite(point.x) || !Number.isFinite(point.y)) return false;
  trail.points.push({ x: point.x, y: point.y, timestamp: time });
  if (trail.points.length === 1 && !trails.includes(trail)) trails.push(trail);
  return true;
}

/** Drops the points at least 1800 ms old and the trails left empty; true while any remain. */
export function pruneLaserTrails(trails: LaserTrail[], now: number): boolean {
  for (let i = trails.length - 1; i >= 0; i--) {
    const points = trails[i]!.points;
    let old = 0;
    while (old < points.length && now - points[old]!.timestamp >= LASER_FADE_MS) old++;
    if (old > 0) points.splice(0, old);
    if (points.length === 0) trails.splice(i, 1);
  }
  return trails.length > 0;
}

const PASSES = [
  { color: undefined, factor: 2, alpha: 0.38, blur: 1.9 },
  { color: undefined, factor: 1, alpha: 0.93, blur: 0.7 },
  { color: "#FFFFFF", factor: 0.35, alpha: 0.96, blur: 0 },
] as const;

/** Paints the trails in world coordinates (the context's transform is the caller's). */
export function paintLaserTrails(
  ctx: CanvasRenderingContext2D,
  trails: LaserTrail[],
  now: number,
  scale: number,
): void {
  pruneLaserTrails(trails, now);
  for (const trail of trails) {
    const n = trail.points.length;
    const size = trail.config.size;
    const shape = trail.points.map((p, i) => {
      const r = Math.min(1, Math.max(0, (now - p.timestamp) / LASER_FADE_MS));
      const a = n === 1 ? 1 : 0.12 + 0.88 * Math.sqrt(i / (n - 1));
      return { p, alpha: (1 - r) ** 1.6 * a, width: size * a * Math.sqrt(1 - r) };
    });
    for (const pass of PASSES) {
      ctx.save();
      ctx.lineCap = "round";
      const color = pass.color ?? trail.config.color;
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.shadowColor = trail.config.color;
      ctx.shadowBlur = pass.blur * size * scale;
      for (let i = 1; i < n; i++) {
        const a = shape[i - 1]!;
        const b = shape[i]!;
        ctx.globalAlpha = pass.alpha * ((a.alpha + b.alpha) / 2);
        ctx.lineWidth = pass.factor * ((a.width + b.width) / 2);
        ctx.beginPath();
        ctx.moveTo(a.p.x, a.p.y);
        ctx.lineTo(b.p.x, b.p.y);
        ctx.stroke();
      }
      const head = shape[n - 1]!;
      ctx.globalAlpha = pass.alpha * head.alpha;
      ctx.beginPath();
      ctx.arc(head.p.x, head.p.y, (pass.factor * head.width) / 2, 0, Math.PI * 2);
      ctx.fill();
      ctx.restore();
    }
  }
}

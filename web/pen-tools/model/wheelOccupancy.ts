// The room the shown wheel takes, published for other controls (the PDF
// reader's page-jump control) so they can shift out of its way.
import type { Rect } from "./wheelGeometry";

export interface WheelOccupancy {
  /** The origin in window coordinates. */
  readonly cx: number;
  readonly cy: number;
  readonly union: Rect;
  readonly rects: readonly Rect[];
  readonly dragging: boolean;
}

let current: WheelOccupancy | null = null;
const listeners = new Set<(value: WheelOccupancy | null) => void>();

const sameRect = (a: Rect, b: Rect) =>
  a.left === b.left && a.top === b.top && a.right === b.right && a.bottom === b.bottom;

function sameOccupancy(a: WheelOccupancy | null, b: WheelOccupancy | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.cx === b.cx &&
    a.cy === b.cy &&
    a.dragging === b.dragging &&
    sameRect(a.union, b.union) &&
    a.rects.length === b.rects.length &&
    a.rects.every((r, i) => sameRect(r, b.rects[i]!))
  );
}

/** Notifies the subscribers when the value differs from the published one. */
export function publishWheelOccupancy(value: WheelOccupancy | null): void {
  if (sameOccupancy(current, value)) return;
  current = value;
  for (const listener of [...listeners]) listener(value);
}

export function getWheelOccupancy(): WheelOccupancy | null {
  return current;
}

export function subscribeWheelOccupancy(
  listener: (value: WheelOccupancy | null) => void,
): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function rectsOverlap(a: Rect, b: Rect, margin = 0): boolean {
  return (
    Math.max(a.left, b.left - margin) < Math.min(a.right, b.right + margin) &&
    Math.max(a.top, b.top - margin) < Math.min(a.bottom, b.bottom + margin)
  );
}

const DODGE_MARGIN = 16;
const DODGE_EDGE = 12;

const shifted = (r: Rect, dx: number): Rect => ({ ...r, left: r.left + dx, right: r.right + dx });

function unionOf(rects: readonly Rect[]): Rect | null {
  if (rects.length === 0) return null;
  return {
    left: Math.min(...rects.map((r) => r.left)),
    top: Math.min(...rects.map((r) => r.top)),
    right: Math.max(...rects.map((r) => r.right)),
    bottom: Math.max(...rects.map((r) => r.bottom)),
  };
}

/**
 * The horizontal shift that takes rectangle `r` of container `k` out of the
 * wheel's way, never closer than 12 px to the container's sides.
 */
export function dodgeOffset(r: Rect, k: Rect, occupancy: WheelOccupancy | null = current): number {
  if (!occupancy || !rectsOverlap(r, occupancy.union, DODGE_MARGIN)) return 0;
  const lo = k.left + DODGE_EDGE - r.left;
  const hi = k.right - DODGE_EDGE - r.right;
  if (lo > hi) return 0;
  const preferRight = (r.left + r.right) / 2 > occupancy.cx;
  const works = (dx: number, margin: number) =>
    dx >= lo && dx <= hi && !occupancy.rects.some((o) => rectsOverlap(shifted(r, dx), o, margin));
  const beside = (o: Rect, margin: number) => [
    o.left - margin - r.right,
    o.right + margin - r.left,
  ];

  // The smallest working shift of a group; a near tie goes the preferred way.
  const pick = (candidates: readonly number[], margin: number): number | undefined => {
    if (candidates.includes(0) && works(0, margin)) return 0;
    let best: number | undefined;
    for (const dx of candidates) {
      if (!works(dx, margin)) continue;
      if (best === undefined) best = dx;
      else if (Math.abs(Math.abs(dx) - Math.abs(best)) <= 1 && Math.sign(dx) !== Math.sign(best)) {
        if (preferRight ? dx > 0 : dx < 0) best = dx;
      } else if (Math.abs(dx) < Math.abs(best)) best = dx;
    }
    return best;
  };

  const spanning = occupancy.rects.filter(
    (o) => o.top < r.bottom + DODGE_MARGIN && o.bottom > r.top - DODGE_MARGIN,
  );
  const spanUnion = unionOf(spanning);
  const groups: [readonly number[], number][] = [
    [beside(occupancy.union, DODGE_MARGIN), DODGE_MARGIN],
    ...(spanUnion ? [[beside(spanUnion, DODGE_MARGIN), DODGE_MARGIN] as [number[], number]] : []),
    [[0, ...spanning.flatMap((o) => beside(o, DODGE_MARGIN))], DODGE_MARGIN],
    [[0, ...spanning.flatMap((o) => beside(o, 0))], 0],
  ];
  for (const [candidates, margin] of groups) {
    const found = pick(candidates, margin);
    if (found !== undefined) return found;
  }
  return 0;
}

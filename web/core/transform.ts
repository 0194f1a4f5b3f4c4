// The affine matrix of selections and objects: (x, y) ↦ (a·x + c·y + e, b·x + d·y + f).
import type { Point } from "./stroke";

export interface Transform {
  readonly a: number;
  readonly b: number;
  readonly c: number;
  readonly d: number;
  readonly e: number;
  readonly f: number;
}

export function applyTransform(t: Transform, p: Point): Point {
  return { x: t.a * p.x + t.c * p.y + t.e, y: t.b * p.x + t.d * p.y + t.f };
}

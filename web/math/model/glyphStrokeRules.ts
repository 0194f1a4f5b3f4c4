// Shape rules for glyphs a raster alone confuses once slanted or narrowed:
// each looks at the strokes themselves, in the order they were written.
import type { BBox, Point } from "../../core/stroke";
import { pointsBounds } from "../../ink/strokeBounds";
import { fitPolyline } from "./lineFit";

const width = (b: BBox) => b.maxX - b.minX;
const height = (b: BBox) => b.maxY - b.minY;
const centreY = (b: BBox) => (b.minY + b.maxY) / 2;

/**
 * An upright stem and a stroke that climbs, then runs its bar through the
 * stem below the middle and stops just past it: a "4", open or closed,
 * which a raster alone takes for an open "9".
 */
export function isCrossedFour(stem: readonly Point[], other: readonly Point[], box: BBox): boolean {
  const w = width(box);
  const h = height(box);
  const stemBox = pointsBounds(stem);
  const otherBox = pointsBounds(other);
  if (height(stemBox) < 0.55 * h || height(otherBox) < 0.35 * h) return false;
  const fit = fitPolyline(stem, "y");
  if (!fit || Math.abs(fit.slope) > 0.45 || fit.error > 0.1 * height(stemBox)) return false;
  let left = 0;
  let right = 0;
  let crossed = false;
  const low = (y: number) => y >= box.minY + 0.4 * h && y <= box.minY + 0.85 * h;
  for (let i = 0; i < other.length; i += 1) {
    const q = other[i]!;
    const off = q.x - fit.at(q.y);
    left = Math.min(left, off);
    // Only the bar counts past the stem, not a loop's top as in a "9".
    if (low(q.y)) right = Math.max(right, off);
    const p = other[i - 1];
    if (!p || Math.sign(p.x - fit.at(p.y)) === Math.sign(off)) continue;
    const flat = Math.abs(q.y - p.y) <= 0.5 * Math.abs(q.x - p.x);
    if (flat && low((p.y + q.y) / 2)) crossed = true;
  }
  return crossed && right >= 0.06 * w && right <= 0.6 * -left;
}

/** A flat bar along the top to the right, then one straight run down to the left. */
function isBarredSeven(path: readonly Point[], box: BBox): boolean {
  const w = width(box);
  const h = height(box);
  let k = 0;
  for (let i = 1; i < path.length; i += 1) if (path[i]!.x > path[k]!.x) k = i;
  const first = path[0]!;
  const corner = path[k]!;
  const last = path[path.length - 1]!;
  const bar = corner.x - first.x;
  if (corner.y > box.minY + 0.2 * h || bar < Math.max(0.35 * h, 0.5 * w)) return false;
  if (Math.abs(corner.y - first.y) > 0.35 * bar) return false;
  for (let i = 0; i < k; i += 1) if (path[i]!.y > box.minY + 0.25 * h) return false;
  if (last.y < box.minY + 0.85 * h || last.x > corner.x + 0.1 * w) return false;
  const fit = fitPolyline(path.slice(k), "y");
  return fit !== null && fit.error <= 0.12 * h;
}

/** A "7", with or without a short bar across its stem, which a raster reads as "/" or "9". */
export function isSeven(paths: readonly (readonly Point[])[], box: BBox): boolean {
  if (paths.length === 1) return isBarredSeven(paths[0]!, box);
  if (paths.length !== 2) return false;
  const h = height(box);
  return paths.some((main, i) => {
    const bar = pointsBounds(paths[1 - i]!);
    const cy = centreY(bar);
    return (
      height(bar) <= 0.2 * h &&
      width(bar) <= 0.8 * width(box) &&
      cy >= box.minY + 0.3 * h &&
      cy <= box.minY + 0.75 * h &&
      isBarredSeven(main, pointsBounds(main))
    );
  });
}

/**
 * One straight stem from the top down, reached by a short flag rising from
 * its left, with or without a flat serif across its foot: a "1", which a
 * raster takes for ")" or "2" once slanted.
 */
export function isFlaggedOne(paths: readonly (readonly Point[])[], box: BBox): boolean {
  if (paths.length === 0 || paths.length > 2) return false;
  const h = height(box);
  const stem = paths.reduce((a, b) => (height(pointsBounds(b)) > height(pointsBounds(a)) ? b : a));
  let k = 0;
  for (let i = 1; i < stem.length; i += 1) if (stem[i]!.y < stem[k]!.y) k = i;
  if (k === 0) return false;
  const top = stem[k]!;
  const down = stem.slice(k);
  const foot = down[down.length - 1]!;
  if (foot.y - top.y < 0.8 * h) return false;
  const fit = fitPolyline(down, "y");
  if (!fit || Math.abs(fit.slope) > 0.45 || fit.error > 0.08 * (foot.y - top.y)) return false;
  const start = stem[0]!;
  const rise = start.y - top.y;
  const run = fit.at(start.y) - start.x;
  if (rise < 0.07 * h || rise > 0.45 * h || run < 0.06 * h || run > 0.5 * h || rise < 0.3 * run)
    return false;
  for (let i = 1; i <= k; i += 1) if (stem[i]!.y > stem[i - 1]!.y + 0.05 * h) return false;
  if (paths.length === 1) return true;
  const serif = pointsBounds(paths[0] === stem ? paths[1]! : paths[0]!);
  const footX = fit.at(foot.y);
  return (
    height(serif) <= 0.15 * h &&
    centreY(serif) >= box.minY + 0.85 * h &&
    serif.minX <= footX + 0.05 * h &&
    serif.maxX >= footX - 0.05 * h
  );
}

/**
 * One arc from top to bottom bowing to one side only, its deepest point
 * near the middle: "(" bowing left, ")" right, which a raster confuses with
 * "2", "3" or "/" once slanted. Null for any other stroke.
 */
export function bracketOf(path: readonly Point[], box: BBox): "(" | ")" | null {
  const h = height(box);
  if (path.length < 3 || h === 0 || width(box) > 0.8 * h) return null;
  const pts = path[0]!.y <= path[path.length - 1]!.y ? path : [...path].reverse();
  const a = pts[0]!;
  const b = pts[pts.length - 1]!;
  if (b.y - a.y < 0.85 * h) return null;
  let lowest = a.y;
  for (const p of pts) {
    if (p.y < lowest - 0.05 * h) return null;
    lowest = Math.max(lowest, p.y);
  }
  const offsets = pts.map((p) => p.x - (a.x + ((p.y - a.y) / (b.y - a.y)) * (b.x - a.x)));
  let peak = 0;
  for (let i = 1; i < offsets.length; i += 1)
    if (Math.abs(offsets[i]!) > Math.abs(offsets[peak]!)) peak = i;
  const bow = offsets[peak]!;
  const side = Math.sign(bow);
  if (Math.abs(bow) < 0.1 * h) return null;
  const at = pts[peak]!.y;
  if (at < box.minY + 0.2 * h || at > box.minY + 0.8 * h) return null;
  if (offsets.some((o) => o * side < -0.05 * h)) return null;
  // Unimodal: no dip deeper than noise between two higher parts of the bow.
  const after = new Array<number>(offsets.length).fill(0);
  for (let i = offsets.length - 2; i >= 0; i -= 1)
    after[i] = Math.max(after[i + 1]!, offsets[i + 1]! * side);
  let before = 0;
  for (let i = 0; i < offsets.length; i += 1) {
    const o = offsets[i]! * side;
    if (Math.min(before, after[i]!) - o > 0.05 * h) return null;
    before = Math.max(before, o);
  }
  return side < 0 ? "(" : ")";
}

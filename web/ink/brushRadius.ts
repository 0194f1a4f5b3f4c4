// The widest half-width a brush can paint; pads bounds, tile margins and clamps.
import type { BrushKind, BrushPreset } from "../core/brushPreset";

interface KindWidth {
  readonly thinning: number;
  readonly widthFactor: number;
  /** Tilt width scale at full tilt. */
  readonly fullTiltWidth: number;
  readonly tapered: boolean;
}

const KIND_WIDTH: Readonly<Record<BrushKind, KindWidth>> = {
  gel: { thinning: 0.35, widthFactor: 1, fullTiltWidth: 1, tapered: true },
  fountain: { thinning: 0.78, widthFactor: 1.45, fullTiltWidth: 1.5, tapered: true },
  ballpoint: { thinning: 0.12, widthFactor: 1, fullTiltWidth: 1, tapered: true },
  pencil: { thinning: 0.62, widthFactor: 1, fullTiltWidth: 2.8, tapered: false },
  highlighter: { thinning: 0, widthFactor: 1, fullTiltWidth: 1, tapered: false },
  engineering: { thinning: 0, widthFactor: 1, fullTiltWidth: 1, tapered: false },
  neon: { thinning: 0, widthFactor: 1, fullTiltWidth: 1, tapered: false },
  eraser: { thinning: 0, widthFactor: 1, fullTiltWidth: 1, tapered: false },
};

const NEON_GLOW_PER_SIZE = 7;
const DOT_SIZE_SHARE = 0.65;
const DOT_SIZE_FLOOR = 1.35;
const DOT_SIZE_GROWTH = 1.04;

const sizeOf = (brush: Pick<BrushPreset, "size">): number =>
  Number.isFinite(brush.size) && brush.size > 0 ? brush.size : 0;

export function minimumDotSize(size: number): number {
  return Math.max(size * DOT_SIZE_SHARE, DOT_SIZE_FLOOR) * DOT_SIZE_GROWTH;
}

export function maxOutlineRadius(brush: Pick<BrushPreset, "kind" | "size">): number {
  const size = sizeOf(brush);
  if (brush.kind === "neon") return NEON_GLOW_PER_SIZE * size;
  const w = KIND_WIDTH[brush.kind] ?? KIND_WIDTH.gel;
  const radius = size * w.widthFactor * w.fullTiltWidth * (0.5 + w.thinning / 2);
  return w.tapered ? Math.max(radius, minimumDotSize(size) / 2) : radius;
}

// Per-kind brush constants and the small rules built on them: tilt shading,
// simulated-pressure detection and the smoothing/streamline values handed to
// the outline builder. The largest radius and the minimum dot live in brushRadius.
import { clamp, smoothstep } from "./strokeMath";
import { RULER_SMOOTHING_THRESHOLD } from "./strokeBounds";
import type { BrushKind } from "../core/brushPreset";
import type { StrokePointerType, StrokePoint } from "../core/stroke";

export interface TaperProfile {
  k: number;
  cap: number;
  fraction: number;
}

export interface TaperedKind {
  entry: TaperProfile;
  exit: TaperProfile;
  coupling: number;
}

export const THINNING: Record<BrushKind, number> = {
  gel: 0.35,
  fountain: 0.78,
  ballpoint: 0.12,
  pencil: 0.62,
  highlighter: 0,
  engineering: 0,
  neon: 0,
  eraser: 0,
};

export const TAPERS: Partial<Record<BrushKind, TaperedKind>> = {
  gel: {
    entry: { k: 1.45, cap: 11, fraction: 0.18 },
    exit: { k: 2.2, cap: 16, fraction: 0.24 },
    coupling: 0.09,
  },
  fountain: {
    entry: { k: 2.5, cap: 18, fraction: 0.25 },
    exit: { k: 3.5, cap: 24, fraction: 0.25 },
    coupling: 0.13,
  },
  ballpoint: {
    entry: { k: 1, cap: 8, fraction: 0.14 },
    exit: { k: 1.65, cap: 12, fraction: 0.18 },
    coupling: 0.055,
  },
};

export const isTaperedKind = (kind: BrushKind) => TAPERS[kind] !== undefined;

/** The longest entry or exit taper a brush of this size can draw (0 for untapered kinds). */
export function longestTaper(brush: { readonly kind: BrushKind; readonly size: number }): number {
  const taper = TAPERS[brush.kind];
  if (!taper || !(brush.size > 0)) return 0;
  const one = (p: TaperProfile) => Math.min(brush.size * p.k, p.cap);
  return Math.max(one(taper.entry), one(taper.exit));
}

export const isCenterlineKind = (kind: BrushKind) => kind === "engineering" || kind === "neon";

export const widthFactor = (kind: BrushKind) => (kind === "fountain" ? 1.45 : 1);

export const MIN_DOT_PRESSURE = 0.45;
export const START_EASING_FLOOR = 0.08;
export const PEN_SAMPLES_BEFORE_JUDGING = 6;
export const MIN_SHORT_STROKE_LENGTH = 10;
export const SPEED_WINDOW_MS = 45;
export const PRESSURE_WINDOW = 7;
export const PRESSURE_SIGMA_MS = 24;

export interface TiltShading {
  widthScale: number;
  opacityScale: number;
  isSideShading: boolean;
}

export function tiltShading(kind: BrushKind, tiltX: number, tiltY: number): TiltShading {
  // Only these two kinds read the tilt; the others skip its hypot on every point.
  if (kind !== "fountain" && kind !== "pencil")
    return { widthScale: 1, opacityScale: 1, isSideShading: false };
  const tx = Number.isFinite(tiltX) ? tiltX : 0;
  const ty = Number.isFinite(tiltY) ? tiltY : 0;
  const r = clamp(Math.hypot(tx, ty) / 90, 0, 1);
  if (kind === "fountain")
    return { widthScale: 1 + 0.5 * r, opacityScale: 1, isSideShading: false };
  const e = clamp((r - 0.5) * 2, 0, 1);
  return { widthScale: 1 + 1.8 * e, opacityScale: 1 - 0.45 * e, isSideShading: e > 0 };
}

export function pressureIsSimulated(
  samples: readonly Pick<StrokePoint, "pressure">[],
  pointerType: StrokePointerType | undefined,
): boolean {
  if (pointerType === "mouse") return true;
  if (pointerType === "pen" && samples.length < PEN_SAMPLES_BEFORE_JUDGING) return false;
  return samples.every((p) => p.pressure === 0 || p.pressure === 0.5);
}

/** How far a pen's speed-simulated pressure has faded in at sample i. */
export function simulatedPressureWeight(
  index: number,
  pointerType: StrokePointerType | undefined,
): number {
  return pointerType === "pen" ? smoothstep(clamp((index - 5) / 6, 0, 1)) : 1;
}

export interface FreehandSmoothing {
  smoothing: number;
  streamline: number;
}

/** Smoothing and streamline handed to the outline builder for a smoothing value s. */
export function freehandSmoothing(tapered: boolean, smoothingValue: number): FreehandSmoothing {
  const s = clamp(Number.isFinite(smoothingValue) ? smoothingValue : 0, 0, 1);
  if (s >= RULER_SMOOTHING_THRESHOLD) return { streamline: 0, smoothing: 0.08 };
  if (tapered) {
    if (s === 0) return { streamline: 0, smoothing: 0.32 };
    if (s <= 0.75) {
      const t = s / 0.75;
      const n = Math.min(s / 0.05, 1);
      return { smoothing: 0.32 + n * (0.06 + 0.3 * t ** 0.7), streamline: n * (0.15 + 0.23 * t) };
    }
    const t = smoothstep((s - 0.75) / 0.249);
    return { streamline: 0.38 * (1 - t), smoothing: 0.68 - 0.6 * t };
  }
  if (s <= 0.25) {
    const t = s / 0.25;
    return { streamline: 0.24 * t, smoothing: 0.08 + 0.2 * t };
  }
  if (s <= 0.75) {
    const t = (s - 0.25) / 0.5;
    return { streamline: 0.24 + 0.28 * t, smoothing: 0.28 + 0.34 * t };
  }
  const n = smoothstep((s - 0.75) / 0.25);
  return { streamline: 0.52 * (1 - n), smoothing: 0.62 - 0.5 * n };
}

/** p' = clamp(p)^gamma; a pen's exact 0 counts as 0.05. */
export function curvedPressure(
  p: number,
  gamma: number,
  pointerType: StrokePointerType | undefined,
): number {
  const g = Number.isFinite(gamma) && gamma > 0 ? gamma : 1;
  const base = pointerType === "pen" && p === 0 ? 0.05 : p;
  const v = clamp(Number.isFinite(base) ? base : 0, 0, 1);
  // v ** 1 is v; the common linear curve skips the power.
  return g === 1 ? v : v ** g;
}

const SPEED_PIVOT = 0.35;

export function speedCoupledSimulated(v: number, coupling: number): number {
  const q = (SPEED_PIVOT - v) / (SPEED_PIVOT + v);
  return 0.5 + q * coupling * 2.5;
}

export function speedCoupledReal(p: number, v: number, coupling: number): number {
  const q = (SPEED_PIVOT - v) / (SPEED_PIVOT + v);
  const a = p + 0.5 * (smoothstep(p) - p);
  return clamp(a + q * coupling * 4 * a * (1 - a), 0, 1);
}

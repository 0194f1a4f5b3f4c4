// The 264 × 56 preview of a pressure curve p(r) = r^γ.
import type { Point } from "./wheelGeometry";
import { PRESSURE_PRESETS } from "./attributes";

export const CURVE_WIDTH = 264;
export const CURVE_HEIGHT = 56;
const X0 = 8;
const X1 = 256;
const Y0 = 48;
const Y1 = 8;

export const pressureAt = (r: number, gamma: number) => Math.min(1, Math.max(0, r)) ** gamma;

const at = (r: number, gamma: number): Point => ({
  x: X0 + (X1 - X0) * r,
  y: Y0 - (Y0 - Y1) * pressureAt(r, gamma),
});

/** The 21 points of the curve at r = 0, 0.05 … 1. */
export function pressureCurvePoints(gamma: number): Point[] {
  return Array.from({ length: 21 }, (_, i) => at(i / 20, gamma));
}

export function pressureCurveGeometry(gamma: number) {
  const points = pressureCurvePoints(gamma);
  const line = points.map((p, i) => `${i === 0 ? "M" : "L"} ${p.x} ${p.y.toFixed(3)}`).join(" ");
  return {
    axes: `M ${X0} ${Y1} L ${X0} ${Y0} L ${X1} ${Y0}`,
    midlines: `M ${X0} ${(Y0 + Y1) / 2} L ${X1} ${(Y0 + Y1) / 2} M ${(X0 + X1) / 2} ${Y1} L ${(X0 + X1) / 2} ${Y0}`,
    reference: `M ${X0} ${Y0} L ${X1} ${Y1}`,
    line,
    area: `${line} L ${X1} ${Y0} L ${X0} ${Y0} Z`,
    ends: [points[0]!, points[20]!],
    middle: at(0.5, gamma),
  };
}

/** The preset an exponent matches, or undefined for a custom one. */
export function pressurePresetOf(gamma: number): string | undefined {
  return PRESSURE_PRESETS.find((p) => Math.abs(p.gamma - gamma) < 1e-9)?.label;
}

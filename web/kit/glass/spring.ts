// Damped springs stepped analytically, so a frame of any length lands exactly
// on the closed-form trajectory instead of drifting like an Euler step.

export interface SpringState {
  x: number;
  v: number;
}

export interface SpringPreset {
  readonly omega: number;
  readonly zeta: number;
}

export const SLIDE: SpringPreset = { omega: 23, zeta: 0.72 };
export const PRESS: SpringPreset = { omega: 18, zeta: 0.6 };
export const DRAG: SpringPreset = { omega: 36, zeta: 0.88 };

const CRITICAL_ZETA = 0.9995;
const REST_EPSILON = 0.08;

/** Advances `state` in place by `dt` seconds towards `target`; returns whether it is still moving. */
export function stepSpring(
  state: SpringState,
  target: number,
  preset: SpringPreset,
  dt: number,
): boolean {
  const { omega: w, zeta: z } = preset;
  const a = state.x - target;
  if (z > CRITICAL_ZETA) {
    const c = state.v + w * a;
    const k = Math.exp(-w * dt);
    state.x = target + (a + c * dt) * k;
    state.v = (state.v - w * c * dt) * k;
  } else {
    const wd = w * Math.sqrt(1 - z * z);
    const s = (state.v + z * w * a) / wd;
    const k = Math.exp(-z * w * dt);
    const cos = Math.cos(wd * dt);
    const sin = Math.sin(wd * dt);
    const l = (a * cos + s * sin) * k;
    state.x = target + l;
    state.v = k * wd * (s * cos - a * sin) - z * w * l;
  }
  if (Math.abs(state.x - target) >= REST_EPSILON || Math.abs(state.v) >= REST_EPSILON) return true;
  state.x = target;
  state.v = 0;
  return false;
}

// Small gesture helpers of the radial wheel: the slot ring's wheel
// accumulator, the arcs' wheel step and the 6 px drag threshold.
import type { WheelData } from "./wheelRouting";
import { wheelDeltaToPixels } from "./wheelRouting";

export const LONG_PRESS_MS = 420;
export const SLOT_WHEEL_PX = 36;
export const WHEEL_GAP_MS = 350;
export const DRAG_START_PX = 6;

/** Accumulates wheel pixels over the slots; returns the step (-1, 0, 1) to take. */
export class SlotWheelAccumulator {
  private sum = 0;
  private last = -Infinity;
  private active: number | undefined;

  push(deltaPx: number, activeIndex: number, now: number): -1 | 0 | 1 {
    if (now - this.last > WHEEL_GAP_MS || this.active !== activeIndex) this.sum = 0;
    this.last = now;
    this.active = activeIndex;
    this.sum += deltaPx;
    if (Math.abs(this.sum) < SLOT_WHEEL_PX) return 0;
    const step = this.sum > 0 ? 1 : -1;
    this.sum = 0;
    return step;
  }
}

/** The slot a wheel step selects; downward turns go to higher indexes. */
export function nextSlotIndex(active: number, step: 1 | -1, count: number): number {
  if (active < 0 || active >= count) return step > 0 ? 0 : count - 1;
  return (active + step + count) % count;
}

/** One wheel step over an arc: pixels by the hundred, lines and pages at least one. */
export function arcWheelStep(data: WheelData): number {
  const delta = data.deltaY !== 0 ? data.deltaY : data.deltaX;
  if (data.deltaMode === 0) return -delta / 100;
  return -Math.sign(delta) * Math.max(1, Math.abs(delta) / 100);
}

export const wheelPixels = (data: WheelData) =>
  wheelDeltaToPixels(data.deltaY !== 0 ? data.deltaY : data.deltaX, data.deltaMode);

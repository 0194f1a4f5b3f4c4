// The companion notes panel's share of the reader area and the zoom a page
// without a saved camera opens at.
import type { Camera } from "../../core/boardContent";
import { createCameraMemory } from "../../core/paper";

export const SPLIT_DEFAULT = 0.34;
export const SPLIT_MIN = 0.24;
export const SPLIT_MAX = 0.68;
export const SPLIT_KEY_STEP = 0.04;
export const STACK_AT_MOST_PX = 680;

export function clampSplitRatio(ratio: unknown): number {
  if (typeof ratio !== "number" || !Number.isFinite(ratio)) return SPLIT_DEFAULT;
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, ratio));
}

/** The divider's value: the ratio in whole percent. */
export const splitPercent = (ratio: number) => Math.round(clampSplitRatio(ratio) * 100);

/** The ratio after an arrow key on the divider; null for other keys. */
export function splitAfterKey(ratio: number, key: string): number | null {
  if (key === "ArrowLeft" || key === "ArrowUp") return clampSplitRatio(ratio + SPLIT_KEY_STEP);
  if (key === "ArrowRight" || key === "ArrowDown") return clampSplitRatio(ratio - SPLIT_KEY_STEP);
  return null;
}

/** The ratio of a divider drag: the part of the container past the pointer. */
export function splitFromPointer(
  rect: { left: number; top: number; width: number; height: number },
  pointer: { x: number; y: number },
  stacked: boolean,
): number {
  const share = stacked
    ? (rect.top + rect.height - pointer.y) / Math.max(1, rect.height)
    : (rect.left + rect.width - pointer.x) / Math.max(1, rect.width);
  return clampSplitRatio(share);
}

/** Remembers the last zoom shown, so a page seen for the first time opens at it. */
export class CameraMemory {
  private readonly memory = createCameraMemory();

  cameraFor(saved: Camera | null | undefined): Camera {
    return this.memory.cameraFor(saved);
  }

  view(camera: Camera): void {
    this.memory.remember(camera);
  }
}

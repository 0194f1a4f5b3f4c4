// Timing of hold-to-snap: the timer is armed at pen-down and re-armed whenever
// the pen travels away from the hold point; it fires only on a resting pen.
import type { BrushKind } from "../core/brushPreset";
import type { StrokePoint } from "../core/stroke";

export interface TimerSeam {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
  /** Current time on the same clock as the samples' timestamps. */
  now(): number;
}

export const browserTimers: TimerSeam = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

export interface HoldToSnapSettings {
  holdToSnapEnabled: boolean;
  holdToSnapDelayMs: number;
}

export const DEFAULT_HOLD_TO_SNAP: HoldToSnapSettings = {
  holdToSnapEnabled: true,
  holdToSnapDelayMs: 400,
};

const REARM_DISTANCE_PX = 8;
/** A resting pen moved at most this far (screen pixels) during the last window. */
const REST_RADIUS_PX = 2;
const REST_WINDOW_MS = 120;
const MIN_SAMPLES_TO_SNAP = 3;
const NO_SNAP_KINDS: ReadonlySet<BrushKind> = new Set(["highlighter", "neon"]);

/**
 * True when the samples of the last REST_WINDOW_MS before `now` stay within
 * REST_RADIUS_PX of where the pen was at the window's start. A slow, small
 * stroke that is still being written moves more than that and is not snapped.
 */
export function isPenResting(points: readonly StrokePoint[], now: number, zoom: number): boolean {
  const radius = REST_RADIUS_PX / (zoom > 0 && Number.isFinite(zoom) ? zoom : 1);
  const windowStart = now - REST_WINDOW_MS;
  let i = points.length - 1;
  while (i > 0 && points[i]!.timestamp > windowStart) i--;
  const reference = points[i];
  if (!reference) return true;
  for (let j = i + 1; j < points.length; j++) {
    const p = points[j]!;
    if (Math.hypot(p.x - reference.x, p.y - reference.y) > radius) return false;
  }
  return true;
}

export interface HoldToSnapHost {
  /** The stroke still being drawn and its state, or nothing when the gesture ended. */
  current(): { strokeId: string; points: readonly StrokePoint[]; snapped: boolean } | null;
  zoom(): number;
  fire(points: readonly StrokePoint[]): void;
}

export class HoldToSnapTimer {
  private handle: unknown = null;
  private holdPoint: StrokePoint | null = null;
  private strokeId: string | null = null;

  constructor(
    private readonly settings: HoldToSnapSettings,
    private readonly host: HoldToSnapHost,
    private readonly timers: TimerSeam = browserTimers,
  ) {}

  /** Arms at the given sample (pen-down, or a move away from the hold point). */
  arm(strokeId: string, kind: BrushKind, sample: StrokePoint): void {
    this.cancel();
    if (!this.settings.holdToSnapEnabled || NO_SNAP_KINDS.has(kind)) return;
    this.strokeId = strokeId;
    this.holdPoint = sample;
    this.handle = this.timers.set(() => this.onTimer(kind), this.settings.holdToSnapDelayMs);
  }

  /** Called after each move with the newest sample; re-arms past 8 screen pixels. */
  moved(strokeId: string, kind: BrushKind, newest: StrokePoint): void {
    const hold = this.holdPoint;
    if (!hold) return;
    const zoom = this.host.zoom();
    const reach = REARM_DISTANCE_PX / (zoom > 0 ? zoom : 1);
    if (Math.hypot(newest.x - hold.x, newest.y - hold.y) > reach) this.arm(strokeId, kind, newest);
  }

  cancel(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
    this.holdPoint = null;
  }

  get armedAt(): StrokePoint | null {
    return this.holdPoint;
  }

  private onTimer(kind: BrushKind): void {
    this.handle = null;
    const state = this.host.current();
    if (!state || state.strokeId !== this.strokeId || state.snapped) return;
    if (state.points.length < MIN_SAMPLES_TO_SNAP) return;
    if (!isPenResting(state.points, this.timers.now(), this.host.zoom())) {
      const newest = state.points[state.points.length - 1]!;
      this.arm(state.strokeId, kind, newest);
      return;
    }
    this.holdPoint = null;
    this.host.fire(state.points);
  }
}

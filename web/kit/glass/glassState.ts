// The page's one glass state record: how chrome follows the writing lock
// (frame timing while the pen writes, the proximity fade of chrome near the
// pen) and the optical tier.
import {
  browserWritingLockEnvironment,
  createWritingLock,
  LOCK_EXIT_MS,
  writingLock,
  type WritingLock,
  type WritingLockEnvironment,
} from "../../core/writingLock";
import { OPTICAL_TIER_ATTR, type OpticalTier } from "./opticalTier";

export { LOCK_EXIT_MS };

export type GlassLockState = "GLASS_LIVE" | "GLASS_VEL_LOCK";

export interface GlassTelemetry {
  lockState: GlassLockState;
  tier: OpticalTier;
  fps: number;
  frameMs: number;
  activeRafs: number;
  blurAreaPct: number;
  writing: boolean;
  proximityActive: boolean;
}

export const PROXIMITY_PX = 44;
export const MOTION_END_MS = 210;
const FRAME_HISTORY = 24;
const MAX_FPS = 240;
const FALLBACK_FRAME_MS = 16;
const BLUR_AREA_CAP_PCT = 25;

export const PROXIMITY_TARGETS =
  "[data-lg-proximity-target], .rpw-root, .compass-root, .ws-capsule";
const CIRCULAR_TARGETS = ".rpw-root, .compass-root";
const BLUR_AREA_ELEMENTS = ".ws-capsule, .compass-root, .pane-tab-strip";
export const FADED_CLASS = "is-proximity-faded";

export interface GlassEnvironment extends WritingLockEnvironment {
  root: HTMLElement;
  win: Pick<Window, "addEventListener" | "removeEventListener" | "innerWidth" | "innerHeight">;
  /** One callback on the next animation frame; returns its canceller. */
  requestFrame(callback: () => void): () => void;
  measure(element: Element): DOMRect;
}

export function browserGlassEnvironment(): GlassEnvironment {
  return {
    root: document.documentElement,
    win: window,
    requestFrame(callback) {
      if (typeof window.requestAnimationFrame === "function") {
        const id = window.requestAnimationFrame(() => callback());
        return () => window.cancelAnimationFrame(id);
      }
      const id = setTimeout(callback, FALLBACK_FRAME_MS);
      return () => clearTimeout(id);
    },
    ...browserWritingLockEnvironment,
    measure: (element) => element.getBoundingClientRect(),
  };
}

interface Target {
  element: Element;
  rect: DOMRect;
  circular: boolean;
}

type Listener = (telemetry: Readonly<GlassTelemetry>) => void;

export interface GlassKit {
  readonly telemetry: Readonly<GlassTelemetry>;
  readonly isWriting: boolean;
  readonly proximityActive: boolean;
  enterWritingLock(x?: number, y?: number): void;
  recordVelFrame(time: number, x?: number, y?: number): void;
  exitWritingLock(): void;
  subscribe(listener: Listener): () => void;
  setOpticalTier(tier: OpticalTier): void;
  markMotion(): void;
  scheduleMotionEnd(): void;
  /** Writing with no exit pending: motion then ends with the lock, not on its own. */
  readonly lockHeld: boolean;
}

function rectDistance(x: number, y: number, rect: DOMRect): number {
  const dx = Math.max(rect.left - x, 0, x - rect.right);
  const dy = Math.max(rect.top - y, 0, y - rect.bottom);
  return Math.hypot(dx, dy);
}

/** The glass kit over a writing lock (by default a lock of its own on `env`). */
export function createGlassKit(
  env: GlassEnvironment,
  lock: WritingLock = createWritingLock(env),
): GlassKit {
  const state: GlassTelemetry = {
    lockState: "GLASS_LIVE",
    tier: "full",
    fps: 120,
    frameMs: 0,
    activeRafs: 0,
    blurAreaPct: 0,
    writing: false,
    proximityActive: false,
  };
  const listeners = new Set<Listener>();
  const intervals: number[] = [];
  let lastFrameTime: number | undefined;
  let targets: Target[] = [];
  let pen: { x: number; y: number } | undefined;
  let cancelProximity: (() => void) | undefined;
  let cancelMotionEnd: (() => void) | undefined;
  let measuring = false;

  const notify = () => {
    for (const listener of [...listeners]) listener(state);
  };

  const measureTargets = () => {
    targets = Array.from(env.root.ownerDocument.querySelectorAll(PROXIMITY_TARGETS), (element) => ({
      element,
      rect: env.measure(element),
      circular: element.matches(CIRCULAR_TARGETS),
    }));
  };
  const onResize = () => measureTargets();

  const cancelProximityCheck = () => {
    cancelProximity?.();
    cancelProximity = undefined;
  };

  const runProximityCheck = () => {
    cancelProximity = undefined;
    if (!lock.lockHeld || !pen) return;
    let any = false;
    for (const target of targets) {
      const { rect } = target;
      if (rect.width === 0) continue;
      const near = target.circular
        ? Math.hypot(pen.x - (rect.left + rect.width / 2), pen.y - (rect.top + rect.height / 2)) <
          Math.max(rect.width, rect.height) / 2 + PROXIMITY_PX
        : rectDistance(pen.x, pen.y, rect) < PROXIMITY_PX;
      target.element.classList.toggle(FADED_CLASS, near);
      any ||= near;
    }
    if (state.proximityActive !== any) {
      state.proximityActive = any;
      notify();
    }
  };

  const scheduleProximityCheck = (x: number, y: number) => {
    pen = { x, y };
    if (cancelProximity || !lock.lockHeld) return;
    cancelProximity = env.requestFrame(runProximityCheck);
  };

  const markMotion = () => {
    cancelMotionEnd?.();
    cancelMotionEnd = undefined;
    if (env.root.getAttribute("data-glass-motion") !== "active")
      env.root.setAttribute("data-glass-motion", "active");
  };

  const scheduleMotionEnd = () => {
    cancelMotionEnd?.();
    cancelMotionEnd = env.setTimer(() => {
      cancelMotionEnd = undefined;
      env.root.removeAttribute("data-glass-motion");
      cancelProximityCheck();
    }, MOTION_END_MS);
  };

  const measureBlurArea = () => {
    const viewport = env.win.innerWidth * env.win.innerHeight;
    let area = 0;
    for (const element of env.root.ownerDocument.querySelectorAll(BLUR_AREA_ELEMENTS)) {
      const rect = env.measure(element);
      area += rect.width * rect.height;
    }
    const pct = viewport > 0 ? Math.round((area / viewport) * 1000) / 10 : 0;
    state.blurAreaPct = Math.min(BLUR_AREA_CAP_PCT, pct);
  };

  const clearLock = () => {
    state.writing = false;
    state.lockState = "GLASS_LIVE";
    state.activeRafs = 0;
    state.frameMs = 0;
    state.proximityActive = false;
    intervals.length = 0;
    lastFrameTime = undefined;
    pen = undefined;
    env.root.removeAttribute("data-vel-lock");
    if (measuring) env.win.removeEventListener("resize", onResize);
    measuring = false;
    for (const element of env.root.ownerDocument.querySelectorAll(`.${FADED_CLASS}`)) {
      element.classList.remove(FADED_CLASS);
    }
    targets = [];
    measureBlurArea();
    notify();
  };

  lock.subscribe({
    entered(wasHeld, x, y) {
      markMotion();
      if (!wasHeld || targets.some((target) => !target.element.isConnected)) {
        measureTargets();
        if (!measuring) env.win.addEventListener("resize", onResize);
        measuring = true;
      }
      state.writing = true;
      state.lockState = "GLASS_VEL_LOCK";
      env.root.setAttribute("data-vel-lock", "writing");
      if (Number.isFinite(x) && Number.isFinite(y)) scheduleProximityCheck(x!, y!);
      notify();
    },
    frame(time, x, y) {
      if (Number.isFinite(x) && Number.isFinite(y)) scheduleProximityCheck(x!, y!);
      if (lastFrameTime !== undefined && time > lastFrameTime) {
        intervals.push(time - lastFrameTime);
        if (intervals.length > FRAME_HISTORY) intervals.shift();
        const mean = intervals.reduce((sum, value) => sum + value, 0) / intervals.length;
        state.frameMs = Math.round(mean * 10) / 10;
        state.fps = Math.min(MAX_FPS, Math.round(1000 / mean));
      }
      lastFrameTime = time;
      notify();
    },
    exitStarted() {
      cancelProximityCheck();
      scheduleMotionEnd();
    },
    released: clearLock,
  });

  return {
    get telemetry() {
      return state;
    },
    get isWriting() {
      return state.writing;
    },
    get proximityActive() {
      return state.proximityActive;
    },
    get lockHeld() {
      return lock.lockHeld;
    },
    enterWritingLock: (x, y) => lock.enter(x, y),
    recordVelFrame: (time, x, y) => lock.frame(time, x, y),
    exitWritingLock: () => lock.exit(),
    subscribe(listener) {
      listeners.add(listener);
      listener(state);
      return () => listeners.delete(listener);
    },
    setOpticalTier(tier) {
      env.root.setAttribute(OPTICAL_TIER_ATTR, tier);
      state.tier = tier;
      notify();
    },
    markMotion,
    scheduleMotionEnd,
  };
}

let pageKit: GlassKit | undefined;

/** The page's glass kit on the page's writing lock, created on first use. */
export function glassKit(): GlassKit {
  pageKit ??= createGlassKit(browserGlassEnvironment(), writingLock());
  return pageKit;
}

export function setOpticalTier(tier: OpticalTier): void {
  glassKit().setOpticalTier(tier);
}

// Frame clock shared by both pages: requestAnimationFrame deltas while a pan runs.
import { syntheticBoard } from "../../../web/render/testdata/syntheticBoard";

export const BOARD = syntheticBoard(10_000);

let deltas: number[] = [];
let last = 0;
let running = false;

function tick(now: number) {
  if (!running) return;
  if (last > 0) deltas.push(now - last);
  last = now;
  requestAnimationFrame(tick);
}

export interface FrameClock {
  start(): void;
  stop(): number[];
}

export const frameClock: FrameClock = {
  start() {
    deltas = [];
    last = 0;
    running = true;
    requestAnimationFrame(tick);
  },
  stop() {
    running = false;
    return deltas;
  },
};

/**
 * Of the board's strokes whose middle sample lies in the first view (world
 * origin at the canvases' corner, zoom 1), how many show ink there on one of
 * `canvases`, by `inked` over a pixel's RGBA.
 */
export function paintedInView(
  canvases: readonly HTMLCanvasElement[],
  inked: (rgba: Uint8ClampedArray, at: number) => boolean,
): { inView: number; painted: number } {
  const images = canvases.map((c) => ({
    ratio: c.width / c.clientWidth,
    width: c.width,
    height: c.height,
    data: c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data,
  }));
  let inView = 0;
  let painted = 0;
  for (const stroke of BOARD) {
    const p = stroke.points[Math.floor(stroke.points.length / 2)]!;
    const shown = images.filter(({ ratio, width, height }) => {
      const x = Math.floor(p.x * ratio);
      const y = Math.floor(p.y * ratio);
      return x >= 0 && y >= 0 && x < width && y < height;
    });
    if (shown.length === 0) continue;
    inView++;
    const ink = shown.some(({ ratio, width, data }) =>
      inked(data, 4 * (Math.floor(p.y * ratio) * width + Math.floor(p.x * ratio))),
    );
    if (ink) painted++;
  }
  return { inView, painted };
}

export const frames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) =>
      left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1));
    step(n);
  });

declare global {
  interface Window {
    __bench?: FrameClock & {
      ready: boolean;
      /** Strokes the side holds, and those of the first view it painted. */
      shown(): { strokes: number; inView: number; painted: number };
      /** Milliseconds from the last pen move to the frame that shows it drawn. */
      lastMoveDrawn(): Promise<MoveDrawn>;
    };
  }
}

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

/**
 * A move's time to drawn on two clocks: `frame`, to the frame's own timestamp,
 * and `check`, to the moment the check ran after the frame's callbacks. The
 * timestamp is when the frame began: a frame whose callbacks run long (or
 * start late) shows its ink later than its timestamp says, earlier even than
 * the move at times, so only `check` counts the work a side does to draw.
 */
export interface MoveDrawn {
  readonly frame: number;
  readonly check: number;
}

export const NOT_DRAWN: MoveDrawn = { frame: NaN, check: NaN };

/**
 * Times each pen move from its event to the first frame whose `drawnAt`
 * finds the side's own output covering the move's point; `last()` answers the
 * last move's time. Both sides are checked the same way, once per frame, after
 * that frame's callbacks.
 */
export function moveToDrawn(drawnAt: (x: number, y: number) => boolean) {
  let latest: MoveDrawn = NOT_DRAWN;
  let seq = 0;
  addEventListener(
    "pointermove",
    (e) => {
      if (e.buttons === 0) return;
      const mine = ++seq;
      const { clientX: x, clientY: y, timeStamp } = e;
      latest = NOT_DRAWN;
      void (async () => {
        for (;;) {
          const now = await nextFrame();
          // Checked once the frame's own callbacks have run, whichever side drew in them.
          await new Promise((resolve) => setTimeout(resolve, 0));
          if (mine !== seq) return;
          // Read before the check, so its own reading of the output is not counted.
          const checkedAt = performance.now();
          if (drawnAt(x, y)) {
            latest = { frame: now - timeStamp, check: checkedAt - timeStamp };
            return;
          }
          if (now - timeStamp > 2000) return;
        }
      })();
    },
    { capture: true },
  );
  return {
    async last(): Promise<MoveDrawn> {
      for (let i = 0; i < 240 && Number.isNaN(latest.check); i++) await nextFrame();
      return latest;
    },
  };
}

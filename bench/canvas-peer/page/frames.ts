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

export const frames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) =>
      left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1));
    step(n);
  });

declare global {
  interface Window {
    __bench?: FrameClock & { ready: boolean; shown(): number };
  }
}

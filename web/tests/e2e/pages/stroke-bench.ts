// Measurements for bench/stroke-render: one synthetic board per call, driven
// the way the canvas drives the renderer (frames, a wheel gesture, live ink).
import { LiveStrokePainter } from "../../../render/liveStroke";
import { RasterClient } from "../../../render/rasterClient";
import { strokeBounds } from "../../../ink/strokeBounds";
import { StrokeTileRenderer, type CameraLike } from "../../../render/tileRenderer";
import {
  boardContent,
  brush,
  finishStroke,
  scribble,
  seeded,
  syntheticBoard,
} from "../../../render/testdata/syntheticBoard";
import { soloRenderer } from "../../../render/testSupport/soloRenderer";
import { expose, report } from "./report";

const W = 1280;
const H = 800;

const pct = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]!;
};
const summary = (xs: number[]) => ({ p50: pct(xs, 50), p95: pct(xs, 95), p99: pct(xs, 99) });
const tick = () => new Promise((r) => setTimeout(r, 0));

async function settle(
  renderer: StrokeTileRenderer,
  ctx: CanvasRenderingContext2D,
  cam: CameraLike,
) {
  let wanted = true;
  const request = () => {
    wanted = true;
  };
  for (let i = 0; i < 2000; i++) {
    if (wanted) {
      wanted = false;
      renderer.paint(ctx, {
        camera: cam,
        ratio: 1,
        settledZoom: cam.zoom,
        requestRepaint: request,
      });
    } else if (renderer.rasterJobsInFlight === 0) return;
    await tick();
  }
}

async function board(count: number) {
  const strokes = syntheticBoard(count);
  const content = boardContent(strokes);
  const renderer = soloRenderer(new RasterClient());
  renderer.setContent(content);
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  document.body.append(canvas);
  const ctx = canvas.getContext("2d")!;
  // The same full corner of every board: each view shows the same density of ink.
  let cam: CameraLike = { x: -256, y: -256, zoom: 1 };
  await settle(renderer, ctx, cam);

  const pan: number[] = [];
  for (let i = 0; i < 240; i++) {
    const dir = i < 120 ? -1 : 1;
    cam = { ...cam, x: cam.x + 7 * dir, y: cam.y + 3 * dir };
    const t = performance.now();
    renderer.paint(ctx, { camera: cam, ratio: 1, settledZoom: 1, requestRepaint: () => {} });
    pan.push(performance.now() - t);
    await tick();
  }
  await settle(renderer, ctx, cam);

  const zoom: number[] = [];
  const settledZoom = cam.zoom;
  for (let i = 0; i < 60; i++) {
    const z = cam.zoom * (i < 30 ? 1.008 : 1 / 1.012);
    cam = {
      x: W / 2 - ((W / 2 - cam.x) * z) / cam.zoom,
      y: H / 2 - ((H / 2 - cam.y) * z) / cam.zoom,
      zoom: z,
    };
    const t = performance.now();
    renderer.paint(ctx, { camera: cam, ratio: 1, settledZoom, requestRepaint: () => {} });
    zoom.push(performance.now() - t);
    await tick();
  }
  const t0 = performance.now();
  await settle(renderer, ctx, cam);
  const settleMs = performance.now() - t0;

  // Live ink: the live painter plus the stacking check the canvas makes per event.
  const live = document.createElement("canvas");
  live.width = W;
  live.height = H;
  const painter = new LiveStrokePainter();
  const pts = scribble(seeded(99), -cam.x + 300, -cam.y + 300, 400);
  const perEvent: number[] = [];
  let stroke = finishStroke("live", [], brush("gel"));
  for (let i = 1; i <= pts.length; i++) {
    stroke = { ...stroke, points: pts.slice(0, i) };
    const t = performance.now();
    const box = strokeBounds(stroke);
    content.index.queryViewport(box);
    painter.paint(live, stroke, pts.slice(i, i + 2), cam, 1, false, 1, false);
    perEvent.push(performance.now() - t);
  }
  canvas.remove();
  renderer.clear();
  return { count, pan: summary(pan), zoom: summary(zoom), settleMs, live: summary(perEvent) };
}

expose({ board });
void report(() => ({ ready: true }));

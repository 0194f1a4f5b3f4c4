// Drives the stroke painters, the raster worker and the tile renderer in a real
// browser; strokes-paint.spec.mjs calls these through window.__testApi.
import { LiveStrokePainter } from "../../../render/liveStroke";
import { paintStroke } from "../../../render/paintStroke";
import { paintArtboardSheet, paintPaperPattern } from "../../../render/paintPaper";
import { PAPER_PATTERNS, DEFAULT_PAPER, normalizeArtboard, type Paper } from "../../../core/paper";
import {
  RasterClient,
  browserRasterEnvironment,
  type RasterEnvironment,
} from "../../../render/rasterClient";
import type { RasterTile } from "../../../render/rasterProtocol";
import { prepareStrokeGeometry } from "../../../ink/strokeGeometry";
import { StrokeSegmentCache } from "../../../render/segmentCache";
import { revealBadge } from "../../../ink/shapeTool";
import { offscreenTileCanvas, paintTileStrokes } from "../../../render/tilePaint";
import {
  PAN_SETTLE_MS,
  StrokeTileRenderer,
  type CameraLike,
  type FrameStats,
} from "../../../render/tileRenderer";
import type { Stroke } from "../../../core/stroke";
import {
  boardContent,
  brush,
  finishStroke,
  scribble,
  seeded,
  syntheticBoard,
} from "../../../render/testdata/syntheticBoard";
import { PixelBudget } from "../../../render/pixelBudget";
import { soloRenderer } from "../../../render/testSupport/soloRenderer";
import { expose, report } from "./report";

const noWorkers: RasterEnvironment = { ...browserRasterEnvironment, hasWorkers: () => false };

function everyKind(): Stroke[] {
  const rand = seeded(3);
  const at = (i: number) => scribble(rand, 40 + (i % 4) * 110, 40 + Math.floor(i / 4) * 110, 60);
  const tilted = at(3).map((p) => ({ ...p, tiltX: 60, tiltY: 30 }));
  return [
    finishStroke("gel", at(0), brush("gel")),
    finishStroke("fountain", at(1), brush("fountain")),
    finishStroke("ballpoint", at(2), brush("ballpoint")),
    finishStroke("pencil", tilted, brush("pencil", { size: 4 })),
    finishStroke("hl", at(4), brush("highlighter")),
    finishStroke("dash", at(5), brush("engineering", { engineeringSubMode: "dashed" })),
    finishStroke("dot", at(6), brush("engineering", { engineeringSubMode: "dotted" })),
    finishStroke("arrow", at(7), brush("engineering", { engineeringSubMode: "arrow" })),
    finishStroke("neon", at(8), brush("neon", { color: "#22D3EE" })),
    // Long enough for the segment cache.
    finishStroke("neon-long", scribble(rand, 60, 480, 200), brush("neon", { color: "#A855F7" })),
    finishStroke("tape", [], brush("gel"), {
      shape: {
        kind: "rect",
        x1: 300,
        y1: 300,
        x2: 420,
        y2: 380,
        fillMode: "both",
        strokeColor: "#A34239",
        fillColor: "",
        strokeWidth: 2,
        opacity: 1,
        maskReveal: true,
      },
    }),
    finishStroke("snapped", at(10), brush("gel"), {
      snappedShape: {
        kind: "circle",
        points: [],
        center: { x: 200, y: 420 },
        rx: 40,
        ry: 25,
        angle: 0.3,
      },
    }),
  ];
}

const TILE: RasterTile = {
  width: 576,
  height: 576,
  scale: 1,
  translateX: 32,
  translateY: 32,
  darkPaper: false,
  zoom: 1,
  bounds: { minX: -32, minY: -32, maxX: 544, maxY: 544 },
  opacities: [],
};

async function pngOf(source: CanvasImageSource, w: number, h: number): Promise<string> {
  const canvas = new OffscreenCanvas(w, h);
  canvas.getContext("2d")!.drawImage(source, 0, 0);
  const blob = await canvas.convertToBlob({ type: "image/png" });
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

function inlineBitmap(tile: RasterTile, strokes: readonly Stroke[]): ImageBitmap {
  const { canvas, ctx } = offscreenTileCanvas(tile.width, tile.height);
  const segments = new StrokeSegmentCache();
  paintTileStrokes(
    ctx,
    tile,
    strokes,
    (s) =>
      segments.get(s, tile.zoom, tile.bounds) ??
      prepareStrokeGeometry(s, tile.zoom, { isFinal: true }),
  );
  return canvas.transferToImageBitmap();
}

async function workerVersusPage(darkPaper: boolean) {
  const strokes = everyKind();
  const tile = { ...TILE, darkPaper, opacities: strokes.map(() => 1) };
  const client = new RasterClient();
  const a = await client.requestTileRaster({ tile, strokes });
  // A fresh copy of every record makes the worker take and paint them again.
  const b = await client.requestTileRaster({ tile, strokes: strokes.map((s) => ({ ...s })) });
  if (!a || !b) throw new Error(`worker gave no bitmap: ${JSON.stringify(client.rasterStatus())}`);
  const canvas = new OffscreenCanvas(tile.width, tile.height);
  const ctx = canvas.getContext("2d")!;
  ctx.drawImage(a, 0, 0);
  const data = ctx.getImageData(0, 0, tile.width, tile.height).data;
  let painted = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) painted++;
  return {
    worker: await pngOf(a, tile.width, tile.height),
    workerAgain: await pngOf(b, tile.width, tile.height),
    page: await pngOf(inlineBitmap(tile, strokes), tile.width, tile.height),
    pageAgain: await pngOf(inlineBitmap(tile, strokes), tile.width, tile.height),
    painted,
    status: client.rasterStatus(),
  };
}

function canvasOf(w: number, h: number): CanvasRenderingContext2D {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c.getContext("2d")!;
}

const pixelsOf = (ctx: CanvasRenderingContext2D) =>
  ctx.getImageData(0, 0, ctx.canvas.width, ctx.canvas.height).data;

function samePixels(a: CanvasRenderingContext2D, b: CanvasRenderingContext2D): number {
  const pa = pixelsOf(a);
  const pb = pixelsOf(b);
  let diff = 0;
  for (let i = 0; i < pa.length; i++) if (pa[i] !== pb[i]) diff++;
  return diff;
}

const nop = () => {};
const CAM: CameraLike = { x: 0, y: 0, zoom: 1 };
/** A settled frame at a camera, nothing live. */
const at = (camera: CameraLike) => ({
  camera,
  ratio: 1,
  settledZoom: camera.zoom,
  requestRepaint: nop,
});

function inlineRenderer(strokes: Stroke[]) {
  const renderer = soloRenderer(new RasterClient(noWorkers));
  renderer.setContent(boardContent(strokes));
  return renderer;
}

function newStrokeRepaint() {
  const strokes = syntheticBoard(600);
  const renderer = inlineRenderer(strokes);
  const ctx = canvasOf(1024, 768);
  const first = renderer.paint(ctx, at(CAM));
  const extra = finishStroke("new", scribble(seeded(9), 200, 200, 40), brush("gel"));
  const next = [...strokes, extra];
  const boxes = renderer.setContent(boardContent(next));
  const second = renderer.paint(ctx, at(CAM));
  const fresh = canvasOf(1024, 768);
  inlineRenderer(next).paint(fresh, at(CAM));
  return { first, second, boxes, extraBox: extra.bbox, diff: samePixels(ctx, fresh) };
}

function bringToFront() {
  const strokes = syntheticBoard(600);
  const renderer = inlineRenderer(strokes);
  const ctx = canvasOf(1024, 768);
  renderer.paint(ctx, at(CAM));
  const moved = strokes[5]!;
  const next = [...strokes.filter((s) => s !== moved), moved];
  const boxes = renderer.setContent(boardContent(next));
  const stats = renderer.paint(ctx, at(CAM));
  return { boxes, movedBox: moved.bbox, stats };
}

function integerPan() {
  const strokes = syntheticBoard(900);
  const renderer = inlineRenderer(strokes);
  const ctx = canvasOf(1024, 768);
  renderer.paint(ctx, at(CAM));
  const moved = { x: -37, y: 23, zoom: 1 };
  const stats = renderer.paint(ctx, at(moved));
  const fresh = canvasOf(1024, 768);
  inlineRenderer(strokes).paint(fresh, at(moved));
  return { stats, diff: samePixels(ctx, fresh) };
}

function freshPaint(strokes: Stroke[], camera: CameraLike): CanvasRenderingContext2D {
  const ctx = canvasOf(1024, 768);
  inlineRenderer(strokes).paint(ctx, at(camera));
  return ctx;
}

function subPixelPan() {
  const strokes = syntheticBoard(900);
  let clock = 0;
  const renderer = soloRenderer(new RasterClient(noWorkers), () => clock);
  renderer.setContent(boardContent(strokes));
  const ctx = canvasOf(1024, 768);
  renderer.paint(ctx, at({ x: 37, y: 23, zoom: 1 }));
  const to = { x: 37.25, y: 23.5, zoom: 1 };
  let requested = 0;
  clock = 16;
  const moving = renderer.paint(ctx, { ...at(to), requestRepaint: () => requested++ });
  // Followed by whole pixels, the frame is exactly the one of the camera at (37, 24).
  const followed = samePixels(ctx, freshPaint(strokes, { x: 37, y: 24, zoom: 1 }));
  clock += PAN_SETTLE_MS;
  const resting = renderer.paint(ctx, at(to));
  return { moving, requested, followed, resting, diff: samePixels(ctx, freshPaint(strokes, to)) };
}

async function workerSubPixelPan() {
  const strokes = syntheticBoard(900);
  const client = new RasterClient();
  const renderer = soloRenderer(client);
  renderer.setContent(boardContent(strokes));
  const ctx = canvasOf(1024, 768);
  const frame = () => new Promise((r) => setTimeout(r, 10));
  // A pan at a speed that never repeats a sub-pixel phase.
  let camera: CameraLike = CAM;
  let lastMoving = renderer.paint(ctx, at(camera));
  for (let i = 1; i <= 60; i++) {
    await frame();
    camera = { x: -i * 3.37, y: -i * 1.73, zoom: 1 };
    lastMoving = renderer.paint(ctx, at(camera));
  }
  const installedWhileMoving = renderer.totalRasterizations;
  // At rest the tiles are made again for the camera's phase, drawn shifted meanwhile.
  let shiftedAtRest: FrameStats | undefined;
  let wanted = true;
  for (let i = 0; i < 300 && (wanted || renderer.rasterJobsInFlight > 0); i++) {
    wanted = false;
    const stats = renderer.paint(ctx, { ...at(camera), requestRepaint: () => (wanted = true) });
    if (stats.shiftedTiles > 0) shiftedAtRest ??= stats;
    await frame();
  }
  const resting = renderer.paint(ctx, at(camera));
  return {
    installedWhileMoving,
    lastMoving,
    shiftedAtRest,
    resting,
    status: client.rasterStatus(),
    diff: samePixels(ctx, freshPaint(strokes, camera)),
  };
}

function blankGroup() {
  const strokes = syntheticBoard(300);
  const renderer = inlineRenderer([]);
  renderer.setContent(boardContent(strokes, { layers: new Set(["top"]) }));
  const ctx = canvasOf(1024, 768);
  const first = renderer.paint(ctx, at(CAM));
  const blankAfterFirst = renderer.blankCanvas;
  const panned = renderer.paint(ctx, at({ x: -40, y: -20, zoom: 1 }));
  renderer.setContent(boardContent(strokes));
  const shown = renderer.paint(ctx, at({ x: -40, y: -20, zoom: 1 }));
  return {
    first,
    blankAfterFirst,
    panned,
    shown,
    blankAfterShown: renderer.blankCanvas,
    diff: samePixels(ctx, freshPaint(strokes, { x: -40, y: -20, zoom: 1 })),
  };
}

/** One short stroke in each tile of a 30 × 30 block: more tiles than a frame visits. */
function tileBlock(): Stroke[] {
  const rand = seeded(13);
  const strokes: Stroke[] = [];
  for (let row = 0; row < 30; row++)
    for (let col = 0; col < 30; col++) {
      const points = scribble(rand, col * 512 + 200, row * 512 + 200, 40);
      strokes.push(finishStroke(`t${col}:${row}`, points, brush("gel", { size: 20 })));
    }
  return strokes;
}

/** The block far out, tiled or zooming, against every stroke painted on its own. */
function farZoomOut(settledZoom: number) {
  const strokes = tileBlock();
  const camera = { x: 8, y: 8, zoom: 0.1 };
  const renderer = inlineRenderer(strokes);
  const ctx = canvasOf(1560, 1560);
  // Tiles made at 0.1 first, so a zoom gesture has bitmaps to scale.
  renderer.paint(ctx, at(camera));
  const stats = renderer.paint(ctx, { ...at(camera), settledZoom });
  const direct = canvasOf(1560, 1560);
  direct.setTransform(0.1, 0, 0, 0.1, 8, 8);
  for (const s of strokes)
    paintStroke(direct, s, false, false, prepareStrokeGeometry(s, 0.1, { isFinal: true }));
  const a = pixelsOf(ctx);
  const b = pixelsOf(direct);
  let stale = 0;
  let inked = 0;
  for (let k = 3; k < a.length; k += 4) {
    if (b[k]! > 0) inked++;
    if (Math.abs(a[k]! - b[k]!) > 64) stale++;
  }
  return { stats, stale, inked, tiles: renderer.stats().tiles };
}

function overBudget() {
  const renderer = inlineRenderer(syntheticBoard(300));
  const ctx = canvasOf(3000, 3000);
  const stats = renderer.paint(ctx, at({ x: 0, y: 0, zoom: 5 }));
  return { stats, tiles: renderer.stats() };
}

/** Two renderers on one budget that holds less than both views' tiles. */
function sharedBudget() {
  const budget = new PixelBudget(2_000_000);
  const raster = new RasterClient(noWorkers);
  const content = boardContent(syntheticBoard(600));
  const [first, second] = [0, 1].map(() => {
    const r = new StrokeTileRenderer({ raster, budget });
    r.setContent(content);
    return r;
  }) as [StrokeTileRenderer, StrokeTileRenderer];
  const repaints = [0, 0];
  first.paint(canvasOf(1024, 768), { ...at(CAM), requestRepaint: () => repaints[0]!++ });
  const alone = first.stats();
  second.paint(canvasOf(1024, 768), { ...at(CAM), requestRepaint: () => repaints[1]!++ });
  const both = { first: first.stats(), second: second.stats(), total: budget.tileCacheTotals() };
  first.clear();
  const afterClear = budget.tileCacheTotals();
  budget.clearAllTileCaches();
  return { alone, both, afterClear, repaints, cleared: second.stats() };
}

function darkPaper() {
  const strokes = syntheticBoard(600);
  const renderer = inlineRenderer(strokes);
  const ctx = canvasOf(1024, 768);
  renderer.paint(ctx, at(CAM));
  const before = renderer.stats();
  renderer.setContent(boardContent(strokes, { darkPaper: true }));
  const released = renderer.stats();
  const stats = renderer.paint(ctx, at(CAM));
  return { before, released, stats, area: 1024 * 768 };
}

function zoomGesture() {
  const strokes = syntheticBoard(600);
  const renderer = inlineRenderer(strokes);
  const ctx = canvasOf(1024, 768);
  const settledFrame = renderer.paint(ctx, at(CAM));
  const wheel = renderer.paint(ctx, { ...at({ x: -20, y: -10, zoom: 1.2 }), settledZoom: 1 });
  const settled = renderer.paint(ctx, at({ x: -20, y: -10, zoom: 1.2 }));
  return { settledFrame, wheel, settled };
}

async function nextFrames(
  renderer: StrokeTileRenderer,
  ctx: CanvasRenderingContext2D,
  done: () => boolean,
) {
  let frames = 0;
  let wanted = true;
  const request = () => {
    wanted = true;
  };
  while (frames < 200) {
    if (wanted) {
      wanted = false;
      renderer.paint(ctx, { ...at(CAM), requestRepaint: request });
    } else if (done()) {
      break;
    }
    frames++;
    await new Promise((r) => setTimeout(r, 10));
  }
  return frames;
}

async function crowdedTile() {
  const rand = seeded(11);
  const strokes: Stroke[] = [];
  for (let i = 0; i < 5000; i++) {
    strokes.push(
      finishStroke(
        `c${i}`,
        scribble(rand, 20 + rand() * 470, 20 + rand() * 470, 3),
        brush("gel", { size: 1 }),
      ),
    );
  }
  // The client alone: a request naming more strokes than its map holds still returns a bitmap.
  const client = new RasterClient();
  const direct = await client.requestTileRaster({
    tile: { ...TILE, opacities: strokes.map(() => 1) },
    strokes,
  });
  const renderer = soloRenderer(client);
  renderer.setContent(boardContent(strokes));
  const ctx = canvasOf(512, 512);
  const frames = await nextFrames(renderer, ctx, () => renderer.hasTileBitmap(0, 0));
  return {
    direct: direct !== undefined,
    bitmap: renderer.hasTileBitmap(0, 0),
    frames,
    status: client.rasterStatus(),
  };
}

async function workerRenderer() {
  const strokes = syntheticBoard(900);
  const client = new RasterClient();
  const renderer = soloRenderer(client);
  renderer.setContent(boardContent(strokes));
  const ctx = canvasOf(1024, 768);
  const first = renderer.paint(ctx, at(CAM));
  await nextFrames(
    renderer,
    ctx,
    () => renderer.totalRasterizations > 0 && renderer.rasterJobsInFlight === 0,
  );
  const fresh = canvasOf(1024, 768);
  inlineRenderer(strokes).paint(fresh, at(CAM));
  // Areas first painted directly differ from tile copies only by clipped-fill coverage.
  const pa = pixelsOf(ctx);
  const pb = pixelsOf(fresh);
  let stale = 0;
  for (let k = 3; k < pa.length; k += 4) if (Math.abs(pa[k]! - pb[k]!) > 64) stale++;
  renderer.invalidateSurface();
  renderer.paint(ctx, at(CAM));
  return {
    stale,
    first,
    status: client.rasterStatus(),
    diff: samePixels(ctx, fresh),
    rasterised: renderer.totalRasterizations,
  };
}

function liveWriting() {
  const w = 800;
  const h = 600;
  const live = document.createElement("canvas");
  live.width = w;
  live.height = h;
  const painter = new LiveStrokePainter();
  const points = scribble(seeded(5), 100, 300, 160);
  const b = brush("gel");
  const perEvent: number[] = [];
  let stroke = finishStroke("live", [], b);
  for (let i = 1; i <= points.length; i++) {
    stroke = { ...stroke, points: points.slice(0, i) };
    const before = painter.repaintedPixels;
    const predicted =
      i < points.length ? points.slice(i, i + 3).map((p) => ({ ...p, x: p.x + 1 })) : [];
    painter.paint(live, stroke, predicted, CAM, 1, false, 1, false);
    perEvent.push(painter.repaintedPixels - before);
  }
  const fresh = canvasOf(w, h);
  paintStroke(fresh, stroke, false, false, prepareStrokeGeometry(stroke, 1, { isFinal: false }));
  // Skia's coverage of a clipped fill can differ slightly from an unclipped one; stale
  // pixels from a missed change box differ by far more.
  const a = pixelsOf(live.getContext("2d")!);
  const b2 = pixelsOf(fresh);
  let stale = 0;
  let inked = 0;
  for (let k = 3; k < a.length; k += 4) {
    if (b2[k]! > 0) inked++;
    if (Math.abs(a[k]! - b2[k]!) > 128) stale++;
  }
  return { perEvent, stale, inked, area: w * h };
}

function noOffscreen() {
  const client = new RasterClient();
  const renderer = soloRenderer(client);
  renderer.setContent(boardContent(syntheticBoard(300)));
  const stats = renderer.paint(canvasOf(800, 600), at(CAM));
  const workersMade = (window as unknown as { __workersMade?: number }).__workersMade;
  return { status: client.rasterStatus(), posted: client.posted, stats, workersMade };
}

function paperPatterns() {
  const row = (ctx: CanvasRenderingContext2D, y: number) =>
    Array.from(ctx.getImageData(0, y, ctx.canvas.width, 1).data.filter((_, i) => i % 4 === 1));
  const eng = canvasOf(400, 40);
  const paper: Paper = { ...DEFAULT_PAPER, pattern: "engineering", spacing: 28, opacity: 1 };
  paintPaperPattern(eng, paper, { x: 0, y: 0, zoom: 0.2 }, 1);
  const patterns: Record<string, string> = {};
  for (const pattern of PAPER_PATTERNS) {
    const c = canvasOf(300, 200);
    paintPaperPattern(c, { ...paper, pattern }, { x: -37.5, y: -1234.25, zoom: 0.8 }, 1.5);
    patterns[pattern] = c.canvas.toDataURL();
  }
  const sheet = canvasOf(400, 300);
  paintArtboardSheet(
    sheet,
    normalizeArtboard("a4-portrait"),
    { x: 50, y: 40, zoom: 0.2 },
    paper,
    1,
  );
  const px = (x: number, y: number) => Array.from(sheet.getImageData(x, y, 1, 1).data);
  return { engineeringRow: row(eng, 5), patterns, desk: px(2, 2), sheet: px(60, 120) };
}

function liveUnderHighlighter() {
  const board = syntheticBoard(300);
  const rand = seeded(21);
  const gelTop = finishStroke("gel-top", scribble(rand, 150, 180, 80), brush("gel"), {
    layerId: "top",
  });
  const hl = finishStroke("hl-top", scribble(rand, 120, 200, 120), brush("highlighter"), {
    layerId: "top",
  });
  const live = finishStroke(
    "live",
    scribble(rand, 160, 190, 90),
    brush("gel", { color: "#C0392B" }),
  );
  const renderer = inlineRenderer([...board, gelTop, hl]);
  const ctx = canvasOf(1024, 768);
  renderer.paint(ctx, at(CAM));
  const stats = renderer.paint(ctx, { ...at(CAM), live: [live], drawing: live });
  const fresh = canvasOf(1024, 768);
  inlineRenderer([...board, live, gelTop, hl]).paint(fresh, at(CAM));
  const a = pixelsOf(ctx);
  const b = pixelsOf(fresh);
  let stale = 0;
  for (let k = 3; k < a.length; k += 4) if (Math.abs(a[k]! - b[k]!) > 64) stale++;
  // The pen lifts: the splits go and the tiles show again as they were.
  const after = renderer.paint(ctx, { ...at(CAM), live: [] });
  return { stats, stale, after, bytesAfter: renderer.stats().bytes };
}

function overlayEvents() {
  const renderer = inlineRenderer(syntheticBoard(600));
  const ctx = canvasOf(1024, 768);
  renderer.paint(ctx, at(CAM));
  const pts = scribble(seeded(4), 300, 300, 60);
  let stroke = finishStroke("ov", [], brush("gel"), { layerId: "top" });
  const events = [];
  for (let i = 2; i <= pts.length; i++) {
    stroke = { ...stroke, points: pts.slice(0, i) };
    events.push(renderer.paintOverlay(ctx, [stroke], stroke)!);
  }
  renderer.invalidateSurface();
  return { events, afterInvalidate: renderer.paintOverlay(ctx, [stroke], stroke) ?? null };
}

function maskBadge() {
  const shape = {
    kind: "rect" as const,
    x1: 20,
    y1: 20,
    x2: 220,
    y2: 140,
    fillMode: "both" as const,
    strokeColor: "#A34239",
    fillColor: "",
    strokeWidth: 2,
    opacity: 1,
    maskReveal: true,
  };
  const badge = revealBadge(shape)!;
  const at = (revealed: boolean) => {
    const ctx = canvasOf(260, 180);
    paintStroke(ctx, finishStroke("tape", [], brush("gel"), { shape: { ...shape, revealed } }));
    const px = (x: number, y: number) =>
      Array.from(ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data);
    const c = badge.center;
    return { centre: px(c.x, c.y), disc: px(c.x, c.y + 0.85 * badge.radius), inside: px(60, 100) };
  };
  return { covered: at(false), revealed: at(true) };
}

expose({
  maskBadge,
  overlayEvents,
  liveUnderHighlighter,
  paperPatterns,
  workerVersusPage,
  newStrokeRepaint,
  bringToFront,
  integerPan,
  subPixelPan,
  blankGroup,
  workerSubPixelPan,
  overBudget,
  farZoomOut,
  darkPaper,
  sharedBudget,
  zoomGesture,
  crowdedTile,
  workerRenderer,
  liveWriting,
  noOffscreen,
});
void report(() => ({ ready: true }));

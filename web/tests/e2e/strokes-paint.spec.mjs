import { assert, pageResult, test } from "./harness.mjs";

async function api(newPage, testPageUrl, init) {
  const page = await newPage();
  if (init) await page.addInitScript(init);
  await page.goto(testPageUrl("strokes-paint.html"));
  await pageResult(page);
  return (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
}

test("a tile painted in the worker and on the page thread is the same PNG", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  for (const dark of [false, true]) {
    const r = await call("workerVersusPage", dark);
    assert.equal(r.status.thread, "worker", `dark paper: ${dark}`);
    assert.ok(r.painted > 10_000, `tile has ink (${r.painted} px)`);
    assert.equal(r.worker, r.page, "worker and page pixels differ");
    // Pencil grain and every other pass repeat exactly on a repaint, in both threads.
    assert.equal(r.workerAgain, r.worker);
    assert.equal(r.pageAgain, r.page);
  }
});

test("one new stroke repaints only its tile and matches a fresh paint", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("newStrokeRepaint");
  assert.ok(r.first.tileRasterizations >= 4, "first frame rasterises the visible tiles");
  assert.deepEqual(r.boxes, [r.extraBox]);
  assert.equal(r.second.tileRasterizations, 1);
  assert.ok(r.second.repaintedPixels < 1024 * 768 * 0.1, `repainted ${r.second.repaintedPixels}`);
  assert.equal(r.diff, 0, "incremental frame differs from a fresh paint");
});

test("bring to front repaints exactly the moved stroke's box", async ({ newPage, testPageUrl }) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("bringToFront");
  assert.deepEqual(r.boxes, [r.movedBox]);
  assert.equal(r.stats.regions, 1);
  assert.ok(r.stats.tileRasterizations >= 1 && r.stats.tileRasterizations <= 4);
});

test("an integer pan copies the frame and paints at most four bands", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("integerPan");
  assert.equal(r.stats.scrolled, true);
  assert.ok(r.stats.regions >= 1 && r.stats.regions <= 4, `regions ${r.stats.regions}`);
  assert.ok(r.stats.repaintedPixels < 1024 * 768 * 0.15);
  assert.equal(r.diff, 0, "scrolled frame differs from a fresh paint");
});

test("a sub-pixel pan scrolls by whole pixels, then paints the exact position at rest", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("subPixelPan");
  assert.equal(r.moving.scrolled, true);
  assert.equal(r.moving.strokeDrawCalls, 0, "a moving frame painted strokes");
  assert.equal(r.moving.tileRasterizations, 0);
  assert.ok(r.requested >= 1, "no repaint asked for the resting frame");
  assert.equal(r.followed, 0, "moving frame differs from the whole-pixel camera's");
  assert.equal(r.resting.shiftedTiles, 0);
  assert.ok(r.resting.tileRasterizations >= 4);
  assert.equal(r.diff, 0, "resting frame differs from a fresh paint");
});

test("worker tiles stay exact through a pan and are drawn shifted until remade at rest", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("workerSubPixelPan");
  assert.equal(r.status.thread, "worker");
  assert.ok(r.installedWhileMoving >= 4, `installed ${r.installedWhileMoving}`);
  assert.equal(r.lastMoving.scrolled, true);
  assert.ok(r.shiftedAtRest, "no frame drew the old tiles shifted");
  assert.equal(r.shiftedAtRest.strokeDrawCalls, 0, "strokes painted while the worker remade tiles");
  assert.equal(r.resting.shiftedTiles, 0);
  assert.equal(r.diff, 0, "resting frame differs from a fresh paint");
});

test("a canvas with nothing to show is cleared once and then left alone", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("blankGroup");
  assert.equal(r.first.regions, 1);
  assert.equal(r.blankAfterFirst, true);
  assert.equal(r.panned.regions, 0, "a blank canvas was painted again");
  assert.ok(r.shown.strokeDrawCalls + r.shown.tileRasterizations > 0);
  assert.equal(r.blankAfterShown, false);
  assert.equal(r.diff, 0, "strokes shown after blank frames differ from a fresh paint");
});

test("a view needing more than 32 M tile pixels paints strokes directly", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("overBudget");
  assert.equal(r.stats.tilesUsed, false);
  assert.equal(r.stats.tileRasterizations, 0);
  assert.ok(r.stats.strokeDrawCalls > 0);
  assert.equal(r.tiles.bytes, 0);
});

test("renderers on one pixel budget: the first to paint lets tiles go, and leaves when cleared", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("sharedBudget");
  const tile = 576 * 576;
  assert.deepEqual(r.alone, { tiles: 4, bytes: 4 * tile * 4 });
  assert.deepEqual(r.both.second, r.alone, "the later renderer kept its tiles");
  assert.deepEqual(r.both.first, { tiles: 2, bytes: 2 * tile * 4 });
  assert.deepEqual(r.both.total, { entries: 6, bytes: 6 * tile * 4 });
  assert.deepEqual(r.afterClear, { entries: 4, bytes: 4 * tile * 4 });
  assert.deepEqual(r.cleared, { tiles: 0, bytes: 0 });
  assert.deepEqual(r.repaints, [0, 1], "only the renderer still on the budget repaints");
});

test("far out, more tiles than a frame visits: the rest is painted stroke by stroke", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  // Settled, then during a zoom gesture over the tiles just made.
  for (const settledZoom of [0.1, 0.11]) {
    const r = await call("farZoomOut", settledZoom);
    assert.ok(r.inked > 900 * 20, `reference has ink (${r.inked} px)`);
    assert.equal(r.stale, 0, `strokes missing or misplaced, settled at ${settledZoom}`);
    assert.ok(r.tiles >= 512, `tiles cached (${r.tiles})`);
  }
});

test("switching to dark paper releases every tile and repaints the view", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("darkPaper");
  assert.ok(r.before.bytes > 0);
  assert.deepEqual(r.released, { tiles: 0, bytes: 0 });
  assert.equal(r.stats.repaintedPixels, r.area);
  assert.ok(r.stats.tileRasterizations > 0);
});

test("a zoom gesture scales the cached tiles and re-rasterises once settled", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("zoomGesture");
  assert.ok(r.settledFrame.tileRasterizations > 0);
  assert.ok(r.wheel.scaledTiles > 0);
  assert.equal(r.wheel.tileRasterizations, 0);
  assert.equal(
    r.wheel.strokeDrawCalls,
    0,
    "no stroke painted directly while zooming over cached tiles",
  );
  assert.ok(r.settled.tileRasterizations > 0);
});

test("a tile naming more than 4096 strokes still ends with a bitmap", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("crowdedTile");
  assert.equal(r.direct, true, "worker request over the map size came back empty");
  assert.equal(r.bitmap, true);
  assert.ok(r.frames < 20, `took ${r.frames} frames`);
  assert.equal(r.status.degraded, false);
});

test("tiles from the worker land in the view with the page thread's pixels", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("workerRenderer");
  assert.ok(r.first.workerJobs > 0 && r.first.workerJobs <= 4);
  assert.equal(r.status.thread, "worker");
  assert.ok(r.rasterised >= 4);
  assert.equal(r.stale, 0, "incremental frames left stale pixels");
  // A full repaint from the worker's tiles is the page thread's view exactly.
  assert.equal(r.diff, 0);
});

test("live writing repaints only around the pen and ends as a full paint would", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("liveWriting");
  const sorted = [...r.perEvent].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  assert.ok(median < r.area * 0.05, `median repaint ${median} px`);
  assert.ok(r.inked > 1000);
  assert.equal(r.stale, 0);
});

test("without OffscreenCanvas the status is main and no worker is made", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl, () => {
    delete globalThis.OffscreenCanvas;
    const Real = globalThis.Worker;
    window.__workersMade = 0;
    globalThis.Worker = class extends Real {
      constructor(...args) {
        window.__workersMade += 1;
        super(...args);
      }
    };
  });
  const r = await call("noOffscreen");
  assert.equal(r.status.thread, "main");
  assert.deepEqual(r.status.reasons, ["offscreen-canvas-unavailable"]);
  assert.equal(r.posted, 0);
  assert.ok(r.stats.tileRasterizations > 0, "tiles painted on the page thread");
  assert.equal(r.workersMade, 0);
});

test("paper lines double their spacing when too dense and keep majors on every fifth", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("paperPatterns");
  const bg = r.engineeringRow[399];
  const lines = r.engineeringRow.flatMap((v, x) => (v !== bg ? [x] : []));
  // Spacing 28 at zoom 0.2 is 5.6 px: density 2, a line every 11.2 px.
  const expected = Array.from({ length: 36 }, (_, k) => Math.round(k * 11.2));
  assert.deepEqual(lines, expected);
  const major = expected.filter((_, k) => (2 * k) % 5 === 0).map((x) => r.engineeringRow[x]);
  const minor = expected.filter((_, k) => (2 * k) % 5 !== 0).map((x) => r.engineeringRow[x]);
  assert.ok(Math.max(...major) < Math.min(...minor), "major lines are the darker ones");
  const images = Object.values(r.patterns);
  assert.equal(new Set(images).size, 8, "every pattern paints differently");
  assert.notDeepEqual(r.desk, r.sheet);
  assert.deepEqual(r.desk.slice(0, 3), [0xe8, 0xe9, 0xed]);
});

test("a live stroke under a highlighter splits its tiles and replays the highlighter on top", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("liveUnderHighlighter");
  assert.ok(r.stats.splitTiles >= 1, `split tiles ${r.stats.splitTiles}`);
  // The live stroke plus the highlighter replayed per split tile, nothing else painted directly.
  assert.ok(
    r.stats.strokeDrawCalls <= 1 + r.stats.splitTiles,
    `draw calls ${r.stats.strokeDrawCalls}`,
  );
  assert.equal(r.stale, 0, "split frame differs from the stroke painted in its place");
  assert.equal(r.after.splitTiles, 0);
});

test("the quick overlay repaint touches only what the live stroke changed", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const r = await call("overlayEvents");
  assert.equal(r.events.length, 59);
  for (const e of r.events) {
    assert.equal(e.tileRasterizations, 0);
    assert.ok(e.repaintedPixels < 1024 * 768 * 0.05, `repainted ${e.repaintedPixels}`);
  }
  assert.equal(r.afterInvalidate, null);
});

test("mask tape covers in its colour with an eye badge, and shows a faint tint once revealed", async ({
  newPage,
  testPageUrl,
}) => {
  const call = await api(newPage, testPageUrl);
  const { covered, revealed } = await call("maskBadge");
  // Covered: the tape is the stroke colour #A34239 at full opacity.
  assert.deepEqual(
    covered.inside
      .slice(0, 3)
      .map((v) => Math.abs(v - [0xa3, 0x42, 0x39][covered.inside.indexOf(v)]) <= 40),
    [true, true, true],
  );
  assert.equal(covered.inside[3], 255);
  // Revealed: a 0.14 tint only.
  assert.ok(revealed.inside[3] > 25 && revealed.inside[3] < 45, `tint alpha ${revealed.inside[3]}`);
  // The badge disc is the dark badge colour; the pupil is pale while covered.
  assert.ok(covered.disc[0] < 110 && covered.disc[3] === 255, `disc ${covered.disc}`);
  assert.ok(covered.centre[0] > covered.disc[0] + 40, `pupil ${covered.centre}`);
  assert.ok(revealed.disc[3] > 140 && revealed.disc[3] < 255, `revealed disc ${revealed.disc}`);
});

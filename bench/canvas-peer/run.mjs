// The same synthetic 10k-stroke board panned in InfiniteCanvas and in two
// peers (Excalidraw's freedraw elements, tldraw's draw shapes) in one headless
// Chromium run, by the same middle-button drag script; prints frame-time
// quantiles and peer ÷ ours for each. Then 200-sample pen strokes on the same
// board in ours and in tldraw: from the last move's event to the first frame
// whose check finds that point covered by the side's own output (ink on our
// live canvases, the new shape's SVG path in tldraw), both checked alike and
// timed when the check runs, after that frame's callbacks.
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const pageDir = path.join(import.meta.dirname, "page");
// Built on its own, so the peer never reaches build/web.
const outDir = path.join(repoRoot, "build/bench/canvas-peer");
await buildBenchPage({
  root: pageDir,
  outDir,
  input: {
    ours: path.join(pageDir, "ours.html"),
    peer: path.join(pageDir, "peer.html"),
    tldraw: path.join(pageDir, "tldraw.html"),
  },
});

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const VIEW = { width: 1280, height: 800 };

async function pan(browser, baseUrl, side) {
  const page = await browser.newPage();
  await page.setViewportSize(VIEW);
  await page.goto(`${baseUrl}/${side}.html`);
  await page.waitForFunction(() => window.__bench?.ready === true, null, { timeout: 120_000 });
  const shown = await page.evaluate(() => window.__bench.shown());
  if (shown.painted < shown.inView)
    console.warn(`${side}: ${shown.inView - shown.painted} strokes of the first view not painted`);
  const cdp = await page.context().newCDPSession(page);
  const mouse = (type, x, y) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      button: "middle",
      buttons: type === "mouseReleased" ? 0 : 4,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

  // Sweeps across the board and back: each move lands one frame after the last,
  // as a hand dragging at 60 Hz would give.
  async function sweeps(count) {
    for (let s = 0; s < count; s++) {
      const dir = s % 2 === 0 ? -1 : 1;
      const x0 = dir < 0 ? 1100 : 180;
      const y0 = dir < 0 ? 650 : 150;
      await mouse("mousePressed", x0, y0);
      for (let i = 1; i <= 90; i++) {
        await mouse("mouseMoved", x0 + dir * i * 10, y0 + dir * i * 5.5);
        await frame();
      }
      await mouse("mouseReleased", x0 + dir * 900, y0 + dir * 495);
    }
  }

  // Warm-up, not measured; the first sweep must move the view, since a drag the
  // page ignored would time idle frames.
  const before = await page.screenshot();
  await sweeps(1);
  if (before.equals(await page.screenshot())) throw new Error(`${side}: the drag did not pan`);
  await sweeps(1);
  await page.evaluate(() => window.__bench.start());
  await sweeps(8);
  const deltas = (await page.evaluate(() => window.__bench.stop())).sort((a, b) => a - b);
  await page.close();
  return {
    side,
    shown,
    n: deltas.length,
    total: deltas.reduce((a, b) => a + b, 0),
    p50: quantile(deltas, 0.5),
    p95: quantile(deltas, 0.95),
    p99: quantile(deltas, 0.99),
  };
}

const STROKES = 5;
const SAMPLES = 200;

/** Median over a few 200-sample pen strokes: from the last move to the frame that shows it drawn. */
async function strokeLatency(browser, baseUrl, side) {
  const page = await browser.newPage();
  await page.setViewportSize(VIEW);
  await page.goto(`${baseUrl}/${side}.html?draw`);
  await page.waitForFunction(() => window.__bench?.ready === true, null, { timeout: 120_000 });
  const cdp = await page.context().newCDPSession(page);
  const pen = (type, x, y) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button: type === "mouseMoved" ? "none" : "left",
      buttons: type === "mouseReleased" ? 0 : 1,
      force: type === "mouseReleased" ? 0 : 0.5,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  const times = [];
  for (let k = 0; k < STROKES + 1; k++) {
    const y0 = 120 + k * 110;
    const at = (i) => [150 + i * 4.5, y0 + 30 * Math.sin(i / 9)];
    await pen("mousePressed", ...at(0));
    for (let i = 1; i < SAMPLES; i++) {
      await pen("mouseMoved", ...at(i));
      await frame();
    }
    const ms = await page.evaluate(() => window.__bench.lastMoveDrawn());
    await pen("mouseReleased", ...at(SAMPLES - 1));
    await frame();
    if (k > 0) times.push(ms); // the first stroke warms up
  }
  await page.close();
  if (times.some((t) => !Number.isFinite(t.check)))
    throw new Error(`${side}: a stroke never showed drawn`);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  return { frame: median(times.map((t) => t.frame)), check: median(times.map((t) => t.check)) };
}

const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  const ours = await pan(browser, server.baseUrl, "ours");
  const peer = await pan(browser, server.baseUrl, "peer");
  const tldraw = await pan(browser, server.baseUrl, "tldraw");
  const fmt = (v) => v.toFixed(2).padStart(7);
  console.log(
    "10k-stroke board, middle-drag pan | strokes | painted | frames | total ms | mean ms| p50 ms | p95 ms | p99 ms",
  );
  const names = { ours: "InfiniteCanvas", peer: "Excalidraw", tldraw: "tldraw" };
  for (const r of [ours, peer, tldraw]) {
    console.log(
      `${names[r.side].padEnd(33)} | ` +
        `${String(r.shown.strokes).padStart(7)} | ` +
        `${`${r.shown.painted}/${r.shown.inView}`.padStart(7)} | ${String(r.n).padStart(6)} | ` +
        `${r.total.toFixed(0).padStart(8)} | ${fmt(r.total / r.n)}| ` +
        `${fmt(r.p50)}| ${fmt(r.p95)}| ${fmt(r.p99)}`,
    );
  }
  const mean = (r) => r.total / r.n;
  for (const other of [peer, tldraw]) {
    const ratio = (q) => (ours[q] > 0 ? (other[q] / ours[q]).toFixed(2) : "n/a");
    console.log(
      `frame time ${names[other.side]} ÷ ours: mean ${(mean(other) / mean(ours)).toFixed(2)}, ` +
        `p50 ${ratio("p50")}, p95 ${ratio("p95")}, p99 ${ratio("p99")}, total ${ratio("total")} ` +
        "(> 1: ours is faster)",
    );
  }
  const [oursInk, tldrawInk] = [
    await strokeLatency(browser, server.baseUrl, "ours"),
    await strokeLatency(browser, server.baseUrl, "tldraw"),
  ];
  // The frame's timestamp is when it began, however long its callbacks then ran:
  // printed for comparison with earlier runs; the check's clock is the one that counts.
  for (const [clock, label] of [
    ["check", "to the check after the frame's callbacks"],
    ["frame", "to the frame's timestamp (not counted)"],
  ]) {
    console.log(
      `200-sample pen stroke, last move to drawn ${label} (median of ${STROKES}): ` +
        `ours ${oursInk[clock].toFixed(1)} ms, tldraw ${tldrawInk[clock].toFixed(1)} ms, ` +
        `tldraw ÷ ours ${(tldrawInk[clock] / oursInk[clock]).toFixed(2)}`,
    );
  }
  console.log("aim: ahead of both peers on every row (every ratio ≥ 1)");
} finally {
  await browser.close();
  await server.close?.();
}

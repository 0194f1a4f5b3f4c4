// Live ink in one pane of a grid-2x2 workspace of four 10k-stroke boards,
// against the canvas-draw test page with the same board alone, in one
// Chromium run: pen-move-to-painted-frame quantiles as a ratio, and the
// paints the three other panes made per stroke (the aim: none).
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { buildTestPages } from "../../web/tests/e2e/support/build-pages.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { cdpPen } from "../../web/tests/e2e/support/cdpPen.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const pageDir = path.join(import.meta.dirname, "page");
const outDir = path.join(repoRoot, "build/bench/workspace-panes");
await buildBenchPage({ root: pageDir, outDir, input: { panes: path.join(pageDir, "panes.html") } });
await buildTestPages(repoRoot);
const server = await startStaticServer({
  "/test/": path.join(repoRoot, "build/web-test"),
  "/": outDir,
});
const browser = await launchChromium();
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const STROKES = 6;

/** Six strokes of 40 moves, one move per frame, inside the box. */
async function write(page, pen, box) {
  for (let line = 0; line < STROKES; line++) {
    const y = box.y + 40 + line * ((box.height - 80) / STROKES);
    await pen("mousePressed", box.x + 30, y);
    for (let i = 1; i <= 40; i++) {
      await pen("mouseMoved", box.x + 30 + i * ((box.width - 60) / 40), y + Math.sin(i / 4) * 8);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    await pen("mouseReleased", box.x + box.width - 30, y);
  }
}

const stats = (samples) => {
  const s = [...samples].sort((a, b) => a - b);
  return { n: s.length, p50: quantile(s, 0.5), p95: quantile(s, 0.95), p99: quantile(s, 0.99) };
};

try {
  // The reference: the landed canvas page, the same 10k board alone.
  const ref = await browser.newPage();
  await ref.setViewportSize({ width: 1280, height: 800 });
  await ref.goto(`${server.baseUrl}/test/canvas-draw.html`);
  await ref.waitForFunction(() => "__testResult" in window);
  const refApi = (name, ...args) =>
    ref.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  await refApi("loadBoard", 10_000);
  const refPen = await cdpPen(ref, 0.5);
  const refBox = { x: 0, y: 0, width: 600, height: 400 };
  await write(ref, refPen, refBox); // warm-up
  await refApi("recordLatency");
  await write(ref, refPen, refBox);
  const reference = stats(await refApi("latency"));

  const page = await browser.newPage();
  page.on("pageerror", (error) => console.error(`bench page: ${error.message}`));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${server.baseUrl}/panes.html`);
  await page.waitForFunction(() => window.__panesBench?.ready === true, null, { timeout: 120_000 });
  const pane = await page.evaluate(() => window.__panesBench.writePane);
  const canvas = page.locator(`[data-pane-id="${pane}"] .vel-canvas`);
  await canvas.waitFor();
  await page.waitForTimeout(500);
  const box = await canvas.boundingBox();
  const pen = await cdpPen(page, 0.5);
  await write(page, pen, box); // warm-up
  await page.evaluate(() => window.__panesBench.start());
  await write(page, pen, box);
  const run = await page.evaluate(() => window.__panesBench.stop());
  const ours = stats(run.latencies);
  const others = Object.entries(run.paints)
    .filter(([id]) => !id.startsWith(`${pane}|`) && !id.startsWith("|"))
    .reduce((n, [, count]) => n + count, 0);

  const fmt = (v) => v.toFixed(2).padStart(6);
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");
  console.log("page                     | moves | p50 ms | p95 ms | p99 ms");
  for (const [label, r] of [
    ["canvas alone (reference)", reference],
    ["grid-2x2, one pane", ours],
  ]) {
    console.log(
      `${label.padEnd(24)} | ${String(r.n).padStart(5)} | ${fmt(r.p50)} | ${fmt(r.p95)} | ${fmt(r.p99)}`,
    );
  }
  console.log(
    `ratio to the reference: p50 ${ratio(ours.p50, reference.p50)}, p95 ${ratio(ours.p95, reference.p95)}, ` +
      `p99 ${ratio(ours.p99, reference.p99)} (aim 1.05)`,
  );
  console.log(`paint calls by pane and canvas: ${JSON.stringify(run.paints)}`);
  console.log(`paints of the other panes per stroke: ${(others / STROKES).toFixed(1)} (aim 0)`);
} finally {
  await browser.close();
  await server.close();
}

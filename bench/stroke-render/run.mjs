// Tile renderer and live ink on synthetic handwriting boards of 1k, 10k and 100k
// strokes in headless Chromium. Every figure is printed as a ratio against the
// 1k board measured in the same run, next to the raw milliseconds.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { buildTestPages } from "../../web/tests/e2e/support/build-pages.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
await buildTestPages(repoRoot);
const server = await startStaticServer({ "/test/": path.join(repoRoot, "build/web-test") });
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${server.baseUrl}/test/stroke-bench.html`);
  await page.waitForFunction(() => "__testResult" in window);
  // One unmeasured pass first, so the reference board does not pay for JIT warm-up.
  await page.evaluate(() => window.__testApi.board(1_000));
  const results = [];
  for (const count of [1_000, 10_000, 100_000]) {
    results.push(await page.evaluate((n) => window.__testApi.board(n), count));
  }
  const [ref] = results;
  const fmt = (v) => v.toFixed(2).padStart(7);
  const ratio = (v, r) => (r > 0 ? (v / r).toFixed(2) : "n/a").padStart(6);
  console.log(
    "board    | pan p95 ms (×1k) | zoom p95 ms (×1k) | settle ms (×1k) | live p99 ms (×1k)",
  );
  for (const r of results) {
    console.log(
      `${String(r.count).padStart(7)}  | ${fmt(r.pan.p95)} (${ratio(r.pan.p95, ref.pan.p95)}) | ` +
        `${fmt(r.zoom.p95)} (${ratio(r.zoom.p95, ref.zoom.p95)}) | ` +
        `${fmt(r.settleMs)} (${ratio(r.settleMs, ref.settleMs)}) | ` +
        `${fmt(r.live.p99)} (${ratio(r.live.p99, ref.live.p99)})`,
    );
  }
  const last = results[results.length - 1];
  console.log(
    `live ink p99 at 100k ÷ at 1k: ${(last.live.p99 / ref.live.p99).toFixed(2)} (goal < 1.5)`,
  );
  console.log(
    `pan p95 at 100k: ${last.pan.p95.toFixed(2)} ms, zoom p95: ${last.zoom.p95.toFixed(2)} ms (60 fps budget 16.7 ms)`,
  );
} finally {
  await browser.close();
  await server.close();
}

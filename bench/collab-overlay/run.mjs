// Overlay work per frame while a remote stroke grows to 5,000 points beside
// 50 remote cursors, fed through the collaboration store into the canvas
// overlay, against one polyline redrawn whole each frame, in one headless
// Chromium run. Aim: the overlay's frame at 5,000 points within 1.2 × its
// frame at 500 points.
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const pageDir = path.join(import.meta.dirname, "page");
const outDir = path.join(repoRoot, "build/bench/collab-overlay");
await buildBenchPage({ root: pageDir, outDir });
const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => "__bench" in window);
  const { ours, whole } = await page.evaluate(() => window.__bench.run());
  const fmt = (ms) => `${(ms * 1000).toFixed(0)} µs`;
  console.log(
    `overlay frame at   500 points: ${fmt(ours[500])}; whole polyline: ${fmt(whole[500])}`,
  );
  console.log(
    `overlay frame at 5,000 points: ${fmt(ours[5000])}; whole polyline: ${fmt(whole[5000])}`,
  );
  const growth = ours[5000] / ours[500];
  console.log(`overlay 5,000 ÷ 500: ${growth.toFixed(2)}× (aim ≤ 1.2×)`);
  console.log(`whole polyline 5,000 ÷ 500: ${(whole[5000] / whole[500]).toFixed(2)}×`);
  console.log(`overlay ÷ whole polyline at 5,000: ${(ours[5000] / whole[5000]).toFixed(2)}×`);
} finally {
  await browser.close();
  await server.close();
}

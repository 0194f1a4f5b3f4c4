// Selecting and erasing on boards of 10k and 100k synthetic strokes in one
// headless Chromium run: per move of a lasso, its release, per move of
// dragging the selection, and an erase scrub (press, per move), each on the
// same strokes of both boards. Printed as 100k ÷ 10k beside the raw R-tree
// search of the same boxes; the aim is below 1.5 (cost follows the strokes hit).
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
  await page.setViewportSize({ width: 800, height: 500 });
  await page.goto(`${server.baseUrl}/test/canvas-draw.html`);
  await page.waitForFunction(() => "__testResult" in window);
  const run = (count) => page.evaluate((n) => window.__testApi.selectEraseBench(n), count);
  await run(10_000); // warm-up, not measured
  const small = await run(10_000);
  const large = await run(100_000);
  if (small.selected !== large.selected || small.selected === 0)
    throw new Error(`the lasso took ${small.selected} and ${large.selected} strokes`);
  if (small.erased !== large.erased || small.erased === 0)
    throw new Error(`the scrubs changed ${small.erased} and ${large.erased} strokes`);
  const rows = [
    ["lasso, per move", "lassoMove"],
    ["lasso release", "lassoRelease"],
    ["  store's select", "storeSelect"],
    ["drag, per move", "dragMove"],
    ["erase press", "erasePress"],
    ["erase, per move", "eraseMove"],
    ["raw rbush search", "rbushMs"],
  ];
  const rbush = large.rbushMs / small.rbushMs;
  console.log(`selected ${small.selected} strokes on both boards`);
  console.log("operation          |  10k ms   |  100k ms  | 100k ÷ 10k | ÷ rbush ratio");
  for (const [label, key] of rows) {
    const ratio = large[key] / small[key];
    console.log(
      `${label.padEnd(18)} | ${small[key].toFixed(4).padStart(9)} | ${large[key].toFixed(4).padStart(9)} | ` +
        `${ratio.toFixed(2).padStart(10)} | ${(ratio / rbush).toFixed(2).padStart(8)}`,
    );
  }
  console.log(
    "aim: 100k ÷ 10k below 1.5 for every operation; the release row includes the store's " +
      "setTargetSelection, shown alone below it",
  );
} finally {
  await browser.close();
  await server.close();
}

// A store flush of 1,000 and 10,000 strokes in Chromium, as a ratio to plain
// bulk puts of the same rows (the strokes and their queued sync operations)
// into a VeltoDB in one transaction, measured in the same run.
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const outDir = path.join(repoRoot, "build/bench/store-flush");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  for (const count of [1000, 10000]) {
    const { raw, flush } = await page.evaluate(([n]) => window.runFlushBench(n, 3), [count]);
    console.log(
      `flush of ${String(count).padStart(6)} strokes: ${(flush / raw).toFixed(2)}× ` +
        `bulk puts of its ${2 * count} rows into a VeltoDB in one transaction`,
    );
  }
} finally {
  await browser.close();
  await server.close?.();
}

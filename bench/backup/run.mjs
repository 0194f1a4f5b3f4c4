// A 100k-stroke workspace through a .velto backup and a snapshot in Chromium,
// each step as a ratio to the raw database work and the same compression of
// the same rows, measured in the same run.
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const outDir = path.join(repoRoot, "build/bench/backup");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  const page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(600_000);
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const count = Number(process.env.BACKUP_BENCH_STROKES ?? 100_000);
  const results = await page.evaluate((n) => window.runBackupBench(n), count);
  for (const [step, { raw, ours }] of Object.entries(results)) {
    console.log(
      `${step} of ${count} strokes: ${(ours / raw).toFixed(2)}× the raw rows and compression (aim: within 1.5×)`,
    );
  }
} finally {
  await browser.close();
  await server.close?.();
}

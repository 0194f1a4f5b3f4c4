// The annotated PDF writer on 200 pages with 20,000 strokes in Chromium: its
// time against pdf-lib copying the same pages without ink, its size against
// the same pages with the ink as a 2× PNG each, measured in the same run.
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const outDir = path.join(repoRoot, "build/bench/export-pdf");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  const page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(600_000);
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const r = await page.evaluate(() => window.runExportPdfBench());
  console.log(
    `vector ink of 20,000 strokes on 200 pages: ${(r.timeOurs / r.timeCopy).toFixed(2)}× the time of copying the pages without ink (aim: within 2×)`,
  );
  console.log(
    `the same with outlines not yet worked out (strokes never drawn on screen): ${(r.timeCold / r.timeCopy).toFixed(2)}×`,
  );
  console.log(
    `file size: ${(r.sizeOurs / r.sizePng).toFixed(2)}× the same pages with the ink as 2× PNGs (aim: below 1×); ${(r.sizeOurs / r.sizeCopy).toFixed(2)}× the pages without ink`,
  );
} finally {
  await browser.close();
  await server.close?.();
}

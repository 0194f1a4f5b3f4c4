// Converting a 300-page python-docx file in headless Chromium: the app's
// `convertDocx` (archive check, mammoth, sanitiser, image sizing, pagination)
// against mammoth's conversion of the same bytes plus one layout of its whole
// HTML in the same page box. Runs alternate; prints the medians and their
// ratio (aim: at most 2).
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const PAGES = 300;
const RUNS = 5;
const fixtures = path.join(tmpdir(), "velto-bench-docx");
execFileSync("/usr/bin/python3", [
  path.join(repoRoot, "web/office/model/testdata/make_docx.py"),
  fixtures,
  "--pages",
  String(PAGES),
]);
const docx = readFileSync(path.join(fixtures, "bench.docx")).toString("base64");
const outDir = path.join(repoRoot, "build/bench/docx-paginate");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });
const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  // One warm-up of each, then alternating runs.
  await page.evaluate(([b]) => window.runOnce(b, "ours"), [docx]);
  await page.evaluate(([b]) => window.runOnce(b, "reference"), [docx]);
  const times = { ours: [], reference: [] };
  let pages = 0;
  for (let run = 0; run < RUNS; run++) {
    for (const which of ["ours", "reference"]) {
      const r = await page.evaluate(([b, w]) => window.runOnce(b, w), [docx, which]);
      times[which].push(r.ms);
      if (which === "ours") pages = r.pages;
    }
  }
  const a = median(times.ours);
  const b = median(times.reference);
  console.log(`convertDocx, ${pages} pages: ${a.toFixed(0)} ms (median of ${RUNS})`);
  console.log(`mammoth + one layout of the whole HTML: ${b.toFixed(0)} ms`);
  console.log(`ratio: ${(a / b).toFixed(2)} (aim: at most 2)`);
} finally {
  await browser.close();
  await server.close?.();
}

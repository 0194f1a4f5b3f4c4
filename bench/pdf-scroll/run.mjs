// The engine's 1,000-page fixture scrolled from top to bottom at one fixed
// pace per frame in headless Chromium, in the reader pane and in pdf.js's
// PDFViewer (text and annotation layers off, no scripting) at the same zoom
// and viewport. Prints frame-time p50/p95/p99, the most canvas pixels alive
// at once, the JS heap (the most, at the first page, and its growth over the
// scroll, the page's boot apart, and what a full collection leaves of it), and
// how long a page in view waited for its picture (p50/p95), each with the
// ratio of ours to the peer's from the same run.
import path from "node:path";
import { register } from "tsx/esm/api";
import { chromium } from "playwright-core";
import { chromiumArgs, findChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

register();
const { numberedPdf } = await import("../../web/pdf/testSupport/pdfFixtures.ts");

const PACE = 600; // CSS px per frame: more than a page each frame
const BUDGET = 48_000_000;

const base64 = Buffer.from(await numberedPdf(1000)).toString("base64");
const outDir = path.join(repoRoot, "build/bench/pdf-scroll");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });
const server = await startStaticServer({ "/": outDir });
// Exact heap figures: without the switch Chromium rounds them to coarse steps.
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  // And a full collection on demand, to tell the heap kept from garbage not yet collected.
  args: [...chromiumArgs(), "--enable-precise-memory-info", "--js-flags=--expose-gc"],
});

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
};

async function measure(which) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 720 } });
  const page = await context.newPage();
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const m = await page.evaluate(([w, b, p]) => window.runBench(w, b, p), [which, base64, PACE]);
  const collected = await page.evaluate(async () => {
    globalThis.gc();
    await new Promise((resolve) => setTimeout(resolve, 500));
    globalThis.gc();
    return performance.memory.usedJSHeapSize;
  });
  await context.close();
  return {
    p50: quantile(m.frameMs, 0.5),
    p95: quantile(m.frameMs, 0.95),
    p99: quantile(m.frameMs, 0.99),
    pixels: m.mostPixels,
    heap: m.mostHeap,
    bootHeap: m.startHeap,
    heapGrowth: m.mostHeap - m.startHeap,
    heapKept: collected - m.startHeap,
    wait50: quantile(m.waitMs, 0.5),
    wait95: quantile(m.waitMs, 0.95),
    neverShown: m.neverShown,
    pages: m.pages,
  };
}

try {
  const ours = await measure("ours");
  const peer = await measure("peer");
  const row = (label, key, unit, digits = 1) =>
    console.log(
      `${label.padEnd(28)} ours ${ours[key].toFixed(digits)}${unit}, pdf.js ${peer[key].toFixed(digits)}${unit}, ` +
        `ours ÷ pdf.js ${(ours[key] / peer[key]).toFixed(3)}`,
    );
  console.log(`pdf-scroll: 1,000 pages at ${PACE} px per frame, 1000 × 720, one px per point`);
  row("frame time p50", "p50", " ms");
  row("frame time p95", "p95", " ms");
  row("frame time p99", "p99", " ms");
  row("most canvas pixels alive", "pixels", " px", 0);
  row("most JS heap", "heap", " B", 0);
  row("JS heap at the first page", "bootHeap", " B", 0);
  row("JS heap growth over scroll", "heapGrowth", " B", 0);
  console.log(
    `${"JS heap kept after scroll".padEnd(28)} ours ${ours.heapKept} B, pdf.js ${peer.heapKept} B ` +
      "(after a full collection, over the first page's)",
  );
  row("in view to shown p50", "wait50", " ms");
  row("in view to shown p95", "wait95", " ms");
  for (const [name, m] of [
    ["ours", ours],
    ["pdf.js", peer],
  ]) {
    console.log(`${name}: ${m.pages} pages came into view, ${m.neverShown} left it before shown`);
  }
  console.log(
    `pixels within ${BUDGET.toLocaleString("en")}: ${ours.pixels <= BUDGET ? "yes" : "NO"}; ` +
      `ahead on p95 frame time: ${ours.p95 <= peer.p95 ? "yes" : "no"}; ` +
      `pages shown no later (p95): ${ours.wait95 <= peer.wait95 ? "yes" : "no"}; ` +
      `heap growth over the scroll within pdf.js's: ${ours.heapGrowth <= peer.heapGrowth ? "yes" : "no"}; ` +
      `heap kept after it within pdf.js's: ${ours.heapKept <= peer.heapKept ? "yes" : "no"}`,
  );
} finally {
  await browser.close();
  await server.close?.();
}

// Opening a 100 MB linearized PDF of 1,000 pages from the stand-in sync
// server behind a 100 Mbit/s cap, in headless Chromium: time to page 1 painted
// and bytes served for (a) the source waterfall in range mode, (b) the whole
// download and then the engine, (c) pdf.js's own reading of the blob address.
// Prints a ÷ b and a ÷ c from the same run.
import path from "node:path";
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { register } from "tsx/esm/api";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { startStandIn } from "../../web/tests/e2e/support/standIn.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

register();
const { largeLinearizedPdf } = await import("../../web/pdf/testSupport/pdfFixtures.ts");

const CAP = 12_500_000; // 100 Mbit/s
const RUNS = 3;
const CHUNK = 524_288;

const fixture = await largeLinearizedPdf(path.join(tmpdir(), "velto-bench-pdf-open"));
const bytes = readFileSync(fixture);
const outDir = path.join(repoRoot, "build/bench/pdf-open");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const standIn = await startStandIn(["--token", "tok"]);
const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const sha256 = await standIn.put(bytes);
  await standIn.setBandwidth(CAP);
  const results = {};
  for (const mode of ["range", "whole", "url"]) {
    const times = [];
    const served = [];
    for (let run = 0; run < RUNS; run++) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`${server.baseUrl}/index.html`);
      await page.waitForFunction(() => document.title === "ready");
      await standIn.control("log", { method: "DELETE" });
      times.push(
        await page.evaluate(
          (args) => window.openFirstPage(...args),
          [mode, standIn.url, sha256, "tok"],
        ),
      );
      served.push((await standIn.log()).reduce((sum, entry) => sum + entry.bytesSent, 0));
      await page.evaluate(() => window.closeAll());
      await context.close();
    }
    results[mode] = { ms: median(times), bytes: median(served) };
    console.log(
      `${mode.padEnd(5)}: page 1 painted after ${results[mode].ms.toFixed(0)} ms, ` +
        `${(results[mode].bytes / 1_048_576).toFixed(2)} MiB served (${(results[mode].bytes / CHUNK).toFixed(2)} chunks of 512 KiB)`,
    );
  }
  const ratio = (a, b) => (a / b).toFixed(3);
  console.log(
    `a ÷ b: ${ratio(results.range.ms, results.whole.ms)} of the time, ${ratio(results.range.bytes, results.whole.bytes)} of the bytes`,
  );
  console.log(
    `a ÷ c: ${ratio(results.range.ms, results.url.ms)} of the time, ${ratio(results.range.bytes, results.url.bytes)} of the bytes`,
  );
} finally {
  await browser.close();
  await server.close?.();
  standIn.stop();
}

// Opening a 100 MB linearized PDF of 1,000 pages from the stand-in sync
// server behind a 100 Mbit/s cap, in headless Chromium: time to page 1 painted
// and bytes served for (a) the source waterfall in range mode, (b) the whole
// download and then the engine, (c) pdf.js's own reading of the blob address.
// Prints a ÷ b and a ÷ c from the same run, and (a′) range mode on the same
// pages unlinearized, whose page dictionaries sit together at the file's end.
// And (d) the same 1,000 pictures from a writer of our own in Python whose page
// tree nests ten levels deep, against its own whole download; (e) a real manual (Debian's valgrind manual, set by Apache FOP, 397
// pages), linearized, against its own whole download.
// Aim: page 1 within 0.1 of the whole download's time and after at most
// 4 chunks, linearized or not.
import path from "node:path";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { register } from "tsx/esm/api";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { startStandIn } from "../../web/tests/e2e/support/standIn.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

register();
const { largeLinearizedPdf, linearizedCopy } =
  await import("../../web/pdf/testSupport/pdfFixtures.ts");

const CAP = 12_500_000; // 100 Mbit/s
const RUNS = 3;
const CHUNK = 524_288;

const fixtures = path.join(tmpdir(), "velto-bench-pdf-open");
const linearized = readFileSync(await largeLinearizedPdf(fixtures));
// Written by largeLinearizedPdf before qpdf linearized it.
const plain = readFileSync(path.join(fixtures, "plain-1000.pdf"));
const deepPath = path.join(fixtures, "deep-tree-1000.pdf");
if (!existsSync(deepPath))
  execFileSync("python3", [
    path.join(repoRoot, "web/pdf/testSupport/deep_page_tree_pdf.py"),
    deepPath,
    "1000",
    "184",
  ]);
const deep = readFileSync(deepPath);
const manualSource = path.join(fixtures, "valgrind_manual.pdf");
writeFileSync(
  manualSource,
  gunzipSync(readFileSync("/usr/share/doc/valgrind/valgrind_manual.pdf.gz")),
);
const manual = readFileSync(
  linearizedCopy(manualSource, path.join(fixtures, "linearized-manual.pdf")),
);
const outDir = path.join(repoRoot, "build/bench/pdf-open");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const standIn = await startStandIn(["--token", "tok"]);
const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const hashes = {
    linearized: await standIn.put(linearized),
    plain: await standIn.put(plain),
    deep: await standIn.put(deep),
    manual: await standIn.put(manual),
  };
  await standIn.setBandwidth(CAP);
  const results = {};
  const runs = [
    { label: "a", mode: "range", file: "linearized" },
    { label: "b", mode: "whole", file: "linearized" },
    { label: "c", mode: "url", file: "linearized" },
    { label: "a′", mode: "range", file: "plain" },
    { label: "d", mode: "range", file: "deep" },
    { label: "d whole", mode: "whole", file: "deep" },
    { label: "e", mode: "range", file: "manual" },
    { label: "e whole", mode: "whole", file: "manual" },
  ];
  for (const { label, mode, file } of runs) {
    const sha256 = hashes[file];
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
    const result = (results[label] = { ms: median(times), bytes: median(served) });
    console.log(
      `(${label}) ${mode.padEnd(5)} ${file.padEnd(11)}: page 1 painted after ${result.ms.toFixed(0)} ms, ` +
        `${(result.bytes / 1_048_576).toFixed(2)} MiB served (${(result.bytes / CHUNK).toFixed(2)} × 512 KiB)`,
    );
  }
  const ratio = (a, b) => (a / b).toFixed(3);
  for (const [x, y] of [
    ["a", "b"],
    ["a", "c"],
    ["a′", "b"],
    ["d", "d whole"],
    ["e", "e whole"],
  ]) {
    console.log(
      `${x} ÷ ${y}: ${ratio(results[x].ms, results[y].ms)} of the time, ` +
        `${ratio(results[x].bytes, results[y].bytes)} of the bytes`,
    );
  }
  console.log(
    "aim: range ÷ whole ≤ 0.1 of the time and ≤ 4 × 512 KiB before page 1 (rows a, a′, d, e)",
  );
} finally {
  await browser.close();
  await server.close?.();
  standIn.stop();
}

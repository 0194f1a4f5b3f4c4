// 1,000 notes (text, lists, formulas) in one headless Chromium run: rendered
// through the note renderer against bare marked + KaTeX of the same texts,
// and the frame times of panning a board holding them against an empty board.
// Aims: the renderer within 1.3 × bare, the full board within 1.2 × empty.
// The notes' texts are new each run, their formulas the same; a second row
// takes formulas the renderer has not met either.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { buildTestPages } from "../../web/tests/e2e/support/build-pages.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";

const NOTES = 1000;
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
await buildTestPages(repoRoot);
const server = await startStaticServer({ "/test/": path.join(repoRoot, "build/web-test") });
const browser = await launchChromium();
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${server.baseUrl}/test/canvas-objects.html`);
  await page.waitForFunction(() => "__testResult" in window);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const texts = await api("benchTexts", NOTES);

  // Fresh texts each run: the renderer keeps what it rendered last.
  await api("notesRenderBench", await api("benchTexts", NOTES, 1)); // warm-up
  const runs = [];
  for (let i = 2; i < 7; i++)
    runs.push(await api("notesRenderBench", await api("benchTexts", NOTES, i)));
  const ours = median(runs.map((r) => r.oursMs));
  const bare = median(runs.map((r) => r.bareMs));
  // Formulas the renderer has not met before either: nothing of them is kept yet.
  const coldRuns = [];
  for (let i = 7; i < 12; i++)
    coldRuns.push(await api("notesRenderBench", await api("benchTexts", NOTES, i, true)));
  const cold = median(coldRuns.map((r) => r.oursMs));
  const coldBare = median(coldRuns.map((r) => r.bareMs));

  async function pan() {
    const sweep = async (dir) => {
      const x0 = dir < 0 ? 1100 : 180;
      const y0 = dir < 0 ? 650 : 150;
      await page.mouse.move(x0, y0);
      await page.mouse.down();
      for (let i = 1; i <= 60; i++) {
        await page.mouse.move(x0 + dir * i * 14, y0 + dir * i * 8);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      }
      await page.mouse.up();
    };
    await sweep(-1);
    await sweep(1);
    await api("startFrames");
    for (let s = 0; s < 6; s++) await sweep(s % 2 === 0 ? -1 : 1);
    const deltas = (await api("stopFrames")).sort((a, b) => a - b);
    return { p50: quantile(deltas, 0.5), p95: quantile(deltas, 0.95), n: deltas.length };
  }
  const empty = await pan();
  const placed = await api("placeBenchNotes", texts);
  if (placed.stored !== NOTES || placed.mounted === 0)
    throw new Error(`${placed.stored} notes stored, ${placed.mounted} mounted`);
  const full = await pan();

  console.log(
    `render ${NOTES} notes: ours ${ours.toFixed(1)} ms, bare marked + KaTeX ${bare.toFixed(1)} ms`,
  );
  console.log(`  ours ÷ bare = ${(ours / bare).toFixed(2)} (aim ≤ 1.3)`);
  console.log(
    `  formulas new to the renderer as well: ours ${cold.toFixed(1)} ms, bare ${coldBare.toFixed(1)} ms, ` +
      `ours ÷ bare = ${(cold / coldBare).toFixed(2)}`,
  );
  console.log(
    `  of which Markdown with formulas ${median(runs.map((r) => r.markdownMs)).toFixed(1)} ms, ` +
      `sanitising ${median(runs.map((r) => r.sanitizeMs)).toFixed(1)} ms`,
  );
  console.log(
    `pan frames: empty p50 ${empty.p50.toFixed(2)} ms p95 ${empty.p95.toFixed(2)} ms; ` +
      `${NOTES} notes (${placed.mounted} near the view) p50 ${full.p50.toFixed(2)} ms p95 ${full.p95.toFixed(2)} ms`,
  );
  console.log(`  notes ÷ empty (p95) = ${(full.p95 / empty.p95).toFixed(2)} (aim ≤ 1.2)`);
} finally {
  await browser.close();
  await server.close();
}

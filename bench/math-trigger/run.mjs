// The pen-up trigger of formula answers and one automatic maths run after a
// new formula on boards of 1k and 100k strokes, in one Chromium run, beside
// a StrokeIndex box query around the formula and clusterStrokes of the same
// strokes. Printed per board as a ratio to its reference and as the growth
// from 1k to 100k divided by the reference's growth (aim: at most 1.5).
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const outDir = path.join(repoRoot, "build/bench/math-trigger");
const ROUNDS = 5;
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const run = (n, repeats) =>
    page.evaluate(([c, r]) => window.runMathTriggerBench(c, r), [n, repeats]);
  await run(1000, 5); // warm-up, not measured
  const warm = await page.evaluate(() => window.runPenUpPairs([1000, 100_000], 5)); // not measured
  const [small, large] = await page.evaluate(() => window.runPenUpPairs([1000, 100_000], 121));
  for (const row of [...warm, small, large])
    if (!row.pending) throw new Error(`no answer was started on ${row.strokes} strokes`);
  // The runs take a board each: both boards in alternating rounds, each
  // figure the median of its rounds.
  const rounds = [];
  for (let i = 0; i < ROUNDS; i += 1) rounds.push([await run(1000, 41), await run(100_000, 15)]);
  const middleOf = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  [small, large].forEach((row, side) => {
    const rows = rounds.map((r) => r[side]);
    if (rows.some((r) => r.recognised === 0))
      throw new Error(`the run recognised nothing on ${row.strokes} strokes`);
    row.autoMath = middleOf(rows.map((r) => r.autoMath));
    row.cluster = middleOf(rows.map((r) => r.cluster));
  });
  const pairs = [
    ["pen-up trigger", "trigger", "StrokeIndex box query", "boxQuery"],
    ["auto-maths run", "autoMath", "clusterStrokes", "cluster"],
  ];
  console.log("measure         | strokes |     ms    | reference ms | ÷ reference");
  for (const [label, key, , ref] of pairs) {
    for (const row of [small, large]) {
      console.log(
        `${label.padEnd(15)} | ${String(row.strokes).padStart(7)} | ${row[key].toFixed(4).padStart(9)} | ` +
          `${row[ref].toFixed(4).padStart(12)} | ${(row[key] / row[ref]).toFixed(2).padStart(10)}`,
      );
    }
  }
  for (const [label, key, refLabel, ref] of pairs) {
    const growth = large[key] / small[key];
    const refGrowth = large[ref] / small[ref];
    const relative = growth / refGrowth;
    console.log(
      `${label}: 1k → 100k grows ${growth.toFixed(2)}×, ${refLabel} ${refGrowth.toFixed(2)}×: ` +
        `${relative.toFixed(2)} (aim ≤ 1.5)`,
    );
  }
} finally {
  await browser.close();
  await server.close?.();
}

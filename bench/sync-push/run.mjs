// A local 100k-stroke workspace seeded and pushed to the stand-in from
// Chromium, as a ratio to raw POSTs of the same batches, in the same run.
import path from "node:path";
import { register } from "tsx/esm/api";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

register();
const { startSyncServer } = await import("../../tools/sync-server/server.ts");

const COUNT = Number(process.env.SYNC_PUSH_BENCH_STROKES ?? 100_000);
const ROUNDS = 2;
const outDir = path.join(repoRoot, "build/bench/sync-push");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const tokens = [...Array(ROUNDS).keys()].flatMap((i) => [`bench-${i}`, `ref-${i}`]);
const server = await startSyncServer({ tokens, webRoot: outDir });
const browser = await launchChromium();
try {
  const page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(1_800_000);
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const { raw, ours, seed } = await page.evaluate(
    ([n, rounds]) => window.runSyncPushBench(n, rounds),
    [COUNT, ROUNDS],
  );
  console.log(
    `seeding and pushing ${COUNT} strokes: ${(ours / raw).toFixed(2)}× raw POSTs of the same batches (${Math.round(ours)} vs ${Math.round(raw)} ms, of which seeding ${Math.round(seed)} ms; aim: within 1.5×)`,
  );
} finally {
  await browser.close();
  await server.close();
}

// A 100k-stroke workspace downloaded by its stream from the stand-in into
// IndexedDB in Chromium, as a ratio to the same stream's rows put raw in
// 1,000-row transactions, measured in the same run.
import path from "node:path";
import { register } from "tsx/esm/api";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { benchStroke } from "../support/benchStroke.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

register();
const { startSyncServer } = await import("../../tools/sync-server/server.ts");

const COUNT = Number(process.env.SYNC_STREAM_BENCH_STROKES ?? 100_000);
const BATCH = 400;
const ROUNDS = 2;
const WS = "bench-ws";
const outDir = path.join(repoRoot, "build/bench/sync-stream");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const stream = [{ type: "meta", workspaceId: WS, documentIds: [WS], cursor: 1, snapshotCursor: 1 }];
for (let i = 0; i < COUNT; i += BATCH) {
  const items = [];
  const versions = {};
  for (let j = i; j < Math.min(COUNT, i + BATCH); j++) {
    items.push(benchStroke(j, `board:${WS}`));
    versions[`s${j}`] = { documentId: WS, timestamp: 10, opId: `op-${j}` };
  }
  stream.push({ type: "batch", collection: "strokes", items, versions });
}
stream.push({ type: "done", cursor: 1, snapshotCursor: 1, deltaIncluded: true });

const server = await startSyncServer({ tokens: ["bench"], webRoot: outDir });
server.workspaces.fixtures.set(WS, { stream });
const browser = await launchChromium();
try {
  const page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(900_000);
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const { raw, ours } = await page.evaluate(
    ([n, rounds]) => window.runSyncStreamBench(n, rounds),
    [COUNT, ROUNDS],
  );
  console.log(
    `stream of ${COUNT} strokes into IndexedDB: ${(ours / raw).toFixed(2)}× the same rows put raw (${Math.round(ours)} vs ${Math.round(raw)} ms; aim: within 1.5×)`,
  );
} finally {
  await browser.close();
  await server.close();
}

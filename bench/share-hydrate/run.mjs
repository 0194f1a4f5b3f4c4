// A guest's two-stage join of a 100,000-stroke workspace on 40 surfaces in
// Chromium, as a ratio to fetching the same chunks and bulkPut-ing their rows
// raw, measured in the same run against the stand-in sync server.
import path from "node:path";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { startStandIn } from "../../web/tests/e2e/support/standIn.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const STROKES = 100_000;
const TARGETS = 40;
const TOKEN = "bench-share";
const WS = "ws-bench";

function workspace() {
  const strokes = [];
  for (let i = 0; i < STROKES; i++) {
    const x = (i % 500) * 4;
    const y = Math.floor(i / 500) * 4;
    strokes.push({
      id: `s-${i}`,
      targetId: `workspace-canvas:${WS}:c${i % TARGETS}`,
      layerId: "tool:gel",
      brush: {
        id: "gel",
        name: "签字笔",
        kind: "gel",
        color: "#202124",
        size: 3.5,
        opacity: 1,
        smoothing: 0.28,
      },
      bbox: { minX: x, minY: y, maxX: x + 3, maxY: y + 3 },
      points: [0, 1, 2, 3].map((k) => ({
        x: x + k,
        y: y + k,
        pressure: 0.5,
        tiltX: 0,
        tiltY: 0,
        timestamp: k * 8,
      })),
      cluster_id: null,
      createdAt: i,
      updatedAt: i,
    });
  }
  return {
    share: { id: "share-bench", workspaceId: WS, permission: "view" },
    cursor: 1,
    workspace: { id: WS, kind: "board", title: "基准工作区" },
    documents: [],
    strokes,
    notes: [],
    clips: [],
    images: [],
    spatialLinks: [],
    blobHashes: [],
    participants: [],
  };
}

const outDir = path.join(repoRoot, "build/bench/share-hydrate");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });

const standIn = await startStandIn();
const server = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
try {
  await standIn.control("share-bundle/workspace", {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ token: TOKEN, bootstrap: workspace() }),
  });
  const page = await browser.newPage();
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const { raw, join } = await page.evaluate(
    ([url, token]) => window.runShareHydrateBench(url, token, 3),
    [standIn.url, TOKEN],
  );
  if (!Number.isFinite(join)) throw new Error("the join wrote no strokes");
  console.log(
    `two-stage join of ${STROKES} strokes on ${TARGETS} surfaces: ${(join / raw).toFixed(2)}× fetching the same chunks and a raw bulkPut (${join.toFixed(0)} ms vs ${raw.toFixed(0)} ms; aim ≤ 1.3×)`,
  );
} finally {
  await browser.close();
  await server.close?.();
  standIn.stop();
}

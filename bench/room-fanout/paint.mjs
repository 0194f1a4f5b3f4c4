// Op message to painted frame on an owner device's 10k-stroke board: a Node
// owner client sends stroke ops through the stand-in's room to a Chromium page
// that runs the app's owner mount, room bridge and InfiniteCanvas; the page
// counts frames from the op message's arrival at its socket to the first frame
// after which the stroke's pixels show. The reference, on the same page and
// board in the same run: pen moves from their event to the first frame after
// which the live ink shows at their point (canvas-latency's pen-to-paint).
// Run through tsx (run.mjs), which loads the TypeScript modules.
import path from "node:path";
import { WebSocket } from "ws";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { cdpPen } from "../../web/tests/e2e/support/cdpPen.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { CollabRoomClient } from "../../web/collab/model/roomClient.ts";
import { startSyncServer } from "../../tools/sync-server/server.ts";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const pageDir = path.join(import.meta.dirname, "page");
const outDir = path.join(repoRoot, "build/bench/room-fanout");
await buildBenchPage({ root: pageDir, outDir, input: { paint: path.join(pageDir, "paint.html") } });

const TOKEN = "bench-token";
const SHARE = "paint-share";
const ROUNDS = 2;
const WARMUP_OPS = 8;
const OPS = 100;
const PEN_LINES = 3;
const PEN_MOVES = 60;
// Room strokes sit on a grid of short lines, one place per op, so no op finds an earlier one's ink.
const GRID = { cols: 16, rows: 16, x: 30, y: 30, dx: 60, dy: 40, length: 30 };
const VIEW = { width: 1000, height: 700 };

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

function strokeOp(n, workspaceId, targetId) {
  const col = n % GRID.cols;
  const row = Math.floor(n / GRID.cols);
  if (row >= GRID.rows) throw new Error("more ops than places on the grid");
  const x0 = GRID.x + col * GRID.dx;
  const y = GRID.y + row * GRID.dy;
  const points = Array.from({ length: 16 }, (_, i) => ({
    x: x0 + (i * GRID.length) / 15,
    y,
    pressure: 0.6,
    tiltX: 0,
    tiltY: 0,
    timestamp: i * 8,
  }));
  const id = `room-${n}`;
  const now = Date.now();
  return {
    op: {
      opId: `${String(now * 100 + n).padStart(16, "0")}-${id}`,
      documentId: workspaceId,
      collection: "strokes",
      entityId: id,
      timestamp: now,
      action: "put",
      value: {
        id,
        targetId,
        points,
        brush: { id: "gel", kind: "gel", color: "#FF00FF", size: 6, opacity: 1, smoothing: 0 },
        bbox: { minX: x0, minY: y, maxX: x0 + GRID.length, maxY: y },
        layerId: "base",
        cluster_id: null,
        dirty: false,
        createdAt: now,
        updatedAt: now,
      },
    },
    at: { x: x0 + GRID.length / 2, y },
  };
}

const server = await startSyncServer({ tokens: [TOKEN] });
const pages = await startStaticServer({ "/": outDir });
const browser = await launchChromium();
let sender;
try {
  const page = await browser.newPage();
  await page.setViewportSize(VIEW);
  page.on("pageerror", (e) => console.error(`page: ${e.message}`));
  await page.goto(`${pages.baseUrl}/paint.html`);
  await page.waitForFunction(() => window.__paint?.ready === true, null, { timeout: 120_000 });
  const { workspaceId, targetId, strokes } = await page.evaluate(() => ({
    workspaceId: window.__paint.workspaceId,
    targetId: window.__paint.targetId,
    strokes: window.__paint.strokes,
  }));
  if (strokes !== 10_000) throw new Error(`the board holds ${strokes} strokes, not 10000`);
  server.rooms.book.set("paint-share-token", {
    shareId: SHARE,
    workspaceId,
    ownerUserId: "acct-1",
    permission: "edit",
    protect_owner_layer: false,
  });
  await page.evaluate(
    ([url, token, share]) => window.__paint.mount(url, token, "acct-1", share),
    [server.url, TOKEN, SHARE],
  );
  await page.waitForFunction(() => window.__paint.connected(), null, { timeout: 30_000 });
  // The sender is the owner's other device, in Node.
  sender = new CollabRoomClient(
    { mode: "owner", serverUrl: server.url, shareId: SHARE, authToken: TOKEN, nickname: "另一台" },
    WebSocket,
  );
  await new Promise((resolve) => {
    sender.on("status", (e) => e.status === "connected" && resolve());
    sender.connect();
  });

  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  let next = 0;
  async function sendOps(count) {
    const start = (await page.evaluate(() => window.__paint.opSamples())).length;
    for (let k = 0; k < count; k++) {
      const { op, at } = strokeOp(next++, workspaceId, targetId);
      const clear = await page.evaluate(([x, y]) => window.__paint.expectOp(x, y), [at.x, at.y]);
      // Ink there already would time nothing.
      if (!clear) throw new Error(`(${at.x}, ${at.y}) shows magenta before op ${next - 1}`);
      if (sender.sendOp(op) !== "sent") throw new Error("the sender's op was not sent");
      await page.waitForFunction((n) => window.__paint.opSamples().length > n, start + k, {
        timeout: 30_000,
      });
      await frame();
    }
    return (await page.evaluate(() => window.__paint.opSamples())).slice(start);
  }

  // The pen force canvas-latency writes with.
  const pen = await cdpPen(page, 0.5);
  async function write(lines, top) {
    await page.evaluate(() => window.__paint.recordPen(true));
    for (let line = 0; line < lines; line++) {
      const y = top + line * 50;
      await pen("mousePressed", 60, y);
      for (let i = 1; i <= PEN_MOVES; i++) {
        await pen("mouseMoved", 60 + i * 12, y + Math.sin(i / 4) * 12);
        // One move per frame, as a pen at 60 Hz would give.
        await frame();
      }
      // Every move's wait ends while the live stroke still shows.
      for (let i = 0; i < 12; i++) await frame();
      await pen("mouseReleased", 60 + PEN_MOVES * 12, y);
      await frame();
    }
    return page.evaluate(() => window.__paint.recordPen(false));
  }

  await sendOps(WARMUP_OPS);
  await write(1, 40);
  const ops = [];
  const moves = [];
  for (let round = 0; round < ROUNDS; round++) {
    ops.push(...(await sendOps(OPS)));
    moves.push(...(await write(PEN_LINES, 120 + round * 200)));
  }
  const never = ops.filter((s) => !Number.isFinite(s.frames)).length;
  if (never > 0) throw new Error(`${never} room strokes never showed painted`);
  const row = (name, samples) => {
    const frames = samples.map((s) => s.frames).sort((a, b) => a - b);
    const ms = samples.map((s) => s.ms).sort((a, b) => a - b);
    const f = [quantile(frames, 0.5), quantile(frames, 0.99)];
    console.log(
      `  ${name.padEnd(34)} ${String(samples.length).padStart(7)}  ` +
        `${`${f[0]}/${f[1]}`.padStart(14)}  ${`${quantile(ms, 0.5).toFixed(1)}/${quantile(ms, 0.99).toFixed(1)}`.padStart(13)}`,
    );
    return f;
  };
  console.log(
    "op to painted frame on an owner device's 10k-stroke board (Chromium, owner room bridge)",
  );
  console.log("  measure                            samples  p50/p99 frames  p50/p99 ms");
  const [, opP99] = row("room op: socket arrival → painted", ops);
  const [, penP99] = row("pen move: event → painted (reference)", moves);
  console.log(
    `  room op p99 − pen p99: ${opP99 - penP99} frame(s); room ÷ pen p99: ${(opP99 / penP99).toFixed(2)}`,
  );
  console.log("  aim: the room op paints within 1 frame of the pen at p99");
} finally {
  sender?.disconnect();
  await browser.close();
  await pages.close();
  await server.close();
}
process.exit(0);

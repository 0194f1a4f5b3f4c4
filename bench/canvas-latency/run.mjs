// Live ink latency of InfiniteCanvas in headless Chromium: from a pen move's
// event time stamp to the end of the animation frame that paints it, while
// writing on an empty board (the reference), and boards of 1k and 100k strokes,
// quiet and again with the page's CPU slowed.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../web/tests/e2e/support/browser.mjs";
import { buildTestPages } from "../../web/tests/e2e/support/build-pages.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
await buildTestPages(repoRoot);
const server = await startStaticServer({ "/test/": path.join(repoRoot, "build/web-test") });
const browser = await launchChromium();

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

try {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 800, height: 500 });
  await page.goto(`${server.baseUrl}/test/canvas-draw.html`);
  await page.waitForFunction(() => "__testResult" in window);
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const pen = (type, x, y) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button: type === "mouseMoved" ? "none" : "left",
      buttons: type === "mouseReleased" ? 0 : 1,
      force: type === "mouseReleased" ? 0 : 0.5,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });

  const FULL = { x: 60, y: 60, dx: 9, dy: 50 };
  async function write(count, area = FULL) {
    await api("loadBoard", count);
    await api("recordLatency");
    for (let line = 0; line < 6; line++) {
      const y = area.y + line * area.dy;
      await pen("mousePressed", area.x, y);
      for (let i = 1; i <= 60; i++) {
        await pen("mouseMoved", area.x + i * area.dx, y + Math.sin(i / 4) * 12);
        // One move per frame, as a pen at 60 Hz would give.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      }
      await pen("mouseReleased", area.x + 60 * area.dx, y);
    }
    const samples = (await api("latency")).sort((a, b) => a - b);
    return {
      count,
      n: samples.length,
      p50: quantile(samples, 0.5),
      p95: quantile(samples, 0.95),
      p99: quantile(samples, 0.99),
    };
  }

  const fmt = (v) => v.toFixed(2).padStart(6);
  const ratio = (v, r) => (r > 0 ? (v / r).toFixed(2) : "n/a").padStart(5);
  async function run(label) {
    await write(0); // warm-up, not measured
    const results = [];
    for (const count of [0, 1_000, 100_000]) results.push(await write(count));
    const [ref, thousand, last] = results;
    console.log(`${label}\nboard   | moves | p50 ms (×empty) | p95 ms (×empty) | p99 ms (×empty)`);
    for (const r of results) {
      console.log(
        `${String(r.count).padStart(7)} | ${String(r.n).padStart(5)} | ` +
          `${fmt(r.p50)} (${ratio(r.p50, ref.p50)}) | ${fmt(r.p95)} (${ratio(r.p95, ref.p95)}) | ` +
          `${fmt(r.p99)} (${ratio(r.p99, ref.p99)})`,
      );
    }
    console.log(
      `live ink p99 at 100k ÷ empty board: ${(last.p99 / ref.p99).toFixed(2)}, ` +
        `÷ 1k board: ${(last.p99 / thousand.p99).toFixed(2)} (goal < 1.5)`,
    );
  }

  // The pen box beside the canvas must not cost live ink: the same strokes,
  // clear of the wheel and the capsule, without it, with the wheel and with the capsule.
  async function penBox() {
    const area = { x: 40, y: 40, dx: 5, dy: 40 };
    const results = [];
    for (const penBox of [undefined, "wheel", "capsule", undefined, "wheel", "capsule"]) {
      await api("setTool", "gel", penBox ? { penBox } : {});
      await write(0, area); // warm-up, not measured
      results.push({ penBox: penBox ?? "none", ...(await write(1_000, area)) });
    }
    const ref = results.filter((r) => r.penBox === "none");
    const refP95 = Math.min(...ref.map((r) => r.p95));
    console.log("pen box (1k board)\npen box | moves | p50 ms | p95 ms (×none) | p99 ms");
    for (const r of results) {
      console.log(
        `${r.penBox.padStart(7)} | ${String(r.n).padStart(5)} | ${fmt(r.p50)} | ` +
          `${fmt(r.p95)} (${ratio(r.p95, refP95)}) | ${fmt(r.p99)}`,
      );
    }
    for (const style of ["wheel", "capsule"]) {
      const p95 = Math.min(...results.filter((r) => r.penBox === style).map((r) => r.p95));
      console.log(
        `live ink p95 with the ${style} ÷ without: ${(p95 / refP95).toFixed(2)} (goal ≤ 1.05)`,
      );
    }
    await api("setTool", "gel");
  }

  await penBox();
  await run("quiet");
  // Under load: the page's CPU slowed fourfold, as on a busy or weak machine.
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
  await run("loaded (CPU ×4 slower)");
} finally {
  await browser.close();
  await server.close();
}

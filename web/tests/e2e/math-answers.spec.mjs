// Answers to handwritten formulas on the app's main screen in Chromium: a
// formula written with the pen from the glyph templates gets its answer in
// a bubble, accepting writes it in strokes, and the auto mode's settings hold.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { assert, test } from "./harness.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const storeChunk = readdirSync(path.join(repoRoot, "build/web/assets")).find((name) =>
  /^app-store-.*\.js$/.test(name),
);

const WEBKIT_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

// The template shapes of the characters written here (glyph units, cap line 0, baseline 1).
const SHAPES = {
  1: [
    [
      [0, 0.22],
      [0.26, 0],
      [0.26, 1],
    ],
  ],
  2: [
    [
      [0, 0.2],
      [0.09, 0.07],
      [0.26, 0],
      [0.45, 0.03],
      [0.57, 0.15],
      [0.57, 0.29],
      [0.48, 0.44],
      [0.31, 0.62],
      [0.04, 0.91],
      [0, 1],
      [0.63, 0.98],
    ],
  ],
  3: [
    [
      [0, 0.14],
      [0.16, 0.025],
      [0.36, 0],
      [0.53, 0.07],
      [0.59, 0.2],
      [0.52, 0.33],
      [0.36, 0.44],
      [0.19, 0.47],
      [0.37, 0.49],
      [0.55, 0.6],
      [0.62, 0.76],
      [0.55, 0.91],
      [0.38, 1],
      [0.16, 0.98],
      [0, 0.88],
    ],
  ],
  0: [
    [
      [0.32, 0],
      [0.12, 0.07],
      [0.02, 0.26],
      [0, 0.56],
      [0.06, 0.82],
      [0.2, 0.98],
      [0.4, 0.99],
      [0.55, 0.86],
      [0.63, 0.6],
      [0.62, 0.31],
      [0.54, 0.1],
      [0.32, 0],
    ],
  ],
  "+": [
    [
      [0, 0.5],
      [0.63, 0.5],
    ],
    [
      [0.31, 0.18],
      [0.31, 0.82],
    ],
  ],
  "=": [
    [
      [0, 0.38],
      [0.58, 0.38],
    ],
    [
      [0, 0.62],
      [0.58, 0.62],
    ],
  ],
  "%": [
    [
      [0, 0.2],
      [0.6, 0.9],
      [0.1, 0.8],
      [0.5, 0.1],
      [0.05, 0.5],
      [0.62, 0.45],
      [0.2, 0.05],
      [0.3, 1],
      [0.6, 0.1],
    ],
  ],
};

async function openWorkspace({ newPage, context }, appUrl, tier) {
  const page = await newPage();
  if (tier === "specular") {
    await page.addInitScript(() => delete window.chrome);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setUserAgentOverride", { userAgent: WEBKIT_AGENT });
  }
  const requests = [];
  page.on("request", (r) => {
    if (/\/api\/(ocr|math)/.test(r.url())) requests.push(r.url());
  });
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  await page.getByRole("button", { name: "新建工作区" }).first().click();
  const canvas = page.locator(".study-workspace .vel-canvas").first();
  await canvas.waitFor();
  const box = await canvas.boundingBox();
  const cdp = await context.newCDPSession(page);
  const send = (type, x, y, held) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button: held || type !== "mouseMoved" ? "left" : "none",
      buttons: held ? 1 : 0,
      force: held ? 0.6 : 0,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const strokes = () =>
    page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      return Object.values(useVelStore.getState().strokesByTarget)
        .flat()
        .map((s) => ({ id: s.id, box: s.bbox }));
    }, storeChunk);
  const settings = (patch) =>
    page.evaluate(
      async ([file, p]) => {
        const { useVelStore } = await import(`/assets/${file}`);
        useVelStore.getState().setWorkspaceSettings(p);
      },
      [storeChunk, patch],
    );
  /** Writes one path in client pixels, each segment in steps of about 4 px. */
  const path = async (points) => {
    const [x0, y0] = points[0];
    await send("mouseMoved", x0, y0, false);
    await send("mousePressed", x0, y0, true);
    for (let i = 1; i < points.length; i += 1) {
      const [px, py] = points[i - 1];
      const [x, y] = points[i];
      const n = Math.max(1, Math.ceil(Math.hypot(x - px, y - py) / 4));
      for (let k = 1; k <= n; k += 1)
        await send("mouseMoved", px + ((x - px) * k) / n, py + ((y - py) * k) / n, true);
    }
    const [xn, yn] = points[points.length - 1];
    await send("mouseReleased", xn, yn, true);
  };
  /** Writes the characters from (x, y), cap height 40 px; returns the x after them. */
  const write = async (text, x, y, cap = 40) => {
    for (const c of text) {
      if (c === " ") {
        x += 12;
        continue;
      }
      const shape = SHAPES[c];
      for (const p of shape) {
        const before = (await strokes()).length;
        await path(p.map(([gx, gy]) => [x + gx * cap, y + gy * cap]));
        await page.waitForFunction(
          async ([file, n]) => {
            const { useVelStore } = await import(`/assets/${file}`);
            return Object.values(useVelStore.getState().strokesByTarget).flat().length > n;
          },
          [storeChunk, before],
          { timeout: 120_000 },
        );
      }
      x += Math.max(...shape.flat().map(([gx]) => gx)) * cap + 12;
    }
    return x;
  };
  return { page, box, requests, strokes, settings, write, path };
}

for (const tier of ["full", "specular"]) {
  test(
    `a written 12 + 30 = gets 42 in a bubble and accepting writes it (${tier})`,
    async (ctx) => {
      const { page, box, strokes, write } = await openWorkspace(ctx, ctx.appUrl, tier);
      const x0 = box.x + 120;
      const y0 = box.y + box.height / 2;
      await write("12 + 30 =", x0, y0);
      const bubble = page.locator(".vel-math-bubble");
      await bubble.waitFor({ timeout: 120_000 });
      assert.equal(await bubble.getAttribute("data-kind"), "resolved");
      assert.equal(await page.locator(".vel-math-result").getAttribute("data-value"), "42");
      // The preview shows the answer's strokes before they are written.
      await page.locator(".vel-math-preview polyline").first().waitFor();
      const formula = await strokes();
      const equals = formula.slice(-2).map((s) => s.box);
      await page.getByRole("button", { name: "接受答案" }).click();
      await bubble.waitFor({ state: "detached" });
      const answer = (await strokes()).slice(formula.length);
      assert.ok(answer.length >= 2, `answer strokes were added (${answer.length})`);
      // Written right of the equals sign, on its line.
      const right = Math.max(...equals.map((b) => b.maxX));
      const mid =
        (Math.min(...equals.map((b) => b.minY)) + Math.max(...equals.map((b) => b.maxY))) / 2;
      for (const { box: b } of answer) {
        assert.ok(b.minX > right, "answer right of the equals sign");
        assert.ok(b.minY < mid && b.maxY > mid - 40, "answer on the formula's line");
      }
      // What is drawn reads back as the whole line through the local OCR worker.
      const png = await page.screenshot({
        clip: { x: x0 - 30, y: y0 - 40, width: 480, height: 110 },
      });
      const worker = spawnSync("python3", [path.join(repoRoot, "tools/ocr-worker/ocr_worker.py")], {
        input: `${JSON.stringify({ clusterId: "line", engine: "pix2text", mode: "formula", imageBase64: png.toString("base64") })}\n`,
        encoding: "utf8",
        timeout: 60_000,
      });
      assert.equal(JSON.parse(worker.stdout).text, "12+30=42", worker.stderr);
      assert.deepEqual(ctx.pageErrors, []);
    },
    { timeoutMs: 180_000 },
  );
}

test(
  "a pen-down on the answer dismisses it, elsewhere accepts it; Escape dismisses",
  async (ctx) => {
    const { page, box, strokes, write, path } = await openWorkspace(ctx, ctx.appUrl, "full");
    const x0 = box.x + 120;
    const y0 = box.y + 200;
    await write("1 + 2 =", x0, y0);
    const bubble = page.locator(".vel-math-bubble");
    await bubble.waitFor({ timeout: 120_000 });
    await page.keyboard.press("Escape");
    await bubble.waitFor({ state: "detached" });

    // A second formula: writing far away accepts its answer without the bubble's learning.
    const y1 = y0 + 200;
    await write("2 + 1 =", x0, y1);
    await bubble.waitFor({ timeout: 120_000 });
    const before = (await strokes()).length;
    await path([
      [x0 + 600, y1 + 150],
      [x0 + 640, y1 + 150],
    ]);
    await bubble.waitFor({ state: "detached" });
    const after = (await strokes()).length;
    assert.ok(after > before + 1, `the answer was written (${before} → ${after})`);

    // A third: a pen-down on the previewed answer dismisses it and writes nothing of it.
    const y2 = y1 + 150;
    await write("1 + 1 =", x0, y2);
    await bubble.waitFor({ timeout: 120_000 });
    const preview = await page.locator(".vel-math-preview polyline").first().boundingBox();
    const shown = (await strokes()).length;
    const cx = preview.x + preview.width / 2;
    const cy = preview.y + preview.height / 2;
    await path([
      [cx, cy],
      [cx + 3, cy + 3],
    ]);
    await bubble.waitFor({ state: "detached" });
    assert.equal((await strokes()).length, shown + 1, "only the pen's own stroke was added");
    assert.deepEqual(ctx.pageErrors, []);
  },
  { timeoutMs: 180_000 },
);

test("with the auto mode off an equals sign asks nothing and shows nothing", async (ctx) => {
  const { page, box, requests, settings, write, strokes } = await openWorkspace(
    ctx,
    ctx.appUrl,
    "full",
  );
  await settings({ mathAutoMode: "off", mathAutoEval: false });
  await write("1 + 2 =", box.x + 120, box.y + 200);
  // The waiting bar never shows, so nothing was scheduled; the strokes are all there.
  assert.equal((await strokes()).length, 6);
  assert.equal(await page.locator(".vel-math-wave-bar, .vel-math-bubble").count(), 0);
  assert.deepEqual(requests, []);
});

test("an unreadable formula shows nothing in silent-suggest and the fallback in always", async (ctx) => {
  const { page, box, settings, write } = await openWorkspace(ctx, ctx.appUrl, "full");
  await write("%%%%%%%%% =", box.x + 120, box.y + 200);
  const bar = page.locator(".vel-math-wave-bar");
  await bar.waitFor({ timeout: 120_000 });
  await bar.waitFor({ state: "detached", timeout: 120_000 });
  assert.equal(await page.locator(".vel-math-bubble").count(), 0);
  await settings({ mathAutoMode: "always", mathAutoEval: true });
  await write("%%%%%%%%% =", box.x + 120, box.y + 400);
  const bubble = page.locator(".vel-math-bubble");
  await bubble.waitFor({ timeout: 120_000 });
  assert.equal(await bubble.getAttribute("data-kind"), "complex-fallback");
  await page.locator(".vel-math-fallback-msg").waitFor();
});

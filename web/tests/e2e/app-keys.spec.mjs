// The canvas keys on the app's own main screen in Chromium: a new workspace,
// a pen stroke, the top bar's undo at once, Ctrl+Z / Ctrl+Shift+Z / Ctrl+Y,
// Tab and Escape for zen mode, a pasted picture, Delete, and a lasso moved
// with its box.
import { assert, test } from "./harness.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { storeChunk, TINY_PNG as PNG } from "./support/appAssets.mjs";
import { emulateOpticalTier } from "./support/tiers.mjs";

async function newWorkspace({ newPage, appUrl, context }, tier) {
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const page = await newPage();
  await emulateOpticalTier(page, context, tier);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  assert.equal(
    await page.evaluate(() => document.documentElement.getAttribute("data-optical-tier")),
    tier,
  );
  await page.getByRole("button", { name: "新建工作区" }).first().click();
  const canvas = page.locator(".study-workspace .vel-canvas").first();
  await canvas.waitFor();
  const content = (kind) =>
    page.evaluate(
      async ([file, key]) => {
        const { useVelStore } = await import(`/assets/${file}`);
        return Object.values(useVelStore.getState()[key]).flat().length;
      },
      [storeChunk, kind],
    );
  const until = async (what, test) => {
    for (let i = 0; i < 200; i++) {
      if (await test()) return;
      await page.waitForTimeout(25);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  return { page, canvas: await canvas.boundingBox(), content, until };
}

for (const tier of ["full", "specular"]) {
  test(
    `every canvas key works from the main screen, and undo is there as soon as a stroke is (${tier})`,
    async (ctx) => {
      const { page, canvas, content, until } = await newWorkspace(ctx, tier);
      const pen = await cdpPen(page);
      const x0 = canvas.x + canvas.width / 2 - 120;
      const y0 = canvas.y + canvas.height / 2;
      await pen("mouseMoved", x0, y0);
      await pen("mousePressed", x0, y0);
      for (let i = 1; i <= 24; i++) await pen("mouseMoved", x0 + i * 10, y0 + (i % 2) * 30);
      await pen("mouseReleased", x0 + 240, y0);
      await until("the stroke", async () => (await content("strokesByTarget")) === 1);

      // The top bar's undo follows the stroke at once, not at the next unrelated render.
      const undo = page.getByRole("button", { name: "撤销 (Ctrl+Z)" });
      await page.waitForFunction((button) => !button.disabled, await undo.elementHandle(), {
        timeout: 1000,
      });

      const strokesAfter = async (key, count) => {
        await page.keyboard.press(key);
        await until(
          `${count} strokes after ${key}`,
          async () => (await content("strokesByTarget")) === count,
        );
      };
      await strokesAfter("Control+Z", 0);
      await strokesAfter("Control+Shift+Z", 1);
      await strokesAfter("Control+Z", 0);
      await strokesAfter("Control+Y", 1);

      await page.keyboard.press("Tab");
      await page.locator(".zen-exit-pill").waitFor();
      await page.keyboard.press("Escape");
      await page.locator(".zen-exit-pill").waitFor({ state: "detached" });
      await page.getByRole("button", { name: "撤销 (Ctrl+Z)" }).waitFor();

      // A picture from another program pastes as an image, selected; Delete removes it.
      await page.evaluate(
        async (bytes) => {
          const blob = new Blob([new Uint8Array(bytes)], { type: "image/png" });
          await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
        },
        [...PNG],
      );
      await page.keyboard.press("Control+V");
      await until("the pasted image", async () => (await content("imagesByTarget")) === 1);
      await page.locator(".vel-selection-interior").waitFor();
      await page.keyboard.press("Delete");
      await until("the image deleted", async () => (await content("imagesByTarget")) === 0);
      await page.keyboard.press("Control+Z");
      await until("the image back", async () => (await content("imagesByTarget")) === 1);
      assert.deepEqual(ctx.pageErrors, []);
    },
    { timeoutMs: 90_000 },
  );

  test(`a lasso selection dragged on the main screen keeps its box on the strokes (${tier})`, async (ctx) => {
    const { page, canvas, content, until } = await newWorkspace(ctx, tier);
    const pen = await cdpPen(page);
    const cx = canvas.x + canvas.width / 2;
    const cy = canvas.y + canvas.height / 2;
    for (const dy of [-30, 30]) {
      await pen("mouseMoved", cx - 100, cy + dy);
      await pen("mousePressed", cx - 100, cy + dy);
      for (let i = 1; i <= 20; i++) await pen("mouseMoved", cx - 100 + i * 10, cy + dy);
      await pen("mouseReleased", cx + 100, cy + dy);
    }
    await until("two strokes", async () => (await content("strokesByTarget")) === 2);

    // The pen box's lasso slot.
    await page.locator('[data-wheel-item^="tool-select-lasso"]').first().click();
    const lasso = [
      [cx - 130, cy - 60],
      [cx + 130, cy - 60],
      [cx + 130, cy + 60],
      [cx - 130, cy + 60],
      [cx - 130, cy - 55],
    ];
    await page.mouse.move(...lasso[0]);
    await page.mouse.down();
    for (const [x, y] of lasso.slice(1)) await page.mouse.move(x, y, { steps: 6 });
    await page.mouse.up();
    const interior = page.locator(".vel-selection-interior");
    await interior.waitFor();
    const before = await interior.boundingBox();

    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 60, cy + 45, { steps: 8 });
    await page.mouse.up();
    await page.waitForFunction(
      ([x, y]) => {
        const box = document.querySelector(".vel-selection-interior")?.getBoundingClientRect();
        return box && Math.abs(box.x - x) > 20 && Math.abs(box.y - y) > 20;
      },
      [before.x, before.y],
      { timeout: 3000 },
    );
    const after = await interior.boundingBox();
    assert.ok(Math.abs(after.x - before.x - 60) <= 3, JSON.stringify({ before, after }));
    assert.ok(Math.abs(after.y - before.y - 45) <= 3, JSON.stringify({ before, after }));
    assert.ok(Math.abs(after.width - before.width) <= 1, JSON.stringify({ before, after }));
    assert.deepEqual(ctx.pageErrors, []);
  });
}

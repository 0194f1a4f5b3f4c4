// The recognition settings from the workspace top bar in Chromium: the
// evaluation mode, a glyph captured on the pad, and the handwriting font.
import { readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { assert, test } from "./harness.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const storeChunk = readdirSync(path.join(repoRoot, "build/web/assets")).find((name) =>
  /^app-store-.*\.js$/.test(name),
);
const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

async function openSettings({ newPage, appUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  await page.getByRole("button", { name: "新建工作区" }).first().click();
  await page.locator(".study-workspace .vel-canvas").first().waitFor();
  const settings = () =>
    page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      return useVelStore.getState().workspaceSettings;
    }, storeChunk);
  const patch = (p) =>
    page.evaluate(
      async ([file, value]) => {
        const { useVelStore } = await import(`/assets/${file}`);
        useVelStore.getState().setWorkspaceSettings(value);
      },
      [storeChunk, p],
    );
  return { page, settings, patch };
}

test("the evaluation mode shows the stored settings and stores the chosen mode", async (ctx) => {
  const { page, settings, patch } = await openSettings(ctx);
  await patch({ mathAutoEval: false, mathAutoMode: undefined });
  await page.getByRole("button", { name: "设置" }).first().click();
  await page.getByRole("tab", { name: "OCR 与 Math Notes" }).click();
  const modes = page.getByRole("radiogroup", { name: "手写求值模式" });
  assert.equal(
    await modes.getByRole("radio", { name: "纯笔记" }).getAttribute("aria-checked"),
    "true",
  );
  await modes.getByRole("radio", { name: "总是提示" }).click();
  const s = await settings();
  assert.deepEqual([s.mathAutoMode, s.mathAutoEval], ["always", true]);
  assert.deepEqual(ctx.pageErrors, []);
});

test("a glyph written on the pad is saved to the bank", async (ctx) => {
  const { page } = await openSettings(ctx);
  await page.getByRole("button", { name: "设置" }).first().click();
  await page.getByRole("tab", { name: "OCR 与 Math Notes" }).click();
  await page.getByRole("button", { name: "采集 4" }).click();
  const pad = page.locator(".vel-glyph-pad-surface");
  await pad.scrollIntoViewIfNeeded();
  const box = await pad.boundingBox();
  // Pad units: 320 × 112, letterboxed in its box.
  const s = Math.min(box.width / 320, box.height / 112);
  const ox = box.x + (box.width - 320 * s) / 2;
  const oy = box.y + (box.height - 112 * s) / 2;
  const at = (x, y) => [ox + x * s, oy + (11 + 68 * y) * s];
  const draw = async (points) => {
    await page.mouse.move(...at(...points[0]));
    await page.mouse.down();
    for (const p of points.slice(1)) await page.mouse.move(...at(...p), { steps: 6 });
    await page.mouse.up();
  };
  await draw([
    [170, 0.03],
    [140, 0.62],
    [185, 0.62],
  ]);
  await draw([
    [176, 0.06],
    [175, 1],
  ]);
  await page.getByRole("button", { name: "保存笔迹" }).click();
  await page.getByText("已保存 4 的笔迹。").waitFor();
  await page.getByText("已学习 1 / 67 个字符 · 1 份笔迹").waitFor();
  assert.equal(await page.getByRole("list", { name: "4 的笔迹样本" }).locator("li").count(), 1);
});

test("a TTF loads as the one handwriting face, files past the limits are refused, clearing removes it", async (ctx) => {
  const { page } = await openSettings(ctx);
  await page.getByRole("button", { name: "设置" }).first().click();
  await page.getByRole("tab", { name: "OCR 与 Math Notes" }).click();
  const input = page.getByLabel("TTF 字体文件");
  const dir = scratchDir("velto-font-");
  const status = page.locator(
    ".vel-settings-group[aria-labelledby='vel-font-title'] [role='status']",
  );
  const refused = "请选择不超过 32 MB 的 TTF 字体";
  // Sizes at the limits pass the checks and then fail as fonts; past them they are refused.
  // Outcomes alternate so each wait sees a new status.
  const cases = [
    { name: "tiny.ttf", size: 11, shows: refused },
    { name: "SHORT.TTF", size: 12, shows: "无法载入字体" },
    { name: "large.ttf", size: 32 * 1024 * 1024 + 1, shows: refused },
    { name: "exact.ttf", size: 32 * 1024 * 1024, shows: "无法载入字体" },
    { name: "font.otf", size: 1024, shows: refused },
  ];
  for (const { name, size, shows } of cases) {
    const file = path.join(dir, name);
    writeFileSync(file, Buffer.alloc(size));
    await input.setInputFiles(file);
    await status.filter({ hasText: shows }).waitFor();
    assert.equal(
      await page.evaluate(() =>
        document.documentElement.style.getPropertyValue("--vel-handwriting-font"),
      ),
      "",
      name,
    );
  }
  await input.setInputFiles(DEJAVU);
  await page.getByText("已载入 DejaVuSans.ttf").waitFor();
  await input.setInputFiles(DEJAVU);
  await page.getByText("已载入 DejaVuSans.ttf").waitFor();
  const faces = () =>
    page.evaluate(() => ({
      faces: [...document.fonts].filter((f) => f.family.includes("Velto Handwriting")).length,
      property: document.documentElement.style.getPropertyValue("--vel-handwriting-font"),
    }));
  assert.deepEqual(await faces(), { faces: 1, property: '"Velto Handwriting"' });
  await page.reload();
  // After a reload the stored font is applied again, whichever screen the app opens on.
  await page.waitForFunction(() =>
    document.documentElement.style.getPropertyValue("--vel-handwriting-font"),
  );
  const settingsButton = page.getByRole("button", { name: "设置" }).first();
  const newWorkspace = page.getByRole("button", { name: "新建工作区" }).first();
  await settingsButton.or(newWorkspace).first().waitFor();
  if (!(await settingsButton.isVisible())) await newWorkspace.click();
  await settingsButton.click();
  await page.getByRole("tab", { name: "OCR 与 Math Notes" }).click();
  await page.getByRole("button", { name: "移除" }).click();
  await page.getByText("已恢复默认字体").waitFor();
  assert.deepEqual(await faces(), { faces: 0, property: "" });
});

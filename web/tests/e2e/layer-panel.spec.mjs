// The layers panel in Chromium over the real store and IndexedDB, driven with
// real mouse and keyboard input.
import { createRequire } from "node:module";
import { assert, pageResult, test as harnessTest } from "./harness.mjs";

const require = createRequire(import.meta.url);

function test(name, body) {
  harnessTest(name, async ({ newPage, testPageUrl, pageErrors }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 900, height: 800 });
    await page.goto(testPageUrl("layer-panel.html"));
    assert.equal(await pageResult(page), "ready");
    await page.getByRole("region", { name: "图层设置" }).waitFor();
    await body(page);
    assert.deepEqual(pageErrors.map(String), []);
  });
}

const state = (page) => page.evaluate(() => window.__testApi.state());
const rowNames = (page) =>
  page.locator(".vel-layer-row .vel-layer-name > span:first-child").allTextContents();
const row = (page, name) => page.locator(".vel-layer-row", { hasText: name });

test("shows the used layers, the current layer's slider and the authors", async (page) => {
  const panel = page.locator("section.vel-layer-controls");
  assert.equal(await panel.getAttribute("data-wheel-zone"), "layer-panel");
  assert.equal(await panel.getAttribute("data-layer-mode"), "auto");
  assert.deepEqual(await rowNames(page), ["签字笔", "铅笔"]);
  assert.equal(await row(page, "签字笔").locator(".is-current").textContent(), "当前");
  await page.getByRole("slider", { name: "签字笔 不透明度" }).waitFor();
  const authors = await page.locator(".vel-layer-author").allTextContents();
  assert.deepEqual(authors, ["安所有者1", "博协作者2"]);

  await page.addScriptTag({ path: require.resolve("axe-core/axe.min.js") });
  const result = await page.evaluate(() =>
    window.axe.run(document.querySelector("section"), {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] },
      rules: { "color-contrast": { enabled: false } },
    }),
  );
  assert.deepEqual(
    result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(", ")}`),
    [],
  );

  await page.getByRole("button", { name: "显示空图层 (8)" }).click();
  assert.equal((await rowNames(page)).length, 10);
  await page.getByRole("button", { name: "收起空图层" }).click();
  assert.equal((await rowNames(page)).length, 2);
});

test("creates a layer, renames it with Enter and cancels a rename with Escape", async (page) => {
  await page.getByRole("button", { name: "新建图层" }).click();
  assert.equal((await rowNames(page))[0], "图层 1");
  assert.equal(await row(page, "图层 1").locator(".is-current").count(), 1);
  const panel = page.locator("section.vel-layer-controls");
  assert.equal(await panel.getAttribute("data-layer-mode"), "manual");
  assert.equal(await page.getByRole("button", { name: /显示空图层/ }).count(), 0);

  await row(page, "图层 1").locator(".vel-layer-name").dblclick();
  const input = page.getByRole("textbox", { name: "重命名 图层 1" });
  const selected = await input.evaluate(
    (el) =>
      document.activeElement === el && el.selectionEnd - el.selectionStart === el.value.length,
  );
  assert.ok(selected, "the rename field is not focused with its text selected");
  await page.keyboard.type("草图");
  await page.keyboard.press("Enter");
  assert.equal((await rowNames(page))[0], "草图");
  assert.ok((await page.evaluate(() => window.__testApi.storedLayers())).includes("草图"));

  await page.getByRole("button", { name: "重命名 草图" }).click();
  await page.keyboard.type("废弃");
  await page.keyboard.press("Escape");
  assert.equal((await rowNames(page))[0], "草图");
  assert.equal((await state(page)).undoEntries, 2);
});

test("dragging a row onto another reorders; hiding, locking and deleting act on the layer", async (page) => {
  await row(page, "铅笔").dragTo(row(page, "签字笔"));
  // Reordering switches to manual mode, which lists every layer.
  const names = await rowNames(page);
  assert.equal(names.length, 10);
  assert.equal(names.indexOf("铅笔") + 1, names.indexOf("签字笔"));
  const ids = (await state(page)).layers.map((l) => l.id);
  assert.ok(ids.indexOf("tool:pencil") > ids.indexOf("tool:gel"));

  await page.getByRole("button", { name: "隐藏 签字笔" }).click();
  assert.equal(await row(page, "签字笔").locator("[data-hidden]").count(), 1);
  await page.getByRole("button", { name: "锁定 签字笔" }).click();
  assert.ok(await page.getByRole("button", { name: "删除 签字笔" }).isDisabled());
  await page.getByRole("button", { name: "解锁 签字笔" }).click();
  await page.getByRole("button", { name: "删除 签字笔" }).click();
  assert.deepEqual((await state(page)).strokes, ["s3"]);
  await page.evaluate(() => window.__testApi.undo());
  assert.deepEqual((await state(page)).strokes, ["s1", "s2", "s3"]);
});

test("a keyboard opacity change is one undo step; the author filter hides and highlights", async (page) => {
  const slider = page.getByRole("slider", { name: "签字笔 不透明度" });
  await slider.focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowLeft");
  const after = await state(page);
  assert.equal(after.layers.find((l) => l.id === "tool:gel").opacity, 0.97);
  assert.equal(after.undoEntries, 1);
  await page.getByRole("button", { name: "签字笔 不透明度 97%" }).waitFor();

  await page.getByRole("button", { name: "隐藏 博" }).click();
  assert.deepEqual((await state(page)).hiddenAuthorIds, ["bob"]);
  await page.getByRole("button", { name: "显示所有笔迹" }).click();
  assert.deepEqual((await state(page)).hiddenAuthorIds, []);
  await page.getByTitle("高亮 安").click();
  assert.equal((await state(page)).highlightedAuthorId, "ann");
  await page.getByRole("button", { name: "显示全部作者" }).click();
  assert.equal((await state(page)).highlightedAuthorId, null);
});

// The paper and margin views in Chromium, driven with real input; every
// report is read back from the test page's log. Screenshots go to
// test-output/paper/, each checked for its controls.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { assert, test as harnessTest } from "./harness.mjs";
import { axeViolations, ROLE_AND_NAME_RULES } from "./support/axe.mjs";
import { expectControlsDrawn } from "./support/pictures.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const shots = path.join(repoRoot, "test-output/paper");

function test(name, body) {
  harnessTest(name, async ({ newPage, testPageUrl, pageErrors }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 1200, height: 900 });
    await page.goto(testPageUrl("paper.html"));
    await page.getByTestId("toolbar").waitFor();
    await body(page);
    assert.deepEqual(pageErrors.map(String), []);
  });
}

const takeLog = (page) =>
  page.evaluate(() => {
    const entries = window.paperLog;
    window.paperLog = [];
    return entries;
  });

const pressed = (locator) => locator.getAttribute("aria-pressed");

test("each control of the paper chooser reports its own patch", async (page) => {
  const controls = page.getByTestId("controls");
  const button = (name) => controls.getByRole("button", { name, exact: true });

  await button("方格").click();
  assert.equal(await button("方格").getAttribute("title"), "方格纸");
  assert.equal(await pressed(button("方格")), "true");
  assert.equal(await pressed(button("点线横")), "false");

  await button("黑板绿").click();
  assert.equal(await pressed(button("黑板绿")), "true");
  assert.ok((await controls.textContent()).includes("经典黑板绿"), "full tone label not shown");
  const check = controls.locator('[aria-pressed="true"] .vel-paper-swatch-check');
  assert.equal(await check.count(), 1, "one check mark on the selected tone");
  assert.equal(await check.getAttribute("stroke"), "#FFFFFF");
  assert.equal(await controls.locator(".vel-paper-tone").count(), 11);
  await button("纯净素白").click();
  assert.equal(await check.getAttribute("stroke"), "#16171A");

  await button("疏 36").click();
  assert.equal(await pressed(button("疏 36")), "true");
  assert.equal(await pressed(button("中 28")), null);

  const spacing = controls.getByRole("slider", { name: "网格间距" });
  await spacing.focus();
  await page.keyboard.press("End");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowRight");
  assert.ok((await controls.textContent()).includes("13px"), "spacing value not shown in px");

  const opacity = controls.getByRole("slider", { name: "线条不透明度" });
  await opacity.focus();
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  assert.ok((await controls.textContent()).includes("25%"), "opacity not shown in percent");

  assert.deepEqual(await takeLog(page), [
    ["controls", { pattern: "grid" }],
    ["controls", { tone: "chalkboard" }],
    ["controls", { tone: "white" }],
    ["controls", { spacing: 36 }],
    ["controls", { spacing: 48 }],
    ["controls", { spacing: 12 }],
    ["controls", { spacing: 13 }],
    ["controls", { opacity: 0.15 }],
    ["controls", { opacity: 0.2 }],
    ["controls", { opacity: 0.25 }],
  ]);
});

test("custom colours show the effective value in upper case and reset together", async (page) => {
  const controls = page.getByTestId("controls");
  const reset = controls.getByRole("button", { name: "重置自定义颜色" });
  assert.equal(await reset.count(), 0, "reset offered without custom colours");
  assert.ok((await controls.textContent()).includes("#CFDCE2"), "tone line colour not shown");

  await controls.getByLabel("底色").fill("#1a2b3c");
  await controls.getByLabel("线色").fill("#abcdef");
  const text = await controls.locator(".vel-paper-colors").textContent();
  assert.ok(text.includes("#1A2B3C") && text.includes("#ABCDEF"), `colour values: ${text}`);
  await reset.click();
  assert.equal(await reset.count(), 0, "reset still offered");
  assert.ok((await controls.textContent()).includes("#F8F7F0"), "tone colour not back");
  assert.deepEqual(await takeLog(page), [
    ["controls", { customBgColor: "#1A2B3C" }],
    ["controls", { customLineColor: "#ABCDEF" }],
    ["controls", { customBgColor: null, customLineColor: null }],
  ]);
});

test("a board with legacy paper shows it as its own until it follows the global default", async (page) => {
  await page.getByRole("button", { name: "纸张背景" }).click();
  const panel = page.getByRole("group", { name: "纸张背景" });
  const classes = (await panel.getAttribute("class")).split(" ");
  for (const name of ["vel-popover-panel", "vel-paper-popover", "vel-popover-start", "lg-modal"])
    assert.ok(classes.includes(name), `panel classes: ${classes.join(" ")}`);
  assert.equal(await panel.getByRole("heading", { level: 3 }).textContent(), "纸张背景");
  assert.ok((await panel.textContent()).includes("当前文档独立设置"));
  assert.equal(await pressed(panel.getByRole("button", { name: "方格", exact: true })), "true");
  assert.equal(await pressed(panel.getByRole("button", { name: "豆沙绿" })), "true");

  await panel.getByRole("button", { name: "恢复跟随全局默认" }).click();
  assert.ok((await panel.textContent()).includes("跟随全局默认"));
  assert.equal(await panel.getByRole("button", { name: "恢复跟随全局默认" }).isDisabled(), true);
  assert.equal(await pressed(panel.getByRole("button", { name: "点线横" })), "true");

  // a change starts from the shown paper and becomes the document's own
  await panel.getByRole("button", { name: "等轴" }).click();
  assert.ok((await panel.textContent()).includes("当前文档独立设置"));
  assert.deepEqual(await takeLog(page), [
    ["follow-global", null],
    ["board", { pattern: "isometric" }],
  ]);
});

test("a custom artboard is clamped to 1..100000 on blur and on Enter", async (page) => {
  await page.getByRole("button", { name: "纸张背景" }).click();
  const panel = page.getByRole("group", { name: "纸张背景" });
  const select = panel.getByRole("combobox", { name: "画板画幅" });
  assert.ok((await select.textContent()).includes("无限无界"));
  await select.click();
  await page.getByRole("option", { name: "自定义" }).click();
  assert.ok(await panel.isVisible(), "choosing from the select closed the popover");
  const width = panel.getByLabel("宽");
  const height = panel.getByLabel("高");
  assert.equal(await width.inputValue(), "1200");
  await width.fill("0");
  await height.focus();
  assert.equal(await width.inputValue(), "1");
  await height.fill("250000");
  await page.keyboard.press("Enter");
  assert.equal(await height.inputValue(), "100000");
  // an emptied field keeps the size it had
  await width.fill("");
  await height.focus();
  assert.equal(await width.inputValue(), "1");
  await select.click();
  await page.getByRole("option", { name: "A4 横向" }).click();
  assert.deepEqual(await takeLog(page), [
    ["artboard", { preset: "custom", width: 1200, height: 800 }],
    ["artboard", { preset: "custom", width: 1, height: 800 }],
    ["artboard", { preset: "custom", width: 1, height: 100000 }],
    ["artboard", { preset: "a4-landscape", width: 1123, height: 794 }],
  ]);
});

test("a scratch pad without its own paper follows the global default", async (page) => {
  await page.getByRole("button", { name: "草稿纸背景" }).click();
  const panel = page.getByRole("group", { name: "草稿纸背景" });
  assert.equal(await panel.getByRole("heading", { level: 3 }).textContent(), "草稿纸背景");
  assert.ok((await panel.textContent()).includes("跟随全局默认"));
  assert.equal(await panel.getByRole("combobox").count(), 0, "artboard offered on a scratch pad");
  assert.equal(await panel.getByRole("button", { name: "恢复跟随全局默认" }).isDisabled(), true);
  await panel.getByRole("button", { name: "牛皮纸" }).click();
  assert.deepEqual(await takeLog(page), [["scratchpad", { tone: "kraft" }]]);
  const global = page.getByTestId("global-panel");
  assert.equal(await global.getByRole("heading", { level: 3 }).textContent(), "全局默认纸张模板");
  assert.equal(await global.getByRole("button", { name: "设为全局默认" }).count(), 0);
});

test("margins stay within 0..320 and the equal preset is pressed", async (page) => {
  const docTrigger = page.getByRole("button", { name: "页边距", exact: true });
  assert.ok(
    (await docTrigger.textContent()).includes("320px"),
    "a stored 400 does not read as 320",
  );
  await docTrigger.click();
  const panel = page.getByRole("group", { name: "页边距", exact: true });
  assert.ok((await panel.textContent()).includes("在页面两侧和下方留出书写空间。"));
  const slider = panel.getByRole("slider", { name: "页边距宽度" });
  assert.equal(await slider.inputValue(), "320");
  await slider.focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("PageUp");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("Home");
  assert.equal((await docTrigger.textContent()).includes("px"), false, "0 shown in the trigger");
  await panel.getByRole("button", { name: "宽敞 220" }).click();
  assert.equal(await pressed(panel.getByRole("button", { name: "宽敞 220" })), "true");
  await page.keyboard.press("Escape");

  const globalTrigger = page.getByRole("button", { name: "默认页边距" });
  await globalTrigger.click();
  const globalPanel = page.getByRole("group", { name: "默认页边距" });
  assert.ok((await globalPanel.textContent()).includes("用于尚未单独设置页边距的 PDF 和 DOCX。"));
  assert.equal(await pressed(globalPanel.getByRole("button", { name: "适中 120" })), "true");
  assert.equal(await pressed(globalPanel.getByRole("button", { name: "关闭 0" })), null);
  await globalPanel.getByRole("slider", { name: "页边距宽度" }).focus();
  await page.keyboard.press("End");

  const entries = await takeLog(page);
  assert.deepEqual(entries, [
    ["doc-margin", 319],
    ["doc-margin", 0],
    ["doc-margin", 220],
    ["global-margin", 320],
  ]);
});

test("the global margin label hides on small screens; the value stays", async (page) => {
  await page.setViewportSize({ width: 479, height: 800 });
  const trigger = page.getByRole("button", { name: "默认页边距" });
  assert.equal(await trigger.getByText("默认页边距").isVisible(), false);
  assert.equal(await trigger.getByText("120px").isVisible(), true);
  assert.equal(
    await page.getByRole("button", { name: "纸张背景" }).getByText("纸张").isVisible(),
    false,
  );
  await page.setViewportSize({ width: 1200, height: 900 });
  assert.equal(await trigger.getByText("默认页边距").isVisible(), true);
});

test("axe-core finds no role or name violations", async (page) => {
  const rules = [...ROLE_AND_NAME_RULES, "empty-heading", "heading-order"];
  const audit = async (stage) => assert.deepEqual(await axeViolations(page, rules), [], stage);
  await audit("closed");
  await page.getByRole("button", { name: "纸张背景" }).click();
  await page.getByRole("group", { name: "纸张背景" }).getByRole("combobox").click();
  await page.getByRole("option", { name: "自定义" }).click();
  await audit("paper popover with a custom artboard");
  await page.getByRole("button", { name: "页边距", exact: true }).click();
  await audit("margin popover");
});

// The parts of each view that must show in its screenshot.
const within = (view) => `${view} :is(h3, h4, p, label, button, .lg-slider)`;

test("screenshots of each view, light and dark, show their controls", async (page) => {
  mkdirSync(shots, { recursive: true });
  const expectShown = (name, controls, element) =>
    expectControlsDrawn(page, { file: path.join(shots, `${name}.png`), controls, element });
  for (const theme of ["light", "dark"]) {
    await page.goto(page.url().replace(/\?.*$/, "") + `?theme=${theme}`);
    await page.evaluate(() => document.fonts.ready);
    const controls = page.getByTestId("controls");
    await expectShown(`paper-controls-${theme}`, within("[data-testid=controls]"), controls);
    const panel = page.getByTestId("global-panel");
    await expectShown(`paper-panel-${theme}`, within("[data-testid=global-panel]"), panel);
    await page.getByRole("button", { name: "纸张背景" }).click();
    await page.getByRole("group", { name: "纸张背景" }).getByRole("combobox").click();
    await page.getByRole("option", { name: "自定义" }).click();
    await expectShown(`paper-popover-${theme}`, within(".vel-paper-popover"));
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "页边距", exact: true }).click();
    const margins = page.getByRole("group", { name: "页边距", exact: true });
    await expectShown(`margin-popover-${theme}`, within(".vel-margin-popover"), margins);
  }
});

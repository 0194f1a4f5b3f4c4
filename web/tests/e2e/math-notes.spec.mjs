// Maths lines in a note on the app's main screen in Chromium: a workspace
// opened from its card, T in its canvas pane, the lines typed and answered;
// and the recogniser's cluster image in a real canvas.
import { assert, pageResult, test } from "./harness.mjs";

const LINES = ["1/3 + 1/6 =", "3/4 =", "y = x^2", "diff(x^3, x) ="];

test("maths lines typed into a note on a workspace canvas are answered exactly", async (ctx) => {
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.goto(ctx.testPageUrl("app-main.html"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  await page.evaluate(() => window.__testApi.emptyWorkspace("算式"));
  // Made elsewhere it may open at once; the user comes to it from the library's card.
  const back = page.getByRole("button", { name: "返回书架" });
  if (await back.count()) await back.click();
  await page.getByRole("button", { name: "打开 算式" }).click();
  const canvas = page.locator(".vel-workspace-stage .vel-canvas").first();
  await canvas.waitFor();
  const box = await canvas.boundingBox();
  await page.mouse.move(box.x + 200, box.y + 120);
  await page.keyboard.press("t");
  const editor = page.locator("textarea.vel-note-editor");
  await editor.waitFor();
  for (const [i, line] of LINES.entries()) {
    if (i > 0) await page.keyboard.press("Enter");
    await page.keyboard.type(line);
  }
  await page.keyboard.press("Control+Enter");
  await editor.waitFor({ state: "detached" });
  const results = page.locator(".vel-markdown-content .vel-math-result");
  await page.waitForFunction(
    () => document.querySelectorAll(".vel-markdown-content .vel-math-result").length === 4,
  );
  const answers = await results.evaluateAll((els) =>
    els.map((el) => ({
      text: el.querySelector(".vel-math-handwriting")?.textContent,
      formula: el.querySelector(".vel-math-katex annotation")?.textContent,
      plot: !!el.querySelector("svg.vel-math-plot"),
    })),
  );
  assert.deepEqual(
    answers.map((a) => [a.text, a.plot]),
    [
      ["1/3 + 1/6 = 1/2", false],
      ["3/4 = 0.75", false],
      ["y = x^2", true],
      ["3x^2", false],
    ],
  );
  assert.match(answers[0].formula, /\\frac\{1\}\{2\}$/);
  assert.equal(answers[3].formula, "3 \\cdot x^{2}");
  assert.deepEqual(ctx.pageErrors, []);
});

test("a cluster 10 units tall becomes a black-on-white PNG 144 pixels high", async (ctx) => {
  const page = await ctx.newPage();
  await page.goto(ctx.testPageUrl("cluster-image.html"));
  await pageResult(page);
  const { bar, dot, erased } = await page.evaluate(() => window.__testApi.images());
  // Scale 9.6 makes the 10 units 96 pixels; 24 pixels of margin each side.
  assert.deepEqual([bar.width, bar.height], [Math.ceil(4 * 9.6) + 48, 144]);
  assert.equal(bar.coloured, 0, "the ink is black, whatever the brush's colour");
  assert.equal(bar.corner, 255);
  assert.equal(bar.centre, 0);
  assert.ok(bar.dark > 500, `${bar.dark} dark pixels`);
  // A single dot (a box of one unit, scaled by 96) is a filled disc in the middle.
  assert.deepEqual([dot.width, dot.height, dot.centre], [144, 144, 0]);
  assert.equal(erased, null);
});

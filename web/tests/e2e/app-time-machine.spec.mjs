// The time machine from the app's main screen, in Chromium's tier and in
// WebKitGTK's "specular" one: two strokes, a named milestone, one stroke
// undone, the milestone previewed with its differences (the lost stroke drawn
// red where it was), and the whole workspace restored to it with a safety copy.
import { PNG } from "pngjs";
import { assert, test } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { storeChunk } from "./support/appAssets.mjs";
import { emulateOpticalTier } from "./support/tiers.mjs";

/** Pixels of the shot that are plainly red (the difference colour of removed ink). */
function redPixels(png) {
  const { data } = PNG.sync.read(png);
  let red = 0;
  for (let i = 0; i < data.length; i += 4)
    if (data[i] > 170 && data[i + 1] < 110 && data[i + 2] < 110) red += 1;
  return red;
}

for (const tier of ["full", "specular"]) {
  test(
    `a milestone saved in the time machine shows what changed and restores the workspace (${tier})`,
    async ({ newPage, appUrl, context, pageErrors }) => {
      const page = await newPage();
      await emulateOpticalTier(page, context, tier);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(appUrl("/"));
      await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
      await page.getByRole("button", { name: "新建工作区" }).first().click();
      const canvas = page.locator(".study-workspace .vel-canvas").first();
      await canvas.waitFor();
      const box = await canvas.boundingBox();
      const strokeCount = () =>
        page.evaluate(async (file) => {
          const { useVelStore } = await import(`/assets/${file}`);
          return Object.values(useVelStore.getState().strokesByTarget).flat().length;
        }, storeChunk);

      const pen = await cdpPen(page);
      const x0 = box.x + 80;
      const rows = [box.y + box.height / 2 - 60, box.y + box.height / 2 + 60];
      for (const y of rows) {
        await pen("mouseMoved", x0, y);
        await pen("mousePressed", x0, y);
        for (let i = 1; i <= 24; i++) await pen("mouseMoved", x0 + i * 10, y + (i % 2) * 6);
        await pen("mouseReleased", x0 + 240, y);
      }
      await until(strokeCount, (n) => n === 2, "two strokes");

      await page.getByRole("button", { name: "时光机", exact: true }).click();
      const drawer = page.getByRole("dialog", { name: "版本时光机" });
      await drawer.waitFor();
      await drawer.getByRole("textbox", { name: "里程碑名称" }).fill("里程碑一");
      await drawer.getByRole("button", { name: "保存命名快照" }).click();
      const milestone = drawer.locator(".tm-card", { hasText: "里程碑一" });
      await milestone.waitFor();

      // The second stroke goes; the milestone still has it.
      await page.getByRole("button", { name: "撤销 (Ctrl+Z)" }).click();
      await until(strokeCount, (n) => n === 1, "one stroke after undo");
      await until(
        () => databaseRows(page, "strokes"),
        (r) => r.length === 1,
        "one stored stroke",
      );

      const lostStroke = { x: x0 - 10, y: rows[1] - 14, width: 260, height: 34 };
      assert.equal(redPixels(await page.screenshot({ clip: lostStroke })), 0, "no red before");
      await milestone.locator(".tm-row-main").click();
      const banner = page.getByRole("region", { name: "时光机预览" });
      await banner.getByText("时光机预览 · 里程碑一").waitFor();
      await banner.getByRole("button", { name: "对比差异" }).click();
      await banner.getByText("红：此版原有").waitFor();
      await until(
        async () => redPixels(await page.screenshot({ clip: lostStroke })),
        (n) => n > 40,
        "the lost stroke drawn red",
      );
      const keptStroke = { ...lostStroke, y: rows[0] - 14 };
      assert.equal(redPixels(await page.screenshot({ clip: keptStroke })), 0, "kept ink not red");

      await banner.getByRole("button", { name: "恢复整个工作区到此版本" }).click();
      await drawer.getByText("已恢复整个工作区 · 恢复前已自动保底").waitFor();
      await banner.waitFor({ state: "detached" });
      await until(
        () => databaseRows(page, "strokes"),
        (r) => r.length === 2,
        "both strokes stored again",
      );
      await until(strokeCount, (n) => n === 2, "both strokes shown again");
      await drawer
        .getByRole("button", { name: /展开全部|自动备份/ })
        .first()
        .waitFor();
      const safety = drawer.locator('[data-snapshot-kind="safety"]');
      await safety.first().waitFor();
      assert.match(await safety.first().innerText(), /安全保底/);
      const snapshots = await databaseRows(page, "workspaceSnapshots");
      assert.deepEqual(snapshots.map((s) => s.kind).sort(), ["manual", "safety"]);
      assert.deepEqual(pageErrors, []);
    },
    { timeoutMs: 90_000 },
  );
}

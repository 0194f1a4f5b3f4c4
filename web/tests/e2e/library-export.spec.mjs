// Export from the library as users reach it: a card's "导出" (a .velto backup and
// the ZIP of its resources), the batch bar's "批量导出" of two same-named
// workspaces, a folder's "导出文件夹", and "导出不可用" without fork rights.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { storeChunk } from "./support/appAssets.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

const PYTHON = "/usr/bin/python3";
const entries = (file) =>
  JSON.parse(
    execFileSync(
      PYTHON,
      [
        "-c",
        "import sys,zipfile,json;print(json.dumps([i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()]))",
        file,
      ],
      { encoding: "utf8" },
    ),
  );

test(
  "the library exports a card, a selection and a folder; fork rights gate it",
  async ({ newPage, appUrl }) => {
    const dir = scratchDir("library-export-");
    const page = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();

    // Two new workspaces of the same name; the first gets a stroke on its canvas.
    const pen = await cdpPen(page);
    for (const drawn of [true, false]) {
      await page.getByRole("button", { name: "新建工作区" }).first().click();
      const canvas = page.locator(".vel-canvas").first();
      await canvas.waitFor();
      if (drawn) {
        const box = await canvas.boundingBox();
        const [x0, y0] = [box.x + box.width * 0.3, box.y + box.height * 0.4];
        await pen("mouseMoved", x0, y0);
        await pen("mousePressed", x0, y0);
        for (let i = 1; i <= 12; i++) await pen("mouseMoved", x0 + i * 10, y0 + (i % 2) * 20);
        await pen("mouseReleased", x0 + 120, y0);
        await page.waitForTimeout(300);
      }
      await page.getByRole("button", { name: "返回书架" }).click();
      await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    }
    const title = "未命名工作区";
    const cards = page.getByRole("button", { name: `文档操作 ${title}` });
    assert.equal(await cards.count(), 2);

    const download = async (dialog, button, expected) => {
      const downloaded = page.waitForEvent("download");
      await dialog.getByRole("button", { name: button, exact: true }).click();
      const file = await downloaded;
      assert.equal(file.suggestedFilename(), expected);
      const path = join(dir, `${Date.now()}-${expected}`);
      await file.saveAs(path);
      await dialog.waitFor({ state: "hidden" });
      execFileSync("unzip", ["-tq", path]);
      return path;
    };
    const cardExport = async () => {
      await cards.first().click();
      await page.getByRole("menuitem", { name: "导出", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: `导出「${title}」` });
      await dialog.waitFor();
      return dialog;
    };

    // The card: a backup first, then the PDFs of its resources.
    let dialog = await cardExport();
    const summary = () => dialog.locator(".vel-export-summary").textContent();
    assert.equal(await summary(), "完整工作区备份 · .velto");
    const backup = await download(dialog, "导出", `${title}.velto`);
    assert.ok(entries(backup).includes("manifest.json"));
    dialog = await cardExport();
    await dialog.getByRole("button", { name: /批量导出 PDF/ }).click();
    assert.equal(await summary(), "按分组导出全部资料和画布 · .zip");
    const pdfs = await download(dialog, "下载 ZIP", `${title}.zip`);
    const inside = entries(pdfs);
    assert.ok(inside.length >= 1 && inside.every((n) => n.endsWith(".pdf")), inside.join(", "));
    for (const name of inside) {
      const pdf = join(dir, "entry.pdf");
      writeFileSync(pdf, execFileSync("unzip", ["-p", pdfs, name]));
      execFileSync("qpdf", ["--check", pdf]);
    }

    // Both cards selected: one ZIP, the second backup numbered.
    await page.getByRole("button", { name: "选择", exact: true }).click();
    for (const card of await page.getByRole("button", { name: `选择 ${title}` }).all())
      await card.click();
    await page.getByRole("button", { name: "批量导出" }).click();
    dialog = page.getByRole("dialog", { name: "批量导出 2 个文档" });
    await dialog.waitFor();
    assert.equal(await summary(), "完整工作区备份 · .zip");
    const batch = await download(dialog, "下载 ZIP", "Velto.zip");
    assert.deepEqual(entries(batch), [`${title}.velto`, `${title} (2).velto`]);

    // A folder holding both: its context bar exports it as one ZIP named after it.
    await page.getByRole("button", { name: "新建文件夹" }).click();
    await page.getByRole("dialog", { name: "新建文件夹" }).locator("input").fill("课程");
    await page.getByRole("button", { name: "保存" }).click();
    await page.getByRole("button", { name: "选择", exact: true }).click();
    for (const card of await page.getByRole("button", { name: `选择 ${title}` }).all())
      await card.click();
    await page.getByRole("button", { name: "移动", exact: true }).click();
    await page.getByRole("group", { name: "移动到文件夹" }).getByText("课程").click();
    await page.locator(".lib-item", { hasText: "课程" }).click();
    await page.getByRole("button", { name: "导出文件夹" }).click();
    dialog = page.getByRole("dialog", { name: "导出文件夹「课程」" });
    await dialog.waitFor();
    const folder = await download(dialog, "下载 ZIP", "课程.zip");
    assert.equal(entries(folder).length, 2);

    // In a shared workspace whose owner closed forking and export, nothing starts.
    await page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      useVelStore.setState({ isSharedWorkspace: true, allowForkExport: false });
    }, storeChunk);
    await cards.first().click();
    await page.getByRole("menuitem", { name: "导出", exact: true }).click();
    const blocked = page.getByRole("dialog", { name: "导出不可用" });
    await blocked.waitFor();
    assert.ok(await blocked.getByText("房主已关闭另存与导出。").isVisible());
    assert.equal(await blocked.getByRole("button", { name: "导出", exact: true }).count(), 0);
  },
  { tiers: BOTH_TIERS, timeoutMs: 120_000 },
);

// Canvas export from the app's main screen: a new workspace from the library,
// a pen stroke on its canvas, Ctrl+E and "高清画布": a 300 DPI PNG carries its
// print resolution, the SVG parses and renders, the PDF shows the stroke.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

/** Dark pixels of a PPM raster. */
function darkPixels(file) {
  const data = readFileSync(file);
  const offset = data.indexOf("255\n", 0, "latin1") + 4;
  let dark = 0;
  for (let i = offset; i + 2 < data.length; i += 3)
    if (data[i] < 100 && data[i + 1] < 100 && data[i + 2] < 100) dark++;
  return dark;
}

test(
  "Ctrl+E on a workspace canvas exports PNG at 300 DPI, SVG and PDF",
  async ({ newPage, appUrl }) => {
    const dir = scratchDir("canvas-export-e2e-");
    const page = await newPage();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    await page.getByRole("button", { name: "新建工作区" }).first().click();
    const canvas = page.locator(".vel-canvas").first();
    await canvas.waitFor();
    const box = await canvas.boundingBox();
    const pen = await cdpPen(page);
    const x0 = box.x + box.width * 0.3;
    const y0 = box.y + box.height * 0.4;
    await pen("mouseMoved", x0, y0);
    await pen("mousePressed", x0, y0);
    for (let i = 1; i <= 20; i++) await pen("mouseMoved", x0 + i * 10, y0 + (i % 2) * 30);
    await pen("mouseReleased", x0 + 200, y0);
    await page.waitForTimeout(300);

    const exportAs = async (format, extra) => {
      await page.keyboard.press("Control+e");
      const dialog = page.getByRole("dialog", { name: /^导出「/ });
      await dialog.waitFor();
      assert.ok(await dialog.getByText("高清画布").isVisible());
      assert.equal(await dialog.getByRole("radiogroup", { name: "页面范围" }).count(), 0);
      await dialog.getByRole("radio", { name: format.toUpperCase(), exact: true }).check();
      if (extra) await extra(dialog);
      assert.equal(
        await dialog.locator(".vel-export-summary").textContent(),
        `内容边界 · .${format}`,
      );
      const downloaded = page.waitForEvent("download");
      await dialog.getByRole("button", { name: "导出", exact: true }).click();
      const download = await downloaded;
      assert.match(download.suggestedFilename(), new RegExp(`\\.${format}$`));
      const file = join(dir, `out.${format}`);
      await download.saveAs(file);
      await dialog.waitFor({ state: "hidden" });
      return file;
    };

    const png = await exportAs("png", (d) =>
      d.getByRole("radio", { name: "300 DPI 打印" }).check(),
    );
    const report = execFileSync("pngcheck", ["-v", png], { encoding: "utf8" });
    const chunks = [...report.matchAll(/chunk (\w{4}) at offset/g)].map((m) => m[1]);
    assert.deepEqual(chunks.slice(0, 2), ["IHDR", "pHYs"]);
    assert.equal(chunks.filter((c) => c === "pHYs").length, 1);
    assert.match(report, /11811x11811 pixels\/meter/);

    const svg = await exportAs("svg");
    execFileSync("xmllint", ["--noout", svg]);
    execFileSync("rsvg-convert", ["-f", "png", "-o", join(dir, "svg.png"), svg]);
    execFileSync("/usr/bin/python3", [
      "-c",
      "import sys;from PIL import Image;Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])",
      join(dir, "svg.png"),
      join(dir, "svg.ppm"),
    ]);
    assert.ok(darkPixels(join(dir, "svg.ppm")) > 200, "the SVG shows the stroke");

    const pdf = await exportAs("pdf");
    execFileSync("qpdf", ["--check", pdf]);
    execFileSync("pdftoppm", ["-r", "96", "-singlefile", pdf, join(dir, "pdf")]);
    assert.ok(darkPixels(join(dir, "pdf.ppm")) > 200, "the PDF shows the stroke");

    // The same canvas as a Markdown bundle: notes.md counts the stroke.
    await page.keyboard.press("Control+e");
    const dialog = page.getByRole("dialog", { name: /^导出「/ });
    await dialog.getByRole("button", { name: /Markdown \+ LaTeX/ }).click();
    assert.equal(await dialog.getByRole("radiogroup", { name: "文件格式" }).count(), 0);
    assert.equal(await dialog.locator(".vel-export-summary").textContent(), "内容边界 · .zip");
    const downloaded = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "下载 ZIP" }).click();
    const download = await downloaded;
    assert.match(download.suggestedFilename(), /-markdown\.zip$/);
    const bundle = join(dir, "bundle.zip");
    await download.saveAs(bundle);
    execFileSync("unzip", ["-tq", bundle]);
    const notes = execFileSync("unzip", ["-p", bundle, "notes.md"], { encoding: "utf8" });
    assert.match(notes, /^# .+\n\n笔迹 1 · 笔记 0 · 附件 0\n/);
  },
  { tiers: BOTH_TIERS, timeoutMs: 120_000 },
);

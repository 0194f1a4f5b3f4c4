// A DOCX tab's exports from the app's main screen, with ink on page 2 and a
// clip of it cut into page 2's notes: "Markdown + LaTeX" for page 2 holds
// notes.md and the clip's picture under attachments/; "矢量 PDF" adds a
// "Scratchpad / Page 2" page, and the switch "附加笔记与画布" leaves the notes out.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { until } from "./support/appData.mjs";
import { storeChunk } from "./support/appAssets.mjs";
import { docxWithInkOnPageTwo, onPageTwo } from "./support/docxApp.mjs";

/** Imports mixed.docx from the library, writes on page 2 and cuts a clip of it into page 2's notes. */
async function docxWithInkAndClip(newPage, appUrl) {
  const { page, dir } = await docxWithInkOnPageTwo(newPage, appUrl, "app-export-docx-md-");

  // The clip tool cuts a region of page 2's text into the page notes.
  await page.evaluate(async (file) => {
    const { useVelStore } = await import(`/assets/${file}`);
    useVelStore.getState().setActiveTool("clip");
  }, storeChunk);
  const overlay = page.locator('.docx-page-frame[data-page="2"] .docx-clip-overlay').first();
  await overlay.waitFor();
  const area = await overlay.boundingBox();
  // Below the top of the page, which the reader may have scrolled under the top bar.
  const top = Math.max(area.y, 0) + 150;
  await page.mouse.move(area.x + 60, top);
  await page.mouse.down();
  await page.mouse.move(area.x + 400, top + 120, { steps: 8 });
  await page.mouse.up();
  await until(
    () => onPageTwo(page),
    (n) => n.clips === 1,
    "one clip from page 2",
  );
  await page.evaluate(async (file) => {
    const { useVelStore } = await import(`/assets/${file}`);
    useVelStore.getState().setActiveTool("pen");
  }, storeChunk);

  return { page, dir };
}

test(
  "a DOCX tab exports page 2's ink and clip as a Markdown bundle",
  async ({ newPage, appUrl, pageErrors }) => {
    const { page, dir } = await docxWithInkAndClip(newPage, appUrl);
    await page.getByRole("button", { name: "导出", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "导出「mixed.docx」" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator(".vel-export-card strong").allTextContents(), [
      "矢量 PDF",
      "Markdown + LaTeX",
    ]);
    await dialog.getByRole("button", { name: /Markdown \+ LaTeX/ }).click();
    await dialog.getByRole("radio", { name: "自定义" }).check();
    await dialog.getByRole("textbox", { name: "页码范围" }).fill("2");
    assert.match(
      await dialog.locator(".vel-export-summary").textContent(),
      /^1 页 · 附加草稿纸 · \.zip$/,
    );
    const downloaded = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "下载 ZIP", exact: true }).click();
    const download = await downloaded;
    assert.equal(download.suggestedFilename(), "mixed-markdown.zip");
    const zip = join(dir, "bundle.zip");
    await download.saveAs(zip);
    await dialog.waitFor({ state: "hidden" });

    execFileSync("unzip", ["-tq", zip]);
    const read = JSON.parse(
      execFileSync(
        "/usr/bin/python3",
        [
          "-c",
          "import sys,zipfile,json;z=zipfile.ZipFile(sys.argv[1]);" +
            "print(json.dumps({'names':sorted(i.filename for i in z.infolist() if not i.is_dir())," +
            "'notes':z.read('notes.md').decode('utf-8')}))",
          zip,
        ],
        { encoding: "utf8" },
      ),
    );
    assert.deepEqual(read.names, ["attachments/clip-p2-1.png", "notes.md"]);
    assert.match(read.notes, /^# mixed\.docx\n\n笔迹 1 · 笔记 0 · 附件 1\n/);
    assert.match(read.notes, /## 附件\n!\[clip-p2\]\(attachments\/clip-p2-1\.png\)\n$/);
    // The attachment is a sound PNG of the page region, text and all.
    const png = join(dir, "clip.png");
    writeFileSync(png, execFileSync("unzip", ["-p", zip, "attachments/clip-p2-1.png"]));
    execFileSync("pngcheck", ["-q", png]);
    const dark = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext("2d");
      ctx.drawImage(img, 0, 0);
      const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
      let n = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300) n++;
      return n;
    }, readFileSync(png).toString("base64"));
    assert.ok(dark > 100, `dark pixels of the page's text in the clip: ${dark}`);
    assert.deepEqual(pageErrors.map(String), []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

test(
  "a DOCX tab's vector PDF adds a page for page 2's notes, and the switch leaves them out",
  async ({ newPage, appUrl, pageErrors }) => {
    const { page, dir } = await docxWithInkAndClip(newPage, appUrl);
    const run = (cmd, args) => execFileSync(cmd, args, { encoding: "utf8" });
    const exportOnce = async (mode, withNotes) => {
      await page.getByRole("button", { name: "导出", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "导出「mixed.docx」" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: mode }).click();
      await dialog.getByRole("radio", { name: "有批注" }).check();
      const option = dialog.getByRole("switch", { name: /附加笔记与画布/ });
      assert.equal(await option.isChecked(), true);
      if (!withNotes) await option.uncheck();
      const extension = mode === "矢量 PDF" ? ".pdf" : ".zip";
      assert.equal(
        await dialog.locator(".vel-export-summary").textContent(),
        `仅有批注的页面${withNotes ? " · 附加草稿纸" : ""} · ${extension}`,
      );
      const downloaded = page.waitForEvent("download");
      await dialog
        .getByRole("button", { name: extension === ".pdf" ? "导出" : "下载 ZIP", exact: true })
        .click();
      const file = join(dir, `${withNotes ? "with" : "without"}-notes${extension}`);
      await (await downloaded).saveAs(file);
      await dialog.waitFor({ state: "hidden" });
      return file;
    };

    const withNotes = await exportOnce("矢量 PDF", true);
    execFileSync("qpdf", ["--check", withNotes]);
    const info = run("pdfinfo", ["-f", "1", "-l", "9", withNotes]);
    assert.match(info, /Pages:\s+2\n/);
    assert.match(info, /Page\s+1 size:\s+595\.5 x 842\.25 pts/);
    assert.match(info, /Page\s+2 size:\s+595\.28 x 841\.89 pts/);
    assert.equal(
      run("pdftotext", ["-f", "2", "-l", "2", withNotes, "-"]).trim(),
      "Scratchpad / Page 2",
    );
    // The clip's picture fills the notes page under its title.
    assert.match(
      run("pdfimages", ["-list", "-f", "2", "-l", "2", withNotes]),
      /\n\s+2\s+\d+\s+image/,
    );

    const without = await exportOnce("矢量 PDF", false);
    assert.match(run("pdfinfo", [without]), /Pages:\s+1\n/);

    const bundle = await exportOnce("Markdown + LaTeX", false);
    execFileSync("unzip", ["-tq", bundle]);
    const names = run("unzip", ["-Z1", bundle]).trim().split("\n");
    assert.deepEqual(names, ["notes.md"]);
    assert.match(run("unzip", ["-p", bundle, "notes.md"]), /笔迹 1 · 笔记 0 · 附件 0\n/);
    assert.deepEqual(pageErrors.map(String), []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 120_000 },
);

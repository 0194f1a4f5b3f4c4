// Export from the app's main screen: a PDF imported as a workspace, ink drawn
// on its first page, Ctrl+E and "导出": the downloaded file is a sound PDF with
// the page's text and the ink drawn where it was written.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { until } from "./support/appData.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { storeChunk } from "./support/appAssets.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { docxWithInkOnPageTwo } from "./support/docxApp.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");

/** RGB raster of page 1 at 72 DPI, one pixel per page unit. */
function raster(file, stem) {
  execFileSync("pdftoppm", ["-r", "72", "-f", "1", "-l", "1", "-singlefile", file, stem]);
  const data = readFileSync(`${stem}.ppm`);
  const [, w, h] = data.toString("latin1", 0, 40).split(/\s+/).map(Number);
  const offset = data.indexOf("255\n", 0, "latin1") + 4;
  return { w, h, px: (x, y) => offset + (y * w + x) * 3, data };
}

test(
  "Ctrl+E exports the open PDF with the ink drawn on it",
  async ({ newPage, appUrl }) => {
    const dir = scratchDir("app-export-");
    const page = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    const source = Buffer.from(await fixtures.numberedPdf(3));
    await (
      await chooser
    ).setFiles({ name: "报告:初稿.pdf", mimeType: "application/pdf", buffer: source });
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "新建工作区" })
      .click();
    const sheet = page.locator(".pdf-page-frame").first();
    await sheet.waitFor();
    const box = await sheet.boundingBox();

    const pen = await cdpPen(page);
    const x0 = box.x + box.width * 0.3;
    const y = box.y + box.height * 0.4;
    await pen("mouseMoved", x0, y);
    await pen("mousePressed", x0, y);
    for (let i = 1; i <= 20; i++) await pen("mouseMoved", x0 + i * 8, y + (i % 2) * 4);
    await pen("mouseReleased", x0 + 160, y);
    const pageStrokes = () =>
      page.evaluate(async (file) => {
        const { useVelStore } = await import(`/assets/${file}`);
        return Object.entries(useVelStore.getState().strokesByTarget)
          .filter(([t]) => t.startsWith("pdf-page:") && t.endsWith(":1"))
          .flatMap(([, list]) => list.map((s) => s.bbox));
      }, storeChunk);
    const [bbox] = await until(pageStrokes, (list) => list.length === 1, "one stroke on page 1");

    // The top bar offers it too.
    await page.getByRole("button", { name: "导出", exact: true }).waitFor();
    await page.keyboard.press("Control+e");
    const dialog = page.getByRole("dialog", { name: "导出「报告:初稿.pdf」" });
    await dialog.waitFor();
    assert.match(
      await dialog.locator(".vel-export-summary").textContent(),
      /全部 3 页 · 附加草稿纸 · \.pdf/,
    );
    const downloaded = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "导出", exact: true }).click();
    const download = await downloaded;
    assert.equal(download.suggestedFilename(), "报告_初稿.pdf");
    const file = join(dir, "out.pdf");
    await download.saveAs(file);
    await dialog.waitFor({ state: "hidden" });

    execFileSync("qpdf", ["--check", file]);
    assert.match(execFileSync("pdfinfo", [file], { encoding: "utf8" }), /Pages:\s+3/);
    assert.match(execFileSync("pdftotext", [file, "-"], { encoding: "utf8" }), /Page 1/);

    // The exported page differs from the source only inside the stroke's box.
    const srcFile = join(dir, "src.pdf");
    writeFileSync(srcFile, source);
    const a = raster(srcFile, join(dir, "a"));
    const b = raster(file, join(dir, "b"));
    assert.deepEqual([b.w, b.h], [a.w, a.h]);
    let inside = 0;
    let outside = 0;
    for (let py = 0; py < a.h; py++)
      for (let px = 0; px < a.w; px++) {
        const i = a.px(px, py);
        const diff = Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]);
        if (diff < 60) continue;
        const inBox =
          px >= bbox.minX - 2 && px <= bbox.maxX + 2 && py >= bbox.minY - 2 && py <= bbox.maxY + 2;
        if (inBox) inside += 1;
        else outside += 1;
      }
    assert.ok(inside > 200, `ink pixels inside the stroke's box: ${inside}`);
    assert.ok(outside < 10, `changed pixels elsewhere: ${outside}`);

    // The same page as a Markdown bundle: its stroke counted in notes.md.
    await page.keyboard.press("Control+e");
    await dialog.getByRole("button", { name: /Markdown \+ LaTeX/ }).click();
    assert.match(
      await dialog.locator(".vel-export-summary").textContent(),
      /全部 3 页 · 附加草稿纸 · \.zip/,
    );
    const bundled = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "下载 ZIP" }).click();
    const bundleFile = await bundled;
    assert.equal(bundleFile.suggestedFilename(), "报告_初稿-markdown.zip");
    const zip = join(dir, "bundle.zip");
    await bundleFile.saveAs(zip);
    execFileSync("unzip", ["-tq", zip]);
    const notes = execFileSync("unzip", ["-p", zip, "notes.md"], { encoding: "utf8" });
    assert.match(notes, /^# 报告:初稿\.pdf\n\n笔迹 1 · 笔记 0 · 附件 0\n/);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

test(
  "the organizer's 导出选中页 exports the ticked pages only",
  async ({ newPage, appUrl }) => {
    const dir = scratchDir("app-export-pages-");
    const page = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    const source = Buffer.from(await fixtures.numberedPdf(5));
    await (
      await chooser
    ).setFiles({ name: "讲义.pdf", mimeType: "application/pdf", buffer: source });
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "新建工作区" })
      .click();
    await page.locator(".pdf-page-frame").first().waitFor();
    await page.getByRole("button", { name: "页面管理" }).click();
    const organizer = page.getByRole("dialog", { name: "页面管理" });
    for (const n of [2, 4])
      await organizer.getByRole("checkbox", { name: `选择第 ${n} 页` }).click();
    await organizer.getByRole("button", { name: "导出选中页（2）" }).click();
    const dialog = page.getByRole("dialog", { name: "导出「讲义.pdf」" });
    await dialog.waitFor();
    assert.equal(
      await dialog.locator(".vel-export-summary").textContent(),
      "选中的 2 页 · 附加草稿纸 · .pdf",
    );
    const downloaded = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "导出", exact: true }).click();
    const file = join(dir, "pages.pdf");
    await (await downloaded).saveAs(file);
    execFileSync("qpdf", ["--check", file]);
    assert.match(execFileSync("pdfinfo", [file], { encoding: "utf8" }), /Pages:\s+2/);
    const text = execFileSync("pdftotext", [file, "-"], { encoding: "utf8" });
    assert.match(text, /Page 2/);
    assert.match(text, /Page 4/);
    assert.doesNotMatch(text, /Page [135]\b/);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

/** The main screen with a PDF imported as a new workspace, its first page shown. */
async function openPdfWorkspace(page, appUrl, name, buffer) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "导入资料" }).click();
  await (await chooser).setFiles({ name, mimeType: "application/pdf", buffer });
  await page
    .getByRole("dialog", { name: "打开 PDF" })
    .getByRole("button", { name: "新建工作区" })
    .click();
  await page.locator(".pdf-page-frame").first().waitFor();
  return page;
}

test(
  "a PDF kept only on the server is downloaded for its export, and the dialog says so",
  async ({ newPage, appUrl }) => {
    const dir = scratchDir("app-export-cloud-");
    const standIn = await startStandIn(["--token", "tok"]);
    try {
      const source = Buffer.from(await fixtures.numberedPdf(3));
      const sha = createHash("sha256").update(source).digest("hex");
      const page = await openPdfWorkspace(await newPage(), appUrl, "云端讲义.pdf", source);

      // The file lives on the server only, which answers slowly.
      assert.equal(await standIn.put(source), sha);
      await standIn.addFault({ path: { regex: sha }, delayMs: 1500, times: 20 });
      await page.evaluate(
        async ([chunk, serverUrl, hash]) => {
          const { useVelStore } = await import(`/assets/${chunk}`);
          const { workspaceSettings } = useVelStore.getState();
          useVelStore.getState().applySettingsPatch({
            workspaceSettings: {
              ...workspaceSettings,
              syncEnabled: true,
              serverUrl,
              authToken: "tok",
            },
          });
          await new Promise((resolve, reject) => {
            const open = indexedDB.open("VeltoDB");
            open.onerror = () => reject(open.error);
            open.onsuccess = () => {
              const tx = open.result.transaction("blobs", "readwrite");
              tx.objectStore("blobs").delete(hash);
              tx.oncomplete = () => resolve(open.result.close());
              tx.onerror = () => reject(tx.error);
            };
          });
        },
        [storeChunk, standIn.url, sha],
      );

      await page.keyboard.press("Control+e");
      const dialog = page.getByRole("dialog", { name: "导出「云端讲义.pdf」" });
      await dialog.waitFor();
      const downloaded = page.waitForEvent("download");
      await dialog.getByRole("button", { name: "导出", exact: true }).click();
      await dialog.getByText("正在从云端下载 PDF…").waitFor();
      const file = join(dir, "cloud.pdf");
      await (await downloaded).saveAs(file);
      await dialog.waitFor({ state: "hidden" });
      execFileSync("qpdf", ["--check", file]);
      assert.match(execFileSync("pdfinfo", [file], { encoding: "utf8" }), /Pages:\s+3/);
      const asked = (await standIn.log()).map((r) => r.path);
      assert.ok(
        asked.some((p) => p.includes(sha)),
        asked.join(", "),
      );
    } finally {
      standIn.stop();
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

test(
  "a note and a picture on a PDF page come out on that page of its export",
  async ({ newPage, appUrl }) => {
    const dir = scratchDir("app-export-items-");
    const source = Buffer.from(await fixtures.numberedPdf(2));
    const page = await openPdfWorkspace(await newPage(), appUrl, "批注.pdf", source);
    const picture = `data:image/png;base64,${execFileSync("/usr/bin/python3", [
      "-c",
      'import sys,io,base64;from PIL import Image;b=io.BytesIO();Image.new("RGB",(16,16),(0,0,255)).save(b,"PNG");sys.stdout.write(base64.b64encode(b.getvalue()).decode())',
    ]).toString()}`;
    const placed = await page.evaluate(
      async ([chunk, url]) => {
        const { useVelStore } = await import(`/assets/${chunk}`);
        const s = useVelStore.getState();
        const target = `pdf-page:${s.activePdfDocId}:1`;
        const note = { id: "n1", targetId: target, content: "页边批注", x: 20, y: 250 };
        const image = { id: "i1", targetId: target, x: 180, y: 250, width: 100, height: 80 };
        return {
          note: s.addNote({
            ...note,
            width: 150,
            height: 80,
            collapsed: false,
            createdAt: 1,
            updatedAt: 1,
          }),
          image: s.addImage({ ...image, imageDataUrl: url, createdAt: 1 }),
        };
      },
      [storeChunk, picture],
    );
    assert.deepEqual(placed, { note: true, image: true }, JSON.stringify(placed));

    await page.keyboard.press("Control+e");
    const dialog = page.getByRole("dialog", { name: "导出「批注.pdf」" });
    await dialog.getByRole("radio", { name: "有批注" }).check();
    assert.equal(
      await dialog.locator(".vel-export-summary").textContent(),
      "仅有批注的页面 · 附加草稿纸 · .pdf",
    );
    const downloaded = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "导出", exact: true }).click();
    const file = join(dir, "items.pdf");
    await (await downloaded).saveAs(file);
    execFileSync("qpdf", ["--check", file]);
    assert.match(execFileSync("pdfinfo", [file], { encoding: "utf8" }), /Pages:\s+1\n/);

    // The picture is blue where it was placed; the note changes its box; the rest is the source.
    const srcFile = join(dir, "src.pdf");
    writeFileSync(srcFile, source);
    const a = raster(srcFile, join(dir, "a"));
    const b = raster(file, join(dir, "b"));
    assert.deepEqual([b.w, b.h], [a.w, a.h]);
    const at = (r, x, y) => [...r.data.subarray(r.px(x, y), r.px(x, y) + 3)];
    const [pr, pg, pb] = at(b, 230, 290);
    assert.ok(pr < 60 && pg < 60 && pb > 200, `the picture's middle: ${[pr, pg, pb]}`);
    let inNote = 0;
    let outside = 0;
    for (let y = 0; y < a.h; y++)
      for (let x = 0; x < a.w; x++) {
        const i = a.px(x, y);
        const diff = Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 2] - b.data[i + 2]);
        if (diff < 40) continue;
        const within = (x0, y0, w, h) =>
          x >= x0 - 3 && x <= x0 + w + 3 && y >= y0 - 3 && y <= y0 + h + 3;
        if (within(20, 250, 150, 80)) inNote += 1;
        else if (!within(180, 250, 100, 80)) outside += 1;
      }
    assert.ok(inNote > 500, `changed pixels inside the note: ${inNote}`);
    assert.ok(outside < 10, `changed pixels elsewhere: ${outside}`);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

test(
  "a DOCX with ink on page 2 exports, with 有批注, one page of the DOCX page size",
  async ({ newPage, appUrl }) => {
    const { page, dir } = await docxWithInkOnPageTwo(newPage, appUrl, "app-export-docx-");

    await page.getByRole("button", { name: "导出", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "导出「mixed.docx」" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator(".vel-export-card strong").allTextContents(), [
      "矢量 PDF",
      "Markdown + LaTeX",
    ]);
    await dialog.getByRole("radio", { name: "有批注" }).check();
    const downloaded = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "导出", exact: true }).click();
    const download = await downloaded;
    assert.equal(download.suggestedFilename(), "mixed.pdf");
    const file = join(dir, "docx.pdf");
    await download.saveAs(file);
    execFileSync("qpdf", ["--check", file]);
    const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
    assert.match(info, /Pages:\s+1\n/);
    assert.match(info, /Page size:\s+595\.5 x 842\.25 pts/);
    // The page's picture carries the document's text; the ink (page pixels 200 down,
    // 0.75 pt each) is drawn over it at 150 points from the top.
    const stem = join(dir, "r");
    execFileSync("pdftoppm", ["-r", "72", "-singlefile", file, stem]);
    const data = readFileSync(`${stem}.ppm`);
    const [, w] = data.toString("latin1", 0, 40).split(/\s+/).map(Number);
    const offset = data.indexOf("255\n", 0, "latin1") + 4;
    let text = 0;
    let ink = 0;
    for (let i = offset; i < data.length; i += 3) {
      if (data[i] + data[i + 1] + data[i + 2] >= 200) continue;
      const y = Math.floor((i - offset) / 3 / w);
      if (y >= 140 && y <= 162) ink++;
      else text++;
    }
    assert.ok(ink > 100, `dark pixels along the ink: ${ink}`);
    assert.ok(text > 200, `dark pixels of the page's text: ${text}`);

    // The workspace's ZIP from its library card holds the DOCX as that same one-page-per-page PDF.
    await page.getByRole("button", { name: "返回书架" }).click();
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const title = await page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      const s = useVelStore.getState();
      const doc = s.documents.find((d) => d.title === "mixed.docx");
      return s.documents.find((d) => d.id === doc.parentWorkspaceId)?.title ?? doc.title;
    }, storeChunk);
    await page
      .getByRole("button", { name: `文档操作 ${title}` })
      .first()
      .click();
    await page.getByRole("menuitem", { name: "导出", exact: true }).click();
    const library = page.getByRole("dialog", { name: `导出「${title}」` });
    await library.getByRole("button", { name: /批量导出 PDF/ }).click();
    const zipped = page.waitForEvent("download");
    await library.getByRole("button", { name: "下载 ZIP", exact: true }).click();
    const zip = join(dir, "workspace.zip");
    await (await zipped).saveAs(zip);
    execFileSync("unzip", ["-tq", zip]);
    const names = execFileSync("unzip", ["-Z1", zip], { encoding: "utf8" }).trim().split("\n");
    const docxEntry = names.find((n) => n.startsWith("mixed"));
    assert.ok(docxEntry, names.join(", "));
    const entry = join(dir, "entry.pdf");
    writeFileSync(entry, execFileSync("unzip", ["-p", zip, docxEntry]));
    execFileSync("qpdf", ["--check", entry]);
    assert.match(
      execFileSync("pdfinfo", [entry], { encoding: "utf8" }),
      /Page size:\s+595\.5 x 842\.25 pts/,
    );
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

// The page notes and the global canvas as titled pages after the PDF's own.
const run = (cmd, args) => execFileSync(cmd, args, { encoding: "utf8" });

/** Pixels of page `n` at 72 DPI that differ from white. */
function inkOf(file, n, stem) {
  execFileSync("pdftoppm", ["-r", "72", "-f", `${n}`, "-l", `${n}`, "-singlefile", file, stem]);
  const data = readFileSync(`${stem}.ppm`);
  const [, w, h] = data.toString("latin1", 0, 40).split(/\s+/).map(Number);
  const offset = data.indexOf("255\n", 0, "latin1") + 4;
  const marked = [];
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const i = offset + (y * w + x) * 3;
      if (data[i] + data[i + 1] + data[i + 2] < 600) marked.push([x, y]);
    }
  return marked;
}

async function draw(page, box, fx, fy) {
  const pen = await cdpPen(page);
  const x0 = box.x + box.width * fx;
  const y = box.y + box.height * fy;
  await pen("mouseMoved", x0, y);
  await pen("mousePressed", x0, y);
  for (let i = 1; i <= 16; i++) await pen("mouseMoved", x0 + i * 6, y + (i % 2) * 3);
  await pen("mouseReleased", x0 + 96, y);
}

test(
  "the top bar's 导出 adds the page notes and the global canvas as titled pages",
  async ({ newPage, appUrl, pageErrors }) => {
    const dir = scratchDir("app-export-notes-");
    const source = Buffer.from(await fixtures.numberedPdf(3));
    const page = await openPdfWorkspace(await newPage(), appUrl, "笔记.pdf", source);
    const reader = () =>
      page.evaluate(async (chunk) => {
        const { useVelStore } = await import(`/assets/${chunk}`);
        const s = useVelStore.getState();
        return { page: s.pdfCurrentPage, docId: s.activePdfDocId };
      }, storeChunk);
    const strokesOn = (target) =>
      page.evaluate(
        async ([chunk, t]) => {
          const { useVelStore } = await import(`/assets/${chunk}`);
          return (useVelStore.getState().strokesByTarget[t] ?? []).map((x) => x.id);
        },
        [storeChunk, target],
      );

    const pageBox = page.getByRole("textbox", { name: "页码" });
    await pageBox.fill("2");
    await pageBox.press("Enter");
    const { docId } = await until(reader, (r) => r.page === 2, "the reader at page 2");
    await page.getByRole("button", { name: "展开伴生笔记区" }).click();
    const notes = page.locator(".companion-notes-panel .vel-canvas").last();
    await notes.waitFor();
    const notesTarget = `pdf-scratch-page:${docId}:2`;
    await until(
      async () => {
        await draw(page, await notes.boundingBox(), 0.3, 0.4);
        return strokesOn(notesTarget);
      },
      (ids) => ids.length >= 1,
      "a stroke in page 2's notes",
    );
    // The document-wide canvas of older versions still exports: its stroke is put there directly.
    const added = await page.evaluate(
      async ([chunk, from, to]) => {
        const { useVelStore } = await import(`/assets/${chunk}`);
        const s = useVelStore.getState();
        const [stroke] = s.strokesByTarget[from];
        return s.addStroke({ ...stroke, id: "global-1", targetId: to });
      },
      [storeChunk, notesTarget, `pdf-scratch-doc:${docId}`],
    );
    assert.equal(added, true);
    // Writing on page 2 itself puts the focus back on the PDF.
    const sheet = page.locator(".pdf-page-frame").nth(1);
    await until(
      async () => {
        await draw(page, await sheet.boundingBox(), 0.3, 0.3);
        return strokesOn(`pdf-page:${docId}:2`);
      },
      (ids) => ids.length >= 1,
      "a stroke on page 2",
    );

    const exportOnce = async (name, withNotes) => {
      await page.getByRole("button", { name: "导出", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "导出「笔记.pdf」" });
      await dialog.waitFor();
      const option = dialog.getByRole("switch", { name: /附加笔记与画布/ });
      assert.equal(await option.isChecked(), true);
      if (!withNotes) await option.uncheck();
      assert.equal(
        await dialog.locator(".vel-export-summary").textContent(),
        withNotes ? "全部 3 页 · 附加草稿纸 · .pdf" : "全部 3 页 · .pdf",
      );
      const downloaded = page.waitForEvent("download");
      await dialog.getByRole("button", { name: "导出", exact: true }).click();
      const file = join(dir, name);
      await (await downloaded).saveAs(file);
      await dialog.waitFor({ state: "hidden" });
      execFileSync("qpdf", ["--check", file]);
      return file;
    };

    const file = await exportOnce("with-notes.pdf", true);
    assert.match(run("pdfinfo", [file]), /Pages:\s+5\n/);
    const sizes = run("pdfinfo", ["-f", "4", "-l", "5", file]);
    assert.match(sizes, /Page\s+4 size:\s+595\.28 x 841\.89/);
    assert.match(sizes, /Page\s+5 size:\s+595\.28 x 841\.89/);
    const text = (n) => run("pdftotext", ["-f", `${n}`, "-l", `${n}`, file, "-"]).trim();
    assert.match(text(2), /Page 2/);
    assert.equal(text(4), "Scratchpad / Page 2");
    assert.equal(text(5), "Global Canvas");
    for (const n of [4, 5]) {
      // The title above, the ink fitted below it inside the margins.
      const marked = inkOf(file, n, join(dir, `p${n}`));
      const ink = marked.filter(([, y]) => y > 52);
      assert.ok(ink.length > 100, `ink on page ${n}: ${ink.length}`);
      assert.ok(
        ink.every(([x, y]) => x >= 31 && x <= 565 && y <= 842 - 34),
        `page ${n}'s ink inside its box`,
      );
      assert.ok(
        marked.some(([x, y]) => y >= 20 && y <= 38 && x >= 32 && x < 200),
        `page ${n}'s title`,
      );
    }

    const without = await exportOnce("without-notes.pdf", false);
    assert.match(run("pdfinfo", [without]), /Pages:\s+3\n/);
    assert.deepEqual(pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 120_000 },
);

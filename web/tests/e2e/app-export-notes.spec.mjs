// Export from the app's main screen with the page notes: ink in page 2's notes
// and on the document's global canvas comes out as two titled A4 pages after
// the PDF's own, and the dialog's switch leaves them out.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { until } from "./support/appData.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { storeChunk } from "./support/appAssets.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");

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
    const dir = mkdtempSync(join(tmpdir(), "app-export-notes-"));
    const page = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    const source = Buffer.from(await fixtures.numberedPdf(3));
    await (
      await chooser
    ).setFiles({ name: "笔记.pdf", mimeType: "application/pdf", buffer: source });
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "新建工作区" })
      .click();
    await page.locator(".pdf-page-frame").first().waitFor();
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

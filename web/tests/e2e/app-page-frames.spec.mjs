// Pages from the reader onto a canvas, on the app's main screen: the
// organizer's "把 PDF 页插入画布" takes pages by their numbers in the file and
// by ticks, reveals the canvas that takes them, asks above 300 pages, shows
// the canvas beside the reader, and a cell dragged onto a canvas places one
// page where it lands.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";
import { assertOnTop } from "./support/surfaces.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");

async function importAsWorkspace({ newPage, appUrl }, name, pages) {
  const page = await newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "导入资料" }).click();
  const buffer = Buffer.from(await fixtures.numberedPdf(pages));
  await (await chooser).setFiles({ name, mimeType: "application/pdf", buffer });
  await page
    .getByRole("dialog", { name: "打开 PDF" })
    .getByRole("button", { name: "新建工作区" })
    .click();
  await page.locator(".pdf-page-frame").first().waitFor();
  const docs = await databaseRows(page, "documents");
  const docId = docs.find((d) => d.kind === "pdf" && d.title === name).id;
  return { page, docId };
}

const framesOf = async (page, docId) =>
  (await databaseRows(page, "pageFrames", "docId", docId)).sort((a, b) => a.page - b.page);

async function openImport(page) {
  await page.getByRole("button", { name: "页面管理" }).click();
  const organizer = page.getByRole("dialog", { name: "页面管理" });
  await organizer.getByRole("button", { name: "把 PDF 页插入画布" }).click();
  return page.getByRole("dialog", { name: "导入到画布" });
}

test(
  "pages typed and ticked become frames on the revealed canvas, measured from their pages",
  async (ctx) => {
    const { page, docId } = await importAsWorkspace(ctx, "八页.pdf", 8);
    const organizer = await openImport(page);
    assert.equal(await organizer.locator(".pdf-organizer-count").textContent(), "共 8 页");
    const field = organizer.getByRole("textbox", { name: "原始 PDF 页码" });
    assert.equal(await field.getAttribute("placeholder"), "1,3,5-9,12");
    await field.fill("1,3-4,7, x, 8-5");
    await organizer.getByRole("checkbox", { name: "选择 PDF 第 6 页" }).check();
    const go = organizer.getByRole("button", { name: /^导入选中页/ });
    assert.equal(await go.textContent(), "导入选中页（5）");
    // Unticking a page the text names writes the text again without it.
    await organizer.getByRole("checkbox", { name: "选择 PDF 第 3 页" }).uncheck();
    assert.equal(await field.inputValue(), "1,4,7");
    assert.equal(await go.textContent(), "导入选中页（4）");

    await go.click();
    await organizer.waitFor({ state: "detached" });
    const frames = await until(
      () => framesOf(page, docId),
      (rows) => rows.length === 4,
      "frames",
    );
    assert.deepEqual(
      frames.map((f) => f.page),
      [1, 4, 6, 7],
    );
    // Each page keeps its shape with its long side at 792.
    for (const f of frames) {
      const [width, height] = fixtures.numberedPageSize(f.page);
      const scale = 792 / Math.max(width, height);
      assert.deepEqual([f.w, f.h], [width * scale, height * scale], `page ${f.page}`);
    }
    const target = frames[0].targetId;
    // The workspace's primary canvas: its root board.
    const root = (await databaseRows(page, "documents")).find((d) => d.id === target.slice(6));
    assert.ok(target.startsWith("board:") && root && root.kind !== "pdf", target);
    assert.ok(frames.every((f) => f.targetId === target));
    // The canvas that took them is on screen, with the frames drawn on it.
    await page.locator(`.vel-canvas[data-target-id="${target}"]`).waitFor();
    await page.locator(".page-frame-card").nth(3).waitFor();
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 60_000 },
);

test(
  "more than 300 pages ask first; 并排打开画布 shows the canvas beside the reader; a dragged cell lands where it is dropped",
  async (ctx) => {
    const { page, docId } = await importAsWorkspace(ctx, "长卷.pdf", 320);
    let organizer = await openImport(page);
    await organizer.getByRole("button", { name: "全选" }).click();
    await organizer.getByRole("button", { name: "导入选中页（320）" }).click();
    const ask = page.getByRole("dialog", { name: "确认导入 PDF 页" });
    await assertOnTop(ask, "the confirmation");
    assert.match(await ask.textContent(), /将 320 个 PDF 页框插入画布？/);
    await ask.getByRole("button", { name: "取消" }).click();
    assert.equal((await framesOf(page, docId)).length, 0);
    await organizer.getByRole("button", { name: "清空" }).click();
    assert.equal(
      await organizer.getByRole("button", { name: /^导入选中页/ }).textContent(),
      "导入选中页（0）",
    );

    // No canvas on screen: it opens to the right of the reader's group.
    await organizer.getByRole("button", { name: "并排打开画布" }).click();
    const canvas = page.locator(".study-workspace .vel-canvas").first();
    await canvas.waitFor();
    assert.equal(await page.locator("[data-dock-group-id]").count(), 2);
    organizer = page.getByRole("dialog", { name: "导入到画布" });
    assert.equal(await organizer.getByRole("button", { name: "并排打开画布" }).count(), 0);

    await organizer
      .locator('.pdf-organizer-cell[data-page="2"] .pdf-organizer-thumb')
      .dragTo(canvas, {
        targetPosition: { x: 120, y: 140 },
      });
    const [frame] = await until(
      () => framesOf(page, docId),
      (rows) => rows.length === 1,
      "dropped frame",
    );
    assert.equal(frame.page, 2);
    assert.equal(frame.targetId, await canvas.getAttribute("data-target-id"));
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

test(
  "a canvas exported as SVG shows its page frame's page, drawn by the reader's engine",
  async (ctx) => {
    const { page, docId } = await importAsWorkspace(ctx, "两页.pdf", 2);
    const organizer = await openImport(page);
    await organizer.getByRole("textbox", { name: "原始 PDF 页码" }).fill("1");
    await organizer.getByRole("button", { name: "导入选中页（1）" }).click();
    await organizer.waitFor({ state: "detached" });
    const [frame] = await until(
      () => framesOf(page, docId),
      (rows) => rows.length === 1,
      "frame",
    );
    const canvas = page.locator(`.vel-canvas[data-target-id="${frame.targetId}"]`);
    await canvas.waitFor();
    // A short stroke beside the frame makes the canvas the focused surface.
    const box = await canvas.boundingBox();
    const pen = await cdpPen(page);
    const [x, y] = [box.x + box.width - 60, box.y + box.height - 60];
    await pen("mouseMoved", x, y);
    await pen("mousePressed", x, y);
    for (let i = 1; i <= 6; i++) await pen("mouseMoved", x + i * 4, y + (i % 2) * 4);
    await pen("mouseReleased", x + 24, y);
    await page.waitForTimeout(300);
    await page.keyboard.press("Control+e");
    const dialog = page.getByRole("dialog", { name: /^导出「/ });
    await dialog.getByRole("radio", { name: "SVG", exact: true }).check();
    const downloaded = page.waitForEvent("download");
    await dialog.getByRole("button", { name: "导出", exact: true }).click();
    const file = join(scratchDir("frame-svg-"), "frame.svg");
    await (await downloaded).saveAs(file);
    execFileSync("xmllint", ["--noout", file]);
    const svg = readFileSync(file, "utf8");
    assert.doesNotMatch(svg, /PDF · P\.1/, "the frame is drawn as its label");
    assert.match(svg, /<image[^>]+href="data:image\/png;base64,/);
  },
  { tiers: BOTH_TIERS, timeoutMs: 60_000 },
);

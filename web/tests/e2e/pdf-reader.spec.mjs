// The PDF reader pane in Chromium over the real store and database: the
// engine's 1,000-page fixture scrolled, zoomed and jumped through, pages
// written on with CDP pen events, clips, link regions, margins, the
// organizer, the companion notes, and a reload that brings it all back.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, pageResult, test } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";
import { axeViolations } from "./support/axe.mjs";
import { startStandIn } from "./support/standIn.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");

const dir = mkdtempSync(path.join(tmpdir(), "velto-reader-e2e-"));
process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
const numbered = Buffer.from(await fixtures.numberedPdf(1000));
const numberedFile = path.join(dir, "numbered-1000.pdf");
writeFileSync(numberedFile, numbered);
const numberedBase64 = numbered.toString("base64");

/** The reader's test page, or with `app` the built app, and pen, mouse and drag over CDP. */
async function openReader(
  { newPage, testPageUrl, appUrl },
  { width = 1000, height = 720, app = false } = {},
) {
  const page = await newPage();
  await page.setViewportSize({ width, height });
  await page.goto(app ? appUrl("/") : testPageUrl("pdf-reader.html"));
  if (!app) await pageResult(page);
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const pen = (type, x, y, force = 0.6) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button: "left",
      buttons: type === "mouseReleased" ? 0 : 1,
      force: type === "mouseReleased" ? 0 : force,
      tiltX: 12,
      tiltY: -8,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const stroke = async (points) => {
    await pen("mousePressed", ...points[0]);
    for (const p of points.slice(1)) await pen("mouseMoved", ...p);
    await pen("mouseReleased", ...points.at(-1));
  };
  const mouse = (type, x, y, button = "left") =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      button: type === "mouseMoved" ? "none" : button,
      buttons: type === "mouseReleased" || type === "mouseMoved" ? 0 : 1,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const drag = async ([x0, y0], [x1, y1]) => {
    await mouse("mousePressed", x0, y0);
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseMoved",
      x: (x0 + x1) / 2,
      y: (y0 + y1) / 2,
      button: "left",
      buttons: 1,
    });
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseMoved",
      x: x1,
      y: y1,
      button: "left",
      buttons: 1,
    });
    await mouse("mouseReleased", x1, y1);
  };
  return { page, cdp, api, stroke, drag, mouse };
}

async function importNumbered(reader, options = {}) {
  const { docId, workspaceId } = await reader.api(
    "importBase64",
    numberedBase64,
    "numbered-1000.pdf",
  );
  await reader.api("mount", docId, options);
  await reader.page.waitForFunction(() => document.querySelector(".pdf-page-raster"));
  return { docId, workspaceId };
}

const mountedPages = (page) =>
  page.$$eval(".pdf-page-frame", (els) =>
    els.map((e) => Number(e.dataset.page)).sort((a, b) => a - b),
  );

test(
  "only the visible frames and one on each side exist, the budget holds while flinging to the end, and the end selects the last page",
  async (ctx) => {
    const reader = await openReader(ctx);
    const { page, api } = reader;
    await importNumbered(reader);
    const first = await mountedPages(page);
    assert.ok(first[0] === 1 && first.length <= 4, `mounted ${first}`);
    let most = 0;
    const viewport = await page.$(".pdf-viewport");
    const total = await viewport.evaluate((el) => el.scrollHeight);
    // The mounted frames and the visible ones by the reader's rule: from the first whose
    // bottom + 21 reaches the top edge to the first whose bottom + 21 reaches the bottom edge.
    const windowNow = () =>
      viewport.evaluate((el) => {
        const frames = [...el.querySelectorAll(".pdf-page-frame")].sort(
          (a, b) => a.offsetTop - b.offsetTop,
        );
        const reach = (edge) =>
          frames.find((f) => f.offsetTop + f.offsetHeight + 21 >= edge) ?? frames.at(-1);
        const shown = frames.map((f) => Number(f.dataset.page)).sort((a, b) => a - b);
        return {
          shown,
          lo: Number(reach(el.scrollTop).dataset.page),
          hi: Number(reach(el.scrollTop + el.clientHeight).dataset.page),
        };
      });
    const expected = ({ lo, hi }) =>
      Array.from(
        { length: Math.min(1000, hi + 1) - Math.max(1, lo - 1) + 1 },
        (_, i) => Math.max(1, lo - 1) + i,
      );
    for (let top = 0; top < total; top += 9000) {
      await viewport.evaluate((el, t) => (el.scrollTop = t), top);
      await api("frames", 2);
      most = Math.max(most, (await api("usage")).totalPixels);
      // On a busy machine the reader may take a frame more to follow the scroll.
      const seen = await until(
        windowNow,
        (w) => JSON.stringify(w.shown) === JSON.stringify(expected(w)),
        `the frames mounted at ${top}`,
      ).catch(() => windowNow());
      most = Math.max(most, (await api("usage")).totalPixels);
      assert.ok(
        seen.shown.every((n) => n >= seen.lo - 1 && n <= seen.hi + 1),
        `mounted ${seen.shown} around ${seen.lo}-${seen.hi}`,
      );
      assert.deepEqual(seen.shown, expected(seen));
    }
    await viewport.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction(
      () => document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page === "1000",
    );
    assert.ok(most <= 48_000_000, `${most} pixels`);
    assert.ok(most > 0, "no raster was counted");
    assert.equal((await api("storeState")).pdfCurrentPage, 1000);
  },
  { timeoutMs: 120_000 },
);

/** The screen box of a page's sheet and the zoom it is shown at. */
const sheetOf = (page, n) =>
  page.$eval(`.pdf-page-frame[data-page="${n}"]`, (frame) => {
    const sheet = frame.querySelector(".pdf-page-sheet").getBoundingClientRect();
    return {
      left: sheet.left,
      top: sheet.top,
      width: sheet.width,
      height: sheet.height,
      zoom: sheet.width / Number(frame.dataset.pdfPageWidth),
      pageId: Number(frame.dataset.pdfPageId),
    };
  });
const activePage = (page) =>
  page.$eval('.pdf-page-frame[data-active="true"]', (f) => Number(f.dataset.page));
const waitActive = (page, n) =>
  page.waitForFunction(
    (want) => document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page === want,
    String(n),
  );

test("zooming with the wheel over page 7 keeps the point under the pointer", async (ctx) => {
  const reader = await openReader(ctx);
  const { page, api, cdp } = reader;
  await importNumbered(reader);
  await api("jump", 7);
  await waitActive(page, 7);
  await page.waitForTimeout(700);
  const before = await sheetOf(page, 7);
  const x = before.left + before.width * 0.5;
  const y = before.top + before.height * 0.5;
  const point = {
    x: (x - before.left) / before.zoom,
    y: (y - before.top) / before.zoom,
  };
  for (let i = 0; i < 3; i++) {
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseWheel",
      x,
      y,
      deltaX: 0,
      deltaY: -120,
      modifiers: 2,
    });
    await api("frames", 2);
  }
  await api("frames", 4);
  const after = await sheetOf(page, 7);
  assert.ok(after.zoom > before.zoom * 1.2, `zoom ${before.zoom} → ${after.zoom}`);
  assert.equal(after.pageId, 7);
  const shownX = after.left + point.x * after.zoom;
  const shownY = after.top + point.y * after.zoom;
  assert.ok(
    Math.abs(shownX - x) < 2 && Math.abs(shownY - y) < 2,
    `${shownX},${shownY} vs ${x},${y}`,
  );
});

test("a jump to 900 of a 12-page list lands on 12, and the page box takes 3/12 and 3 / 12 but not 13 or 3/11", async (ctx) => {
  const reader = await openReader(ctx);
  const { page, api } = reader;
  const { docId } = await importNumbered(reader);
  await page.waitForFunction((id) => window.__testApi.doc(id)?.pageCount === 1000, docId);
  const hidden = Array.from({ length: 988 }, (_, i) => i + 13);
  assert.equal(
    await api("updatePdfPages", docId, {
      virtualPages: [],
      hiddenPages: hidden,
    }),
    true,
  );
  await page.waitForFunction(
    () => document.querySelector(".pdf-page-count")?.textContent === "/ 12",
  );
  await api("jump", 900, docId);
  await waitActive(page, 12);
  assert.equal((await api("storeState")).pdfCurrentPage, 12);
  const box = page.locator(".pdf-page-box input");
  for (const text of ["13", "3/11"]) {
    await box.fill(text);
    await box.press("Enter");
    await page.waitForTimeout(700);
    assert.equal(await activePage(page), 12, `${text} moved the reader`);
  }
  await box.fill("3/12");
  await box.press("Enter");
  await waitActive(page, 3);
  await api("jump", 12, docId);
  await waitActive(page, 12);
  await box.fill("3 / 12");
  await box.press("Enter");
  await waitActive(page, 3);
});

test("a page without ink mounts no canvas until entered, and a pen stroke begun on its placeholder keeps every sample", async (ctx) => {
  const reader = await openReader(ctx);
  const { page, api, stroke } = reader;
  const { docId } = await importNumbered(reader);
  assert.equal(await page.locator(".pdf-page-frame .vel-canvas").count(), 0);
  assert.ok((await page.locator(".pdf-canvas-placeholder").count()) >= 2);
  const sheet = await sheetOf(page, 1);
  const points = Array.from({ length: 24 }, (_, i) => [
    sheet.left + 40 + i * 8,
    sheet.top + 200 + Math.sin(i / 3) * 20,
  ]);
  await stroke(points);
  await page.waitForFunction(
    (t) => window.__testApi.strokes(t).length === 1,
    `pdf-page:${docId}:1`,
  );
  const [s] = await api("strokes", `pdf-page:${docId}:1`);
  assert.ok(s.points.length >= 24, `${s.points.length} samples`);
  assert.ok(Math.abs(s.points[0].x - 40 / sheet.zoom) < 1.5, `first x ${s.points[0].x}`);
  assert.ok(Math.abs(s.points[0].pressure - 0.6) < 0.02, `pressure ${s.points[0].pressure}`);
  assert.equal(s.points[0].tiltX, 12);
  // The surface that replaced the placeholder covers the page, so its ink shows.
  const surface = await page.$eval('.pdf-page-frame[data-page="1"] .vel-canvas', (el) => {
    const r = el.getBoundingClientRect();
    return { width: r.width, height: r.height };
  });
  assert.ok(Math.abs(surface.height - sheet.height) < 2, `surface ${JSON.stringify(surface)}`);
  await api("flush");
  const rows = await api("strokeRows", `pdf-page:${docId}:1`);
  assert.equal(rows.length, 1);
});

test("in clip mode a 4 × 40 drag makes no clip; in link mode it links a 4 × 40 region and a tap 140 × 60; six clips cascade", async (ctx) => {
  const reader = await openReader(ctx);
  const { page, api, drag } = reader;
  const { docId } = await importNumbered(reader);
  await api("setTool", "clip");
  await page.waitForSelector(".pdf-clip-overlay");
  const sheet = await sheetOf(page, 1);
  const at = (x, y) => [sheet.left + x, sheet.top + y];
  const target = `pdf-scratch-page:${docId}:1`;
  await drag(at(50, 50), at(54, 90));
  await page.waitForTimeout(400);
  assert.equal((await api("clips", target)).length, 0);
  for (let i = 0; i < 6; i++) {
    await drag(at(30 + i * 5, 60), at(130 + i * 5, 110));
    await page.waitForFunction(([t, n]) => window.__testApi.clips(t).length === n, [target, i + 1]);
  }
  const clips = await api("clips", target);
  assert.deepEqual(
    clips.map((c) => Math.round(c.x - 24)),
    [0, 18, 36, 54, 72, 0],
  );
  assert.ok(
    clips.every(
      (c) => c.imageDataUrl.startsWith("data:image/png") || c.imageBlobId || c.sourceRect,
    ),
  );
  assert.deepEqual(
    clips[0].sourceRect && [clips[0].sourceRect.minX, clips[0].sourceRect.minY].map(Math.round),
    [30, 60].map((v) => Math.round(v / sheet.zoom)),
  );
  await api("setLinkMode", "link");
  await page.waitForSelector(".pdf-clip-overlay.is-link");
  await drag(at(50, 50), at(54, 90));
  await drag(at(150, 150), at(150, 150));
  const links = (await api("events")).links;
  assert.equal(links.length, 2);
  const size = (b) => [Math.round(b.maxX - b.minX), Math.round(b.maxY - b.minY)];
  assert.deepEqual(
    size(links[0].anchor.bbox),
    [4, 40].map((v) => Math.round(v / sheet.zoom)),
  );
  assert.deepEqual(size(links[1].anchor.bbox), [140, 60]);
  assert.equal(links[1].anchor.targetId, `pdf-page:${docId}:1`);
  assert.equal(links[1].label, "numbered-1000.pdf · P.1");
});

test("a margin handle at 100 goes to 120 or 0 by the routed wheel, 112 or 88 with Shift", async (ctx) => {
  const reader = await openReader(ctx);
  const { page, api } = reader;
  const { docId } = await importNumbered(reader);
  const turn = (deltaY, shiftKey) =>
    page.$eval(
      ".pdf-page-frame[data-active='true'] .pdf-margin-handle-right",
      (el, d) =>
        el.dispatchEvent(
          new CustomEvent("velto:routed-wheel", {
            bubbles: true,
            cancelable: true,
            detail: {
              deltaX: 0,
              deltaY: d.deltaY,
              deltaMode: 0,
              ctrlKey: false,
              metaKey: false,
              shiftKey: d.shiftKey,
              altKey: false,
              clientX: 0,
              clientY: 0,
            },
          }),
        ),
      { deltaY, shiftKey },
    );
  const margin = () => api("doc", docId).then((d) => d.readingState.marginPx);
  for (const [deltaY, shift, expected] of [
    [120, false, 120],
    [-120, false, 0],
    [120, true, 112],
    [-120, true, 88],
  ]) {
    await api("patchReading", docId, { marginPx: 100 });
    await page.waitForFunction(
      () =>
        document.querySelector(".pdf-margin-handle-right")?.getAttribute("aria-valuenow") === "100",
    );
    await turn(deltaY, shift);
    await page.waitForFunction(
      ([id, want]) => window.__testApi.doc(id).readingState.marginPx === want,
      [docId, expected],
    );
    assert.equal(await margin(), expected);
    assert.ok(await page.$(".pdf-margin-handle.is-dial-coupled"), "the handles show no coupling");
  }
});

/**
 * What the flow below needs of the page around the reader: the document's record and its stroke
 * rows as stored, a jump, the organizer's toggle, and the reader again after a reload. Both the
 * test page and the app give it.
 */
function testPageDriver({ api }, docId) {
  return {
    doc: () => api("doc", docId),
    strokeRows: (target) => api("strokeRows", target),
    jump: (n) => api("jump", n, docId),
    openOrganizer: (page) => page.click(".organizer-toggle"),
    settle: () => api("flush"),
    reopen: async (page) => {
      await pageResult(page);
      await api("mount", docId, { companion: true });
    },
  };
}

/** The built app: everything read back from its database, the jump typed into the page box. */
function appDriver(page, docId) {
  const doc = async () =>
    (await databaseRows(page, "documents")).find((d) => d.id === docId) ?? null;
  return {
    doc,
    strokeRows: (target) => databaseRows(page, "strokes", "targetId", target),
    jump: async (n) => {
      await page.getByRole("textbox", { name: "页码" }).fill(String(n));
      await page.getByRole("button", { name: "跳转到指定页" }).click();
    },
    openOrganizer: () => page.getByRole("button", { name: "页面管理" }).click(),
    // The reading place is stored half a second after the scroll settles.
    settle: (position) => until(doc, (d) => d?.readingState?.page === position, "reading place"),
    reopen: async () => {
      await page.getByRole("button", { name: "返回书架" }).waitFor();
    },
  };
}

/**
 * The reader on the imported fixture: page 500 and its notes written on, a note page inserted
 * after it and pages 3–4 hidden in the organizer, then a reload brings it all back.
 */
async function readWriteReorganiseReload({ page, stroke }, driver, docId) {
  const rowsOf = async (target, n) =>
    until(
      () => driver.strokeRows(target),
      (rows) => rows.length === n,
      target,
    );
  await until(driver.doc, (d) => d?.pageCount === 1000, "page count");
  await driver.jump(500);
  await waitActive(page, 500);
  await page.waitForTimeout(700);
  // Edits and reading saves rewrite the document's record; the reader must stay the same one.
  const viewport = await page.$(".pdf-viewport");

  // Ink on the page and in its companion notes.
  const sheet = await sheetOf(page, 500);
  await stroke(
    Array.from({ length: 12 }, (_, i) => [sheet.left + 60 + i * 10, sheet.top + 120 + i * 3]),
  );
  await rowsOf(`pdf-page:${docId}:500`, 1);
  if (!(await page.$(".companion-notes-panel"))) await page.click(".expand-companion-button");
  await page.waitForFunction(() =>
    document.querySelector(".companion-pin-header")?.textContent?.includes("500"),
  );
  const notes = await page.$eval(".companion-surface", (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await stroke(Array.from({ length: 10 }, (_, i) => [notes.x - 50 + i * 10, notes.y + i * 4]));
  await rowsOf(`pdf-scratch-page:${docId}:500`, 1);

  // A note page after 500, then pages 3 and 4 hidden, in the organizer.
  await driver.openOrganizer(page);
  await page.waitForSelector(".pdf-organizer");
  await page.click('button[aria-label="在第 500 页后插入笔记页"]');
  await until(driver.doc, (d) => d?.virtualPages?.length === 1, "note page");
  await page.waitForSelector(".pdf-organizer-grid");
  await page.$eval(".pdf-organizer-grid", (el) => (el.scrollTop = 0));
  for (const n of [3, 4]) await page.click(`input[aria-label="选择第 ${n} 页"]`);
  await page.click("text=删除选中（2）");
  await until(driver.doc, (d) => JSON.stringify(d?.hiddenPages) === "[3,4]", "hidden pages");
  await page.click(".pdf-organizer-back");
  await page.waitForSelector(".pdf-organizer", { state: "detached" });
  assert.ok(await viewport.evaluate((el) => el.isConnected), "the reader was mounted again");
  await page.waitForFunction(
    () => document.querySelector(".pdf-page-count")?.textContent === "/ 999",
  );
  // The inserted note page is current: the 499th entry now that 3 and 4 are hidden.
  const virtualBefore = (await driver.doc()).virtualPages;
  const noteId = String(virtualBefore[0].id);
  const activeIs = (id) =>
    page.waitForFunction(
      (want) =>
        document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.pdfPageId === want,
      id,
    );
  await activeIs(noteId);
  await page.waitForTimeout(700);
  const before = await sheetOf(page, 499);
  await driver.settle(499);

  await page.reload();
  await driver.reopen(page);
  await page.waitForFunction(
    () => document.querySelector(".pdf-page-count")?.textContent === "/ 999",
  );
  await activeIs(noteId);
  const after = await sheetOf(page, 499);
  assert.ok(Math.abs(after.top - before.top) < 2, `page top ${before.top} → ${after.top}`);
  const doc = await driver.doc();
  assert.deepEqual(doc.hiddenPages, [3, 4]);
  assert.deepEqual(doc.virtualPages, virtualBefore);
  assert.equal(doc.virtualPages[0].afterPage, 500);
  const noteFrame = await page.$eval('.pdf-page-frame[data-page="499"]', (f) =>
    Number(f.dataset.pdfPageId),
  );
  assert.equal(noteFrame, doc.virtualPages[0].id);
  for (const target of [`pdf-page:${docId}:500`, `pdf-scratch-page:${docId}:500`]) {
    assert.equal((await driver.strokeRows(target)).length, 1, target);
  }
}

test(
  "imported from a file, read to page 500, written on, reorganised and reloaded, the reader comes back as it was left",
  async (ctx) => {
    const reader = await openReader(ctx, { width: 1280, height: 800 });
    const chooser = reader.page.waitForEvent("filechooser");
    await reader.page.click("#import-file");
    await (await chooser).setFiles(numberedFile);
    await reader.page.waitForSelector(".companion-notes-panel, .expand-companion-button");
    const { docId } = await reader.api("documentByTitle", "numbered-1000.pdf");
    await readWriteReorganiseReload(reader, testPageDriver(reader, docId), docId);
    for (const target of [`pdf-page:${docId}:500`, `pdf-scratch-page:${docId}:500`]) {
      await reader.page.waitForFunction((t) => window.__testApi.strokes(t).length === 1, target);
    }
  },
  { timeoutMs: 120_000 },
);

test(
  "imported from the main screen and opened from its card, the workspace's reader reads, takes ink, reorganises and comes back after a reload",
  async (ctx) => {
    const reader = await openReader(ctx, { width: 1280, height: 800, app: true });
    const app = reader.page;
    const library = app.getByRole("heading", { name: "全部文档", level: 1 });
    await library.waitFor();
    const chooser = app.waitForEvent("filechooser");
    await app.getByRole("button", { name: "导入资料" }).click();
    await (await chooser).setFiles(numberedFile);
    await app.getByRole("dialog", { name: "打开 PDF" }).waitFor();
    await app.getByRole("button", { name: "仅编辑 PDF" }).click();
    await app.getByRole("button", { name: "返回书架" }).click();
    await library.waitFor();
    await app
      .getByRole("button", { name: /^打开 numbered-1000/ })
      .first()
      .click();
    await app.waitForSelector(".study-workspace .pdf-page-raster");
    const docs = await databaseRows(app, "documents");
    const pdfs = docs.filter((d) => d.kind === "pdf" && d.title === "numbered-1000.pdf");
    assert.equal(pdfs.length, 1, JSON.stringify(docs.map((d) => [d.kind, d.title])));
    const docId = pdfs[0].id;
    await readWriteReorganiseReload(reader, appDriver(app, docId), docId);
    assert.ok(await app.$(".study-workspace .pdf-page-frame"), "the reader is not the workspace's");
    assert.deepEqual(ctx.pageErrors, []);
  },
  { timeoutMs: 120_000, tiers: BOTH_TIERS },
);

test(
  "opened with 仅编辑 PDF the reader stands alone with the organizer toggle floating over it; as 新建工作区 it has the explorer and tabs",
  async (ctx) => {
    const page = await ctx.newPage();
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.goto(ctx.appUrl("/"));
    const library = page.getByRole("heading", { name: "全部文档", level: 1 });
    const explorer = page.getByRole("complementary", { name: "工作区资料" });
    const toggle = page.locator(".study-quick-pdf-organizer");
    const openAs = async (name, pages, mode) => {
      await library.waitFor();
      const file = path.join(dir, name);
      writeFileSync(file, Buffer.from(await fixtures.numberedPdf(pages)));
      const chooser = page.waitForEvent("filechooser");
      await page.getByRole("button", { name: "导入资料" }).click();
      await (await chooser).setFiles(file);
      const dialog = page.getByRole("dialog", { name: "打开 PDF" });
      await dialog.getByRole("button", { name: mode }).click();
      await page.waitForSelector(".study-workspace .pdf-page-raster");
    };

    await openAs("独读.pdf", 3, "仅编辑 PDF");
    assert.equal(await explorer.count(), 0);
    assert.equal(await page.locator(".study-workspace").getByRole("tab").count(), 0);
    assert.equal(await toggle.textContent(), "页面管理");
    await toggle.click();
    await page.waitForSelector(".pdf-organizer");
    assert.equal(await toggle.count(), 0, "the toggle floats only while the organizer is closed");
    await page.click(".pdf-organizer-back");
    await page.waitForSelector(".pdf-organizer", { state: "detached" });
    await toggle.waitFor();

    await page.getByRole("button", { name: "返回书架" }).click();
    await openAs("工作区读.pdf", 4, "新建工作区");
    await explorer.waitFor();
    assert.ok((await page.locator(".study-workspace").getByRole("tab").count()) > 0);
    assert.equal(await toggle.count(), 0);
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test("two groups on one PDF: the focused one's pages move the shared current page, the other's only its own pill", async (ctx) => {
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 1200, height: 700 });
  await page.goto(ctx.testPageUrl("workspace-view.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const ws = await api("createWorkspace", "双读");
  const bytes = [...(await fixtures.numberedPdf(40))];
  const { resourceId, docId } = await api("addPdf", ws, "双读.pdf", bytes);
  await api("preset", ws, "split-2");
  const [left, right] = (await api("dock", ws)).groups;
  await api("openIn", ws, right.id, resourceId);
  await api("openIn", ws, left.id, resourceId);
  const leftTab = (await api("dock", ws)).groups[0].tabs.find((t) => t.kind === "pdf");
  await api("activate", ws, left.id, leftTab.id);
  const group = (id) => `[data-dock-group-id="${id}"]`;
  for (const id of [left.id, right.id]) await page.waitForSelector(`${group(id)} .pdf-page-raster`);
  // Focusing the reader tab points the store's reader state at its document.
  await page.waitForFunction((id) => window.__testApi.readerState(id).activePdfDocId === id, docId);
  const pill = (id) =>
    page.$eval(`${group(id)} .study-pdf-page-pill`, (el) => el.textContent).catch(() => null);
  const scrollTo = (id, fraction) =>
    page.$eval(
      `${group(id)} .pdf-viewport`,
      (el, f) => (el.scrollTop = (el.scrollHeight - el.clientHeight) * f),
      fraction,
    );
  const pillPage = async (id, ok) => {
    await page.waitForFunction(
      ([sel, n]) => {
        const text = document.querySelector(`${sel} .study-pdf-page-pill`)?.textContent ?? "";
        return /^P\.\d+$/.test(text) && Number(text.slice(2)) >= n;
      },
      [group(id), ok],
    );
    return Number((await pill(id)).slice(2));
  };
  assert.equal(await pillPage(left.id, 1), 1);

  // The other group reads on: its pill follows, the shared page stays the focused group's.
  await scrollTo(right.id, 0.5);
  const rightPage = await pillPage(right.id, 10);
  await page.waitForTimeout(300);
  assert.deepEqual(await api("readerState", docId), {
    activePdfDocId: docId,
    pdfCurrentPage: 1,
    livePage: 1,
  });

  // The focused group's pages are the shared ones.
  await scrollTo(left.id, 0.25);
  const leftPage = await pillPage(left.id, 5);
  assert.ok(leftPage < rightPage, `${leftPage} < ${rightPage}`);
  await page.waitForFunction(
    ([id, n]) => {
      const s = window.__testApi.readerState(id);
      return s.pdfCurrentPage === n && s.livePage === n;
    },
    [docId, leftPage],
  );
  assert.equal(Number((await pill(right.id)).slice(2)), rightPage);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test(
  "a 300 px clip of a 200 pt rectangle is captured again, also when only the database holds it, and a 600 px one is kept",
  async (ctx) => {
    const reader = await openReader(ctx);
    const { page, api } = reader;
    const { docId } = await importNumbered(reader);
    await api("unmount");
    const rect = { minX: 100, minY: 100, maxX: 300, maxY: 200 };
    const clip = async (id, targetId, px) => ({
      id,
      targetId,
      sourceDocId: docId,
      sourcePage: 1,
      sourceRect: rect,
      imageDataUrl: await api("pngOfSize", px, px / 2),
      x: 0,
      y: 0,
      w: 200,
      h: 100,
      createdAt: Date.now(),
    });
    const scratch = `pdf-scratch-page:${docId}:1`;
    // A board of a workspace that is never opened here: its clips live only in the database.
    const elsewhere = "board:elsewhere";
    await api("putClip", await clip("clip-small", scratch, 300), true);
    await api("putClip", await clip("clip-large", scratch, 600), true);
    await api("putClip", await clip("clip-stored", elsewhere, 300), false);
    // A new session: the store's clips come back from the database, pictures as blobs.
    await page.reload();
    await pageResult(page);
    const opsBefore = (await api("syncOps")).length;
    await api("mount", docId);

    const widthOf = (c) => api("clipImageWidth", c);
    const eventually = async (check, what) => {
      for (let i = 0; i < 200 && !(await check()); i++) await page.waitForTimeout(50);
      assert.ok(await check(), what);
    };
    const clipIn = async (t, id) => (await api("clips", t)).find((c) => c.id === id);
    await eventually(
      async () => (await widthOf(await clipIn(scratch, "clip-small"))) > 300,
      "the clip in the store was not captured again",
    );
    const held = await api("clips", scratch);
    const small = held.find((c) => c.id === "clip-small");
    assert.ok((await widthOf(small)) >= 400, `small clip now ${await widthOf(small)} px`);
    await eventually(async () => {
      const [row] = await api("clipRows", elsewhere);
      return row && (await widthOf(row)) >= 400;
    }, "the clip only the database holds was not captured again");
    await api("flush");
    const [stored] = await api("clipRows", elsewhere);
    assert.deepEqual(stored.sourceRect, rect);
    assert.equal(stored.targetId, elsewhere);
    assert.equal((await api("clips", elsewhere)).length, 0, "the store took the stored clip in");
    const ops = (await api("syncOps")).slice(opsBefore);
    assert.ok(
      ops.some((op) => JSON.stringify(op).includes("clip-stored")),
      `no queued change for the stored clip: ${JSON.stringify(ops).slice(0, 400)}`,
    );
    const large = (await api("clips", scratch)).find((c) => c.id === "clip-large");
    assert.equal(await widthOf(large), 600);
    const [largeRow] = (await api("clipRows", scratch)).filter((c) => c.id === "clip-large");
    assert.equal(await widthOf(largeRow), 600);
  },
  { timeoutMs: 60_000 },
);

/** Where each page's picture lies in a file, from qpdf's reading of it. */
function imageSpans(file) {
  const run = (args) => execFileSync("qpdf", [...args, file], { encoding: "utf8" });
  const offsets = new Map(
    [...run(["--show-xref"]).matchAll(/^(\d+)\/0: uncompressed; offset = (\d+)/gm)].map((m) => [
      Number(m[1]),
      Number(m[2]),
    ]),
  );
  const spans = new Map();
  const pages = run(["--show-pages", "--with-images"])
    .split(/^page /m)
    .slice(1);
  for (const block of pages) {
    const n = Number(block.match(/^(\d+):/)[1]);
    const image = Number(block.match(/\/Im1: (\d+) 0 R/)[1]);
    const start = offsets.get(image);
    const end = Math.min(...[...offsets.values()].filter((o) => o > start));
    spans.set(n, [start, end]);
  }
  return spans;
}

test("a linearized file read by ranges paints page 1 while most of it is still on the server", async (ctx) => {
  const stand = await startStandIn(["--token", "tok"]);
  const plain = path.join(dir, "noise-40.pdf");
  writeFileSync(plain, await fixtures.noisePdf(40, 300));
  const file = fixtures.linearizedCopy(plain, path.join(dir, "noise-40-linearized.pdf"));
  const bytes = readFileSync(file);
  const sha256 = await stand.put(bytes);
  // Slow enough that the whole file takes seconds to come.
  await stand.setBandwidth(2_500_000);
  const reader = await openReader(ctx);
  const { docId } = await reader.api("putRemotePdf", sha256, "noise-40.pdf", 40);
  await stand.control("log", { method: "DELETE" });
  await reader.api("mount", docId, { ranged: { serverUrl: stand.url, token: "tok" } });
  await reader.page.waitForFunction(
    () => document.querySelector('.pdf-page-frame[data-page="1"] canvas.pdf-page-raster'),
    undefined,
    { timeout: 60_000 },
  );
  const served = (await stand.log()).reduce((sum, r) => sum + r.bytesSent, 0);
  console.log(`      ${served} of ${bytes.length} bytes before page 1`);
  assert.ok(served < bytes.length / 2, `${served} of ${bytes.length} bytes before page 1`);
  stand.stop();
});

test(
  "of three panes on one document read by ranges, only the focused one reads ahead and sets the current page",
  async (ctx) => {
    const stand = await startStandIn(["--token", "tok"]);
    // Pictures of over 1 MiB: each page holds whole 512 KiB chunks no other page needs.
    const file = path.join(dir, "noise-36.pdf");
    writeFileSync(file, await fixtures.noisePdf(36, 600));
    const spans = imageSpans(file);
    const sha256 = await stand.put(readFileSync(file));
    const reader = await openReader(ctx);
    const { page, api } = reader;
    // Jumps land at once, so no page is passed on the way.
    await page.emulateMedia({ reducedMotion: "reduce" });
    const { docId } = await api("putRemotePdf", sha256, "noise-36.pdf", 36);
    await api("mount", docId, {
      ranged: { serverUrl: stand.url, token: "tok" },
      panes: [
        { paneId: "a", focused: true },
        { paneId: "b", focused: false },
        { paneId: "c", focused: false },
      ],
    });
    const activeIn = (pane, n) =>
      page.waitForFunction(
        ([p, want]) =>
          document.querySelector(`.pane[data-pane-id="${p}"] .pdf-page-frame[data-active="true"]`)
            ?.dataset.page === want,
        [pane, String(n)],
      );
    const mountedIn = (pane) =>
      page.$$eval(`.pane[data-pane-id="${pane}"] .pdf-page-frame`, (els) =>
        els.map((e) => Number(e.dataset.page)),
      );
    const quiet = async () => {
      let last = -1;
      for (;;) {
        await page.waitForTimeout(600);
        const n = (await stand.log()).length;
        if (n === last) return;
        last = n;
      }
    };
    /** A range that only page n's picture needs was read. */
    const read = (log, n) => {
      const [lo, hi] = spans.get(n);
      return log.some((r) => {
        const m = /bytes=(\d+)-(\d+)/.exec(r.headers.range ?? "");
        return m && Number(m[1]) >= lo && Number(m[2]) < hi;
      });
    };
    await quiet();
    await api("jump", 10, docId, "b");
    await api("jump", 20, docId, "c");
    await activeIn("b", 10);
    await activeIn("c", 20);
    await quiet();
    assert.equal((await api("storeState")).pdfCurrentPage, 1, "a pane out of focus set the page");
    await api("jump", 30, docId, "a");
    await activeIn("a", 30);
    await page.waitForFunction(() => window.__testApi.storeState().pdfCurrentPage === 30);
    await quiet();
    const log = await stand.log();
    const shown = new Set([...(await mountedIn("b")), ...(await mountedIn("c"))]);
    const shownA = new Set(await mountedIn("a"));
    const aroundA = [27, 33].filter((n) => !shown.has(n) && !shownA.has(n));
    assert.ok(
      aroundA.length > 0 && aroundA.every((n) => read(log, n)),
      `not read ahead: ${aroundA}`,
    );
    const aroundOthers = [7, 13, 17, 23].filter((n) => !shown.has(n) && !shownA.has(n));
    assert.equal(aroundOthers.length, 4, `mounted ${[...shown]}`);
    assert.deepEqual(
      aroundOthers.filter((n) => read(log, n)),
      [],
      "a pane out of focus read ahead",
    );
    stand.stop();
  },
  { timeoutMs: 120_000 },
);

test(
  "the organizer's thumbnails come from the packs, and after a reload from the stored thumbnails",
  async (ctx) => {
    const reader = await openReader(ctx);
    const { page, api } = reader;
    const { docId } = await importNumbered(reader);
    await page.waitForFunction(
      (id) => window.__testApi.doc(id)?.thumbnailPacks?.batches?.length > 0,
      docId,
    );
    const { sourceSha256: sha256, thumbnailPacks } = await api("doc", docId);
    const shownThumbs = () =>
      page.$$eval(".pdf-organizer-cell", (cells) =>
        cells
          .filter((c) => c.querySelector("img"))
          .map((c) => [Number(c.dataset.page), c.querySelector("img").src]),
      );
    const openOrganizer = async () => {
      await page.click(".organizer-toggle");
      await page.waitForSelector(".pdf-organizer");
      await page.waitForSelector(".pdf-organizer-grid");
      await page.$eval(".pdf-organizer-grid", (el) => (el.scrollTop = 0));
      await page.waitForFunction(() =>
        [1, 2, 3, 4].every((n) =>
          document.querySelector(`.pdf-organizer-cell[data-page="${n}"] img`),
        ),
      );
      return shownThumbs();
    };
    const first = await openOrganizer();
    assert.ok(first.length >= 4, `${first.length} thumbnails`);
    for (const [n, src] of first)
      assert.equal(src, await api("packThumbnail", docId, n), `page ${n}`);
    const rows = new Set((await api("thumbnailRows", sha256)).map((r) => r.page));
    assert.ok(
      first.every(([n]) => rows.has(n)),
      "the thumbnails were not stored",
    );

    await page.reload();
    await pageResult(page);
    // Without the packs, only the stored thumbnails can give the same pictures.
    await api("deleteBlobs", thumbnailPacks.batches);
    await assert.rejects(api("packThumbnail", docId, 1));
    await api("mount", docId);
    const again = new Map(await openOrganizer());
    for (const [n, src] of first) if (again.has(n)) assert.equal(again.get(n), src, `page ${n}`);
    assert.ok(again.size >= 4);
  },
  { timeoutMs: 60_000 },
);

test("the companion notes: a pin holds page 7 while 9 is read, a page seen first opens at the last zoom", async (ctx) => {
  const reader = await openReader(ctx, { width: 1280, height: 800 });
  const { page, api, cdp } = reader;
  const { docId } = await importNumbered(reader, { companion: true });
  if (!(await page.$(".companion-notes-panel"))) await page.click(".expand-companion-button");
  const surfaceTarget = () =>
    page.$eval(".companion-surface .vel-canvas", (el) => el.dataset.targetId);
  const header = () => page.$eval(".companion-pin-header button", (b) => b.textContent);

  // Zoom the notes of page 1, then go to page 2, never seen: it opens at that zoom.
  const box = await page.$eval(".companion-surface", (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  for (let i = 0; i < 3; i++) {
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseWheel",
      ...box,
      deltaX: 0,
      deltaY: -120,
      modifiers: 2,
    });
  }
  await api("frames", 4);
  const zoomed = (await api("canvasCamera", `pdf-scratch-page:${docId}:1`)).zoom;
  assert.ok(zoomed > 1.05, `notes zoom ${zoomed}`);
  await api("jump", 2, docId);
  await page.waitForFunction(
    (t) => document.querySelector(".companion-surface .vel-canvas")?.dataset.targetId === t,
    `pdf-scratch-page:${docId}:2`,
  );
  await api("frames", 2);
  const opened = await api("canvasCamera", `pdf-scratch-page:${docId}:2`);
  assert.ok(Math.abs(opened.zoom - zoomed) < 1e-6, `${opened.zoom} vs ${zoomed}`);

  await api("jump", 7, docId);
  await waitActive(page, 7);
  await page.waitForFunction(() =>
    document.querySelector(".companion-pin-header button")?.textContent?.includes("P.7"),
  );
  await page.click(".companion-pin-header button");
  await api("jump", 9, docId);
  await waitActive(page, 9);
  await page.waitForTimeout(300);
  assert.match(await header(), /固定 P\.7/);
  assert.equal(await surfaceTarget(), `pdf-scratch-page:${docId}:7`);
  await page.click(".companion-pin-header button");
  await page.waitForFunction(
    (t) => document.querySelector(".companion-surface .vel-canvas")?.dataset.targetId === t,
    `pdf-scratch-page:${docId}:9`,
  );
  assert.match(await header(), /跟随 P\.9/);
});

test("at 600 px the notes stack under the reader with a horizontal divider that arrows move by 4 %", async (ctx) => {
  const reader = await openReader(ctx, { width: 600, height: 800 });
  const { page } = reader;
  const { docId } = await importNumbered(reader, { companion: true });
  if (!(await page.$(".companion-notes-panel"))) await page.click(".expand-companion-button");
  await page.waitForSelector(".pdf-reader-area[data-stacked] .companion-notes-panel");
  const divider = page.locator(".companion-divider");
  assert.equal(await divider.getAttribute("aria-orientation"), "horizontal");
  const reader$ = await page.$eval(".pdf-reader-main", (el) => el.getBoundingClientRect().bottom);
  const notes$ = await page.$eval(".companion-notes-panel", (el) => el.getBoundingClientRect().top);
  assert.ok(notes$ >= reader$ - 1, `notes at ${notes$}, reader ends at ${reader$}`);
  const start = Number(await divider.getAttribute("aria-valuenow"));
  await divider.focus();
  await page.keyboard.press("ArrowUp");
  await page.waitForFunction(
    (want) => document.querySelector(".companion-divider").getAttribute("aria-valuenow") === want,
    String(start + 4),
  );
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction(
    (want) => document.querySelector(".companion-divider").getAttribute("aria-valuenow") === want,
    String(start - 4),
  );
  await page.waitForFunction(
    ([id, want]) =>
      Math.abs(window.__testApi.doc(id).readingState.scratchpadSplitRatio - want) < 1e-9,
    [docId, (start - 4) / 100],
  );
});

test("the page box, the organizer's commands and Escape work from the keyboard, and axe finds nothing in pane, organizer and notes", async (ctx) => {
  const reader = await openReader(ctx, { width: 1280, height: 800 });
  const { page, api } = reader;
  const { docId } = await importNumbered(reader, { companion: true });
  if (!(await page.$(".companion-notes-panel"))) await page.click(".expand-companion-button");
  assert.deepEqual(await axeViolations(page), []);

  await page.focus(".pdf-page-box input");
  await page.keyboard.type("12");
  await page.keyboard.press("Enter");
  await waitActive(page, 12);
  await page.focus(".pdf-page-box input");
  await page.keyboard.type("99999");
  await page.keyboard.press("Escape");
  assert.equal(await page.inputValue(".pdf-page-box input"), "12");

  await page.focus(".organizer-toggle");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".pdf-organizer");
  assert.deepEqual(await axeViolations(page), []);
  await page.waitForSelector(".pdf-organizer-grid");
  await page.$eval(".pdf-organizer-grid", (el) => (el.scrollTop = 0));
  await page.waitForSelector('input[aria-label="选择第 2 页"]');
  await page.focus('input[aria-label="选择第 2 页"]');
  await page.keyboard.press("Space");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter"); // "+": a note page after page 2
  await page.waitForFunction((id) => window.__testApi.doc(id).virtualPages?.length === 1, docId);
  assert.equal((await api("doc", docId)).virtualPages[0].afterPage, 2);
  await page.focus("text=删除选中（1）");
  await page.keyboard.press("Enter");
  await page.waitForFunction(
    (id) => JSON.stringify(window.__testApi.doc(id).hiddenPages) === "[2]",
    docId,
  );
  await page.keyboard.press("Control+z");
  await page.waitForFunction(
    (id) => (window.__testApi.doc(id).hiddenPages ?? []).length === 0,
    docId,
  );
  await page.keyboard.press("Escape");
  await page.waitForSelector(".pdf-organizer", { state: "detached" });
  await page.waitForFunction(() => document.activeElement?.classList.contains("pdf-viewport"));
});

test("the page box moves out of the pen wheel's way and back", async (ctx) => {
  const reader = await openReader(ctx);
  const { page, api } = reader;
  await importNumbered(reader);
  const boxRect = () =>
    page.$eval(".pdf-page-box", (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });
  const home = await boxRect();
  const wheel = {
    left: home.left + 10,
    top: home.top - 30,
    right: home.right + 40,
    bottom: home.bottom + 30,
  };
  await api("occupy", [wheel]);
  await page.waitForFunction(
    () => Number(document.querySelector(".pdf-page-box").dataset.dodgeX) !== 0,
  );
  await api("frames", 2);
  const moved = await boxRect();
  const pane = await page.$eval(".pdf-workspace", (el) => el.getBoundingClientRect().toJSON());
  assert.ok(moved.right <= wheel.left || moved.left >= wheel.right, JSON.stringify(moved));
  assert.ok(moved.left >= pane.left + 12 && moved.right <= pane.right - 12, JSON.stringify(moved));
  assert.equal(
    await page.$eval(".pdf-page-box", (el) => el.style.getPropertyValue("--pdf-jump-dodge-x")),
    `${Math.round(moved.left - home.left)}px`,
  );
  await api("occupy", null);
  await page.waitForFunction(
    () => Number(document.querySelector(".pdf-page-box").dataset.dodgeX) === 0,
  );
});

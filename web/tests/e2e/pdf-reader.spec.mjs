// The PDF reader pane in Chromium over the real store and database: the
// engine's 1,000-page fixture scrolled, zoomed and jumped through, pages
// written on with CDP pen events, clips, link regions, margins, the
// organizer, the companion notes, and a reload that brings it all back.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { BOTH_TIERS, assert, pageResult, test } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";
import {
  activePage,
  dir,
  fixtures,
  importNumbered,
  mountedPages,
  numberedFile,
  openReader,
  sheetOf,
  waitActive,
} from "./support/pdfReader.mjs";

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

// The PDF reader in Chromium: the companion notes beside and under it, the
// keyboard and axe over pane, organizer and notes, and the page box beside
// the pen wheel.
import { assert, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";
import { importNumbered, openReader, waitActive } from "./support/pdfReader.mjs";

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

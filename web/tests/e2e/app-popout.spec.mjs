// Pop-out windows from the app's main screen, as browser popups: a canvas tab
// goes out by the tab menu's "弹出独立窗口", takes a stroke from the pen, and
// comes back by "选择合并位置" into the second group with its stroke; the
// main window's recall entry brings a tab back; a popup that closes without
// its page running its unload still returns its tab and keeps its stroke; a
// page turned in a popped-out reader moves the main window's page notes; page
// notes popped out after the reader turned open at the reader's page.
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";
import { storeChunk } from "./support/appAssets.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { register } from "tsx/esm/api";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
const fivePages = Buffer.from(await fixtures.numberedPdf(5));

/** A workspace of two canvases side by side, opened from its card. */
async function mainScreen({ newPage, appUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const ids = await page.evaluate(async (file) => {
    const { flushPersistence, useVelStore } = await import(`/assets/${file}`);
    const s = () => useVelStore.getState();
    const ws = await s().createWorkspace("弹出");
    const second = await s().createWorkspaceCanvas(ws.id, "第二块");
    await s().setWorkspaceDockPreset(ws.id, "split-2");
    // A third canvas beside the first, so the left group keeps a tab while one is out.
    const third = await s().createWorkspaceCanvas(ws.id, "第三块");
    const doc = () => s().documents.find((d) => d.id === ws.id);
    const [leftId, rightId] = doc().workspace.dockRoot.children.map((g) => g.id);
    await s().openResourceInPane(ws.id, rightId, second.id);
    await s().openResourceInPane(ws.id, leftId, third.id);
    s().goToLibrary();
    await s().waitForWorkspaceWrites();
    await flushPersistence();
    return { ws: ws.id, second: second.id };
  }, storeChunk);
  await page.getByRole("button", { name: "打开 弹出" }).click();
  await page.locator(`.study-workspace[data-workspace-id="${ids.ws}"]`).waitFor();
  const dock = () =>
    page.evaluate(
      async ([file, ws]) => {
        const { useVelStore } = await import(`/assets/${file}`);
        const doc = useVelStore.getState().documents.find((d) => d.id === ws);
        const groups = [];
        const walk = (node) => {
          if (!node) return;
          if (node.type === "group") groups.push(node);
          else node.children.forEach(walk);
        };
        walk(doc.workspace.dockRoot);
        return groups.map((g) => ({
          id: g.id,
          active: g.activeTabId,
          tabs: g.tabs.map((t) => t.id),
        }));
      },
      [storeChunk, ids.ws],
    );
  return { page, ids, dock };
}

async function popOut(page, context, groupId, shows = ".vel-canvas") {
  const group = page.locator(`[data-dock-group-id="${groupId}"]`);
  const popupOpened = context.waitForEvent("page");
  await group.getByRole("button", { name: "标签操作" }).click();
  await page.getByRole("menuitem", { name: "弹出独立窗口" }).click();
  const popup = await popupOpened;
  await popup.waitForLoadState();
  await popup.locator(`.vel-popout-window ${shows}`).first().waitFor();
  return popup;
}

async function drawStroke(popup) {
  const canvas = popup.locator(".vel-popout-window .vel-canvas").first();
  const box = await canvas.boundingBox();
  const pen = await cdpPen(popup);
  const x0 = box.x + box.width / 2 - 100;
  const y = box.y + box.height / 2;
  await pen("mouseMoved", x0, y);
  await pen("mousePressed", x0, y);
  for (let i = 1; i <= 20; i++) await pen("mouseMoved", x0 + i * 10, y + (i % 2) * 6);
  await pen("mouseReleased", x0 + 200, y);
}

const strokesOn = (page, target) =>
  page.evaluate(
    async ([file, t]) => {
      const { useVelStore } = await import(`/assets/${file}`);
      return (useVelStore.getState().strokesByTarget[t] ?? []).length;
    },
    [storeChunk, target],
  );

test(
  "a canvas tab pops out, takes a stroke and merges into the second group with it",
  async (ctx) => {
    const { page, dock } = await mainScreen(ctx);
    const before = await dock();
    assert.equal(before.length, 2, JSON.stringify(before));
    const [left, right] = before;
    assert.equal(left.tabs.length, 2, JSON.stringify(before));
    const poppedTab = left.active;

    const popup = await popOut(page, ctx.context, left.id);
    // The main dock lets the tab go while it is out; the popup shows it alone with its header.
    await until(dock, (d) => !d.some((g) => g.tabs.includes(poppedTab)), "tab gone from main");
    const header = popup.getByRole("toolbar", { name: "独立窗口" });
    await header.getByText("Velto", { exact: true }).waitFor();
    await header.getByText("弹出", { exact: true }).waitFor();
    assert.match(await popup.title(), / · Velto$/);
    await popup.locator(".vel-pen-box").waitFor();

    await drawStroke(popup);
    const target = await popup
      .locator(".vel-popout-window .vel-canvas")
      .first()
      .getAttribute("data-target-id");
    assert.match(target, /^workspace-canvas:/);
    await until(
      () => strokesOn(popup, target),
      (n) => n === 1,
      "stroke drawn in the popup",
    );

    // Merging into "组 2" puts the tab there, with the stroke, and closes the popup.
    const closed = popup.waitForEvent("close");
    await header.getByRole("button", { name: "选择合并位置" }).click();
    await popup.getByRole("menuitem", { name: "合并到组 2" }).click();
    await closed;
    const after = await until(
      dock,
      (d) => d.find((g) => g.id === right.id)?.tabs.includes(poppedTab),
      "tab merged into the second group",
    );
    assert.ok(!after.find((g) => g.id === left.id)?.tabs.includes(poppedTab));
    await until(
      () => strokesOn(page, target),
      (n) => n === 1,
      "stroke shown in main",
    );
    const rows = await databaseRows(page, "strokes");
    assert.equal(rows.filter((r) => r.targetId === target).length, 1);
    const list = await page.evaluate(() => sessionStorage.getItem("velto:popout-tabs"));
    assert.equal(list, "[]");
    assert.deepEqual(ctx.pageErrors.map(String), []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

test(
  "the main window's recall entry brings a tab back; a popup closed without its unload still returns its tab and stroke",
  async (ctx) => {
    const { page, ids, dock } = await mainScreen(ctx);
    const [, right] = await dock();
    const poppedTab = right.active;

    let popup = await popOut(page, ctx.context, right.id);
    await until(dock, (d) => !d.some((g) => g.tabs.includes(poppedTab)), "tab out");
    // Recalled from the main window's tab menu: "收回 " + its title.
    let closed = popup.waitForEvent("close");
    const [left] = await dock();
    await page
      .locator(`[data-dock-group-id="${left.id}"]`)
      .getByRole("button", { name: "标签操作" })
      .click();
    await page.getByRole("menuitem", { name: "收回 第二块" }).click();
    await closed;
    await until(dock, (d) => d.some((g) => g.tabs.includes(poppedTab)), "tab recalled");

    // Out again; a stroke; then the popup goes without its page saying a word.
    const group = (await dock()).find((g) => g.tabs.includes(poppedTab));
    popup = await popOut(page, ctx.context, group.id);
    const out = await until(dock, (d) => !d.some((g) => g.tabs.includes(poppedTab)), "tab out");
    assert.ok(out);
    await drawStroke(popup);
    const target = `canvas:${ids.second}`;
    const stored = () =>
      databaseRows(page, "strokes").then((rows) =>
        rows.filter((r) => r.targetId !== `board:${ids.ws}`),
      );
    await until(stored, (rows) => rows.length === 1, "stroke stored by the popup");
    // The page says nothing more to the other windows, as when it is killed.
    await popup.evaluate(() => {
      BroadcastChannel.prototype.postMessage = () => {};
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key !== "velto:multiwindow:event") setItem.call(this, key, value);
      };
    });
    closed = popup.waitForEvent("close");
    await popup.close({ runBeforeUnload: false });
    await closed;
    await until(
      dock,
      (d) => d.some((g) => g.tabs.includes(poppedTab)),
      "tab back after a silent close",
    );
    const [row] = await stored();
    assert.ok(row, "the stroke is kept");
    await until(
      () => strokesOn(page, row.targetId),
      (n) => n === 1,
      `stroke shown in main on ${row.targetId} (${target})`,
    );
    assert.deepEqual(ctx.pageErrors.map(String), []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

/** A five-page PDF in a new workspace, its page notes beside the reader. */
async function readerWithNotes({ newPage, testPageUrl }, besideACanvas = false) {
  const page = await newPage();
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.goto(testPageUrl("app-main.html"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  await page.evaluate(() => localStorage.setItem("velto.shelf.pdfImportMode", "workspace"));
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "导入资料" }).click();
  await (
    await chooser
  ).setFiles({ name: "五页.pdf", mimeType: "application/pdf", buffer: fivePages });
  await page
    .getByRole("dialog", { name: "打开 PDF" })
    .getByRole("button", { name: "新建工作区" })
    .click();
  await page.locator(".pdf-page-frame").first().waitFor();
  const ws = await api("workspaceOf", "五页.pdf");
  const notesGroup = await api("notesBeside", ws, besideACanvas);
  const readerGroup = (await api("layout", ws)).groups.find((g) => g.id !== notesGroup).id;
  const notesPage = () =>
    page.$eval(`[data-dock-group-id="${notesGroup}"] .vel-canvas`, (c) =>
      Number(c.dataset.targetId.split(":").at(-1)),
    );
  assert.equal(await notesPage(), 1);
  return { page, api, ws, notesGroup, readerGroup, notesPage };
}

/** Scrolls a reader to a page and waits until it reports that page as its own. */
async function turnTo(reader, number) {
  const frame = `.pdf-page-frame[data-page="${number}"]`;
  await reader.locator(frame).waitFor();
  await reader.$eval(frame, (el) => el.scrollIntoView({ block: "start" }));
  await reader.waitForFunction(
    (want) => document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page === want,
    String(number),
  );
}

test(
  "a page turned in a popped-out reader moves the main window's page notes, which pinned in their own window come back pinned",
  async (ctx) => {
    const { context, pageErrors } = ctx;
    const { page, api, ws, notesGroup, readerGroup, notesPage } = await readerWithNotes(ctx);

    const popup = await popOut(page, context, readerGroup, ".pdf-page-frame");
    await popup.locator('.pdf-page-frame[data-page="3"]').waitFor();
    await popup.$eval('.pdf-page-frame[data-page="3"]', (frame) =>
      frame.scrollIntoView({ block: "start" }),
    );
    await popup.waitForFunction(
      () => document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page === "3",
    );
    await until(notesPage, (n) => n === 3, "the main window's notes follow to page 3");
    const pin = page.locator(`[data-dock-group-id="${notesGroup}"] .companion-pin-header button`);
    await page.waitForFunction(
      (el) => el.textContent.includes("跟随 P.3"),
      await pin.elementHandle(),
    );

    // The notes out too: pinned in their own window, they come back pinned at that page.
    const notes = await popOut(page, context, notesGroup);
    const popupPin = notes.locator(".vel-popout-header .companion-pin-header button");
    await notes.waitForFunction(
      (el) => /跟随 P\.\d/.test(el.textContent),
      await popupPin.elementHandle(),
    );
    const followed = Number(/P\.(\d+)/.exec(await popupPin.innerText())[1]);
    await popupPin.click();
    await notes.waitForFunction(
      (want) =>
        document
          .querySelector(".vel-popout-header .companion-pin-header button")
          ?.textContent.includes(`固定 P.${want}`),
      followed,
    );
    await until(
      () => page.evaluate(() => JSON.parse(sessionStorage.getItem("velto:popout-tabs"))),
      (list) => list.some((e) => e.tab.kind === "companion-notes" && e.tab.followMode === "pinned"),
      "the main window knows the pin",
    );
    const closed = notes.waitForEvent("close");
    // The click closes its own window, which can end before the click returns.
    await notes
      .getByRole("button", { name: "合并回主窗口" })
      .click()
      .catch((error) => {
        if (!/has been closed/.test(error.message)) throw error;
      });
    await closed;
    await until(
      () => api("notesTab", ws),
      (t) => t.followMode === "pinned" && t.pinnedPage === followed,
      `the notes back, pinned at page ${followed}`,
    );
    assert.deepEqual(pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

test(
  "page notes popped out after the reader turned show that page at once",
  async (ctx) => {
    const { context, pageErrors } = ctx;
    const { page, notesGroup, notesPage } = await readerWithNotes(ctx, true);
    await turnTo(page, 3);
    await until(notesPage, (n) => n === 3, "the notes beside follow to page 3");

    // No page turns after this: the new window must learn page 3 by itself.
    const notes = await popOut(page, context, notesGroup);
    const shown = () =>
      notes.$eval(".vel-popout-window .vel-canvas", (c) =>
        Number(c.dataset.targetId.split(":").at(-1)),
      );
    await until(shown, (n) => n === 3, "the popped-out notes draw on page 3's surface");
    await notes.waitForFunction(() =>
      document
        .querySelector(".vel-popout-header .companion-pin-header button")
        ?.textContent.includes("跟随 P.3"),
    );
    assert.equal(
      await page.$eval('.pdf-page-frame[data-active="true"]', (f) => f.dataset.page),
      "3",
      "the main reader stays where it was",
    );
    assert.deepEqual(pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

// The workspace's chrome on the app's main screen in Chromium: a canvas
// group's paper menu, the top bar's page well over a PDF reader, the
// hand-over pill and the AI-edit pill's undo against the stand-in server.
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";
import { startStandIn } from "./support/standIn.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
const fivePages = Buffer.from(await fixtures.numberedPdf(5));

async function openMain({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.goto(testPageUrl("app-main.html"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api };
}

/** From the library, through the workspace's card. */
async function openFromCard(page, title) {
  const back = page.getByRole("button", { name: "返回书架" });
  if (await back.count()) await back.click();
  await page.getByRole("button", { name: `打开 ${title}` }).click();
  await page.locator(".study-workspace").waitFor();
}

test(
  "a canvas group's paper menu changes that canvas's paper only",
  async (ctx) => {
    const { page, api } = await openMain(ctx);
    const { ws, second, groups } = await api("twoCanvases", "两块画布");
    await openFromCard(page, "两块画布");
    const before = await api("canvases", ws);
    assert.equal(before.length, 2);
    assert.ok(
      before.every((c) => c.pattern === null),
      JSON.stringify(before),
    );

    const right = page.locator(`[data-dock-group-id="${groups[1]}"]`);
    await right.getByRole("button", { name: "纸张背景" }).click();
    await page.locator(".vel-paper-popover").getByTitle("方格纸").waitFor();
    assert.deepEqual(await axeViolations(page, undefined, ".study-pane-header"), []);
    await page.locator(".vel-paper-popover").getByTitle("方格纸").click();
    await page.waitForFunction(
      ([id]) => window.__testApi.canvases(id).some((c) => c.pattern === "grid"),
      [ws],
    );
    const after = await api("canvases", ws);
    assert.deepEqual(
      after.map((c) => [c.id === second, c.pattern]),
      before.map((c) => [c.id === second, c.id === second ? "grid" : null]),
    );
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "the top bar's page well steps the PDF reader, stops at either end, and the page notes follow or stay pinned",
  async (ctx) => {
    const { page, api } = await openMain(ctx);
    await page.evaluate(() => localStorage.setItem("velto.shelf.pdfImportMode", "workspace"));
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (
      await chooser
    ).setFiles({ name: "五页.pdf", mimeType: "application/pdf", buffer: fivePages });
    const dialog = page.getByRole("dialog", { name: "打开 PDF" });
    await dialog.getByRole("button", { name: "新建工作区" }).click();
    await page.locator(".pdf-page-frame").first().waitFor();
    await openFromCard(page, "五页.pdf");
    const ws = await api("workspaceOf", "五页.pdf");
    const notesGroup = await api("notesBeside", ws);
    const pin = page.locator(`[data-dock-group-id="${notesGroup}"] .companion-pin-header button`);
    // The notes shown: the scratch page's id at the end of its surface.
    const notesPage = () =>
      page.$eval(`[data-dock-group-id="${notesGroup}"] .vel-canvas`, (c) =>
        Number(c.dataset.targetId.split(":").at(-1)),
      );

    const well = page.getByRole("group", { name: /^第 \d+ 页，共 5 页$/ });
    await well.waitFor();
    const previous = well.getByRole("button", { name: "上一页" });
    const next = well.getByRole("button", { name: "下一页" });
    const readerAt = (n) =>
      page.waitForFunction(
        (want) =>
          Number(document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page) ===
          want,
        n,
      );
    const shown = (n) =>
      page.getByRole("group", { name: `第 ${n} 页，共 5 页` }).waitFor({ timeout: 5000 });
    await shown(1);
    assert.equal(await previous.isDisabled(), true);
    assert.equal(await well.innerText().then((t) => t.replace(/\s+/g, " ").trim()), "1 / 5");
    assert.equal(await pin.innerText().then((t) => t.trim()), "🔗跟随 P.1");
    assert.deepEqual(await axeViolations(page, undefined, ".vel-topbar-page-well"), []);
    assert.deepEqual(await axeViolations(page, undefined, ".study-pane-status"), []);

    for (const n of [2, 3]) {
      await next.click();
      await readerAt(n);
      await shown(n);
    }
    await page.waitForFunction(
      (el) => el.textContent.includes("跟随 P.3"),
      await pin.elementHandle(),
    );
    assert.equal(await notesPage(), 3);
    // Pinned at page 3, the notes stay there while the reader goes on.
    await pin.click();
    await page.waitForFunction((id) => window.__testApi.notesTab(id).followMode === "pinned", ws);
    assert.deepEqual(await api("notesTab", ws), { followMode: "pinned", pinnedPage: 3 });
    for (const n of [4, 5]) {
      await next.click();
      await readerAt(n);
      await shown(n);
    }
    assert.equal(await next.isDisabled(), true);
    assert.equal(await pin.innerText().then((t) => t.trim()), "📌固定 P.3");
    assert.equal(await notesPage(), 3);
    await previous.click();
    await readerAt(4);
    await shown(4);
    // Unpinned, they follow the reader's page again.
    await pin.click();
    await page.waitForFunction(
      (el) => el.textContent.includes("跟随 P.4"),
      await pin.elementHandle(),
    );
    assert.deepEqual(await api("notesTab", ws), { followMode: "follow", pinnedPage: null });
    assert.equal(await notesPage(), 4);
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "the hand-over pill takes over another device's place, or is ignored",
  async (ctx) => {
    const { page, api } = await openMain(ctx);
    const here = await api("emptyWorkspace", "这台设备");
    const there = await api("emptyWorkspace", "那台设备");
    await openFromCard(page, "这台设备");
    await page.waitForFunction((id) => window.__testApi.tabs().activeTabId === id, here);
    const record = {
      id: "__session_state__",
      kind: "session-state",
      view: "workspace",
      activeWorkspaceId: there,
      openWorkspaceIds: [here, there],
      updatedAt: Date.now(),
      deviceId: "其他设备",
    };

    await api("seedHandoff", record);
    const pill = page.getByRole("status").filter({ hasText: "其他设备正在阅读" });
    await pill.waitFor();
    assert.deepEqual(await axeViolations(page, undefined, ".study-workspace-pills"), []);
    await pill.getByRole("button", { name: "忽略" }).click();
    await pill.waitFor({ state: "detached" });
    assert.equal(await api("pendingHandoff"), false);
    assert.equal((await api("tabs")).activeTabId, here);

    await api("seedHandoff", record);
    await pill.getByRole("button", { name: "点击接力" }).click();
    await pill.waitFor({ state: "detached" });
    await page.waitForFunction((id) => window.__testApi.tabs().activeTabId === id, there);
    assert.deepEqual((await api("tabs")).openTabIds, [here, there]);
    assert.equal(await api("pendingHandoff"), false);
    assert.equal(
      await page.locator(`.study-workspace[data-workspace-id="${there}"]`).count(),
      1,
      "the other device's workspace is shown",
    );
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "the AI-edit pill undoes its batch on the server and goes 5 s later",
  async (ctx) => {
    const server = await startStandIn();
    const { page, api } = await openMain(ctx);
    const ws = await api("emptyWorkspace", "AI 编辑");
    const auth = { Authorization: "Bearer test-token", "Content-Type": "application/json" };
    const op = (opId, entityId, value, batchId) => ({
      opId,
      documentId: ws,
      collection: "strokes",
      entityId,
      timestamp: Date.now(),
      action: "put",
      value,
      ...(batchId ? { batchId } : {}),
    });
    const push = (operations) =>
      fetch(`${server.url}/api/sync/ops`, {
        method: "POST",
        headers: auth,
        body: JSON.stringify({ operations }),
      }).then((r) => assert.equal(r.status, 200));
    await push([op("o1", "s1", { v: "mine" })]);
    await push([op("o2", "s1", { v: "ai" }, "ai-1"), op("o3", "s2", { v: "ai" }, "ai-1")]);

    await openFromCard(page, "AI 编辑");
    await api("useServer", server.url, "test-token");
    // A batch of another document says nothing here.
    await api("recordAiBatch", "ai-0", 4, "elsewhere");
    await page.waitForTimeout(100);
    assert.equal(await page.getByText("AI 已完成", { exact: false }).count(), 0);

    await api("recordAiBatch", "ai-1", 2, ws);
    const pill = page.getByRole("status").filter({ hasText: "AI 已完成 2 项编辑" });
    await pill.waitFor();
    const undo = pill.getByRole("button", { name: "撤销" });
    assert.equal(await undo.getAttribute("title"), "撤销 AI 编辑 (Ctrl+Z / ⌘Z)");
    assert.equal(await undo.getAttribute("aria-keyshortcuts"), "Control+z Meta+z");
    assert.deepEqual(await axeViolations(page, undefined, ".study-workspace-pills"), []);
    // Ctrl+Z inside the pill is the pill's undo.
    await undo.focus();
    await page.keyboard.press("Control+z");
    const done = page.getByRole("status").filter({ hasText: "已撤销 AI 的 2 项编辑" });
    await done.waitFor();
    assert.equal(await done.getByRole("button", { name: "撤销" }).count(), 0);
    const pulled = await fetch(`${server.url}/api/sync/ops?since=0`, { headers: auth }).then((r) =>
      r.json(),
    );
    const reverts = pulled.operations.filter((o) => String(o.opId).startsWith("revert-ai-1"));
    assert.deepEqual(reverts.map((o) => [o.entityId, o.action, o.value ?? null]).sort(), [
      ["s1", "put", { v: "mine" }],
      ["s2", "delete", null],
    ]);
    const undoneAt = Date.now();
    await done.waitFor({ state: "detached", timeout: 8000 });
    const waited = Date.now() - undoneAt;
    assert.ok(waited > 3500, `the pill went after ${waited} ms`);
    assert.equal(await api("aiNotice"), null);

    // The close button lets a notice go at once.
    await api("recordAiBatch", "ai-2", 1, ws);
    const next = page.getByRole("status").filter({ hasText: "AI 已完成 1 项编辑" });
    await next.getByRole("button", { name: "关闭 AI 编辑提示" }).click();
    await next.waitFor({ state: "detached" });
    assert.deepEqual(ctx.pageErrors, []);
  },
  { timeoutMs: 60_000, tiers: BOTH_TIERS },
);

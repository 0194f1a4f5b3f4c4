// Office documents from the app's main screen in Chromium: a DOCX imported
// from the library and written on, a block document with its keys and a live
// quote card on the canvas, and a presentation converted by the stand-in.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

const standIn = await startStandIn(["--token", "office-token"]);
const dir = scratchDir("velto-office-app-");
execFileSync("/usr/bin/python3", ["web/office/model/testdata/make_docx.py", dir]);
execFileSync("python3", ["web/office/model/testdata/make_pptx.py", join(dir, "课件.pptx"), "3"]);
const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const mixed = readFileSync(join(dir, "mixed.docx"));
const deck = readFileSync(join(dir, "课件.pptx"));

async function openMain({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(testPageUrl("office-app.html"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api };
}

async function importFile(page, file) {
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "导入资料" }).first().click();
  await (await chooser).setFiles(file);
}

async function drag(page, from, to, steps = 8) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

test("a DOCX from the library opens as pages to write, link and split on", async (ctx) => {
  const { page, api } = await openMain(ctx);
  await importFile(page, { name: "mixed.docx", mimeType: DOCX, buffer: mixed });
  await page.locator(".docx-page-frame").first().waitFor();
  await page.getByRole("button", { name: "返回书架" }).click();
  await page.getByRole("button", { name: "打开 mixed.docx" }).click();
  const frame = (n) => page.locator(`.docx-page-frame[data-page="${n}"]`).first();
  await frame(1).waitFor();
  assert.match(await page.locator(".docx-status-pill").innerText(), /^第 1 \/ \d+ 页 · 100%$/);
  const docId = await api("docOf", "mixed.docx");
  const ws = await api("workspaceOf", "mixed.docx");

  // Margin 100 at zoom 1: frames of 994 × 1,223, one every 1,265 pixels.
  await api("setMargin", docId, 100);
  await page.waitForFunction(
    () => document.querySelector('.docx-page-frame[data-page="1"]')?.style.width === "994px",
  );
  const viewport = page.locator(".docx-viewport").first();
  await viewport.evaluate((el) => (el.scrollTop = 1100));
  await frame(2).waitFor();
  const sizes = await page.$$eval(".docx-page-frame", (els) =>
    els.map((e) => [
      Number(e.dataset.page),
      parseFloat(e.style.top),
      parseFloat(e.style.width),
      parseFloat(e.style.height),
    ]),
  );
  const one = sizes.find((s) => s[0] === 1);
  const two = sizes.find((s) => s[0] === 2);
  assert.deepEqual([one[2], one[3], two[1] - one[1]], [994, 1223, 1265]);

  // A stroke on page 2 lands on that page's surface.
  const sheet = await page
    .locator('.docx-page-frame[data-page="2"] .docx-page-sheet')
    .first()
    .boundingBox();
  await drag(page, { x: sheet.x + 120, y: sheet.y + 300 }, { x: sheet.x + 320, y: sheet.y + 360 });
  await page.waitForFunction(
    ([t]) => window.__testApi.strokesOn(t) === 1,
    [`docx-page:${docId}:2`],
  );

  // Link mode: a 3 × 3 drag makes nothing, a 40 × 40 one starts a link at "<name> · P.2".
  await api("linkMode");
  const overlay = page.locator('.docx-page-frame[data-page="2"] .docx-clip-overlay').first();
  await overlay.waitFor();
  const box = await overlay.boundingBox();
  await drag(page, { x: box.x + 70, y: box.y + 70 }, { x: box.x + 73, y: box.y + 73 }, 2);
  assert.equal(await api("linkingDraft"), null);
  await drag(page, { x: box.x + 60, y: box.y + 60 }, { x: box.x + 100, y: box.y + 100 });
  const draft = await api("linkingDraft");
  assert.equal(draft?.suggestedLabel, "mixed.docx · P.2");
  assert.deepEqual(draft.source.bbox, { minX: 60, minY: 60, maxX: 100, maxY: 100 });
  assert.equal(draft.source.targetId, `docx-page:${docId}:2`);
  assert.ok((await api("peekDarkPixels", draft.source)) > 20, "the peek shows the page's text");

  // A second pane on the same document takes the cached conversion.
  const before = await api("conversions");
  await api("splitWithDocx", ws);
  await page.waitForFunction(() => document.querySelectorAll(".docx-workspace").length === 2);
  await page.locator(".docx-workspace").nth(1).locator(".docx-page-frame").first().waitFor();
  assert.equal(await api("conversions"), before);
  assert.deepEqual(ctx.pageErrors, []);
});

test("a block document from the explorer: slash menu, Enter, Backspace and a live card", async (ctx) => {
  const { page, api } = await openMain(ctx);
  await page.getByRole("button", { name: "新建工作区" }).first().click();
  await page.locator(".study-workspace").waitFor();
  await page.getByRole("button", { name: "块文档" }).click();
  const name = page.getByRole("textbox", { name: "块文档名称" });
  assert.equal(await name.inputValue(), "块文档");
  await name.press("Enter");
  const first = page.getByPlaceholder("输入 / 选择块类型");
  await first.waitFor();
  await first.click();
  await page.keyboard.type("/");
  const search = page.getByRole("combobox", { name: "搜索块类型…" });
  await search.waitFor();
  await search.fill("待办");
  assert.deepEqual(
    await page.getByRole("listbox", { name: "块类型" }).getByRole("option").allInnerTexts(),
    ["待办列表"],
  );
  await search.press("Enter");
  const todo = page.getByRole("textbox", { name: "待办列表" });
  await todo.first().waitFor();
  await page.waitForFunction(
    () => document.activeElement?.getAttribute("aria-label") === "待办列表",
  );
  await page.keyboard.type("买牛奶");
  await page.keyboard.press("Enter");
  await page.waitForFunction(
    () => document.querySelectorAll('[aria-label="待办列表"]').length === 2,
  );
  await page.keyboard.press("Backspace");
  await page.waitForFunction(
    () => document.querySelectorAll('[aria-label="待办列表"]').length === 1,
  );
  const ws = await api("workspaceOf", "未命名工作区");
  await api("flush");
  const [doc] = await api("blockDocs", ws);
  assert.equal(doc.label, "块文档");
  assert.deepEqual(
    doc.doc.blocks.map((b) => [b.type, b.text, b.checked]),
    [["todo", "买牛奶", false]],
  );

  // A formula whose \href would link to script links nothing.
  await page.getByRole("button", { name: "添加段落" }).click();
  await page.keyboard.type("/");
  await page.getByRole("combobox", { name: "搜索块类型…" }).fill("math");
  await page.keyboard.press("Enter");
  await page.keyboard.type("\\href{javascript:alert(1)}{x} + 1");
  await page.locator(".block-math-rendered .katex").first().waitFor();
  assert.equal(await page.locator(".block-math-rendered a").count(), 0);

  // The to-do goes to the canvas as a live card, and its header moves it.
  await page.locator('[data-block-type="todo"] [aria-label="发送到画布为实时卡片"]').click();
  const card = page.locator(".block-quote-card").first();
  await card.waitFor();
  assert.match(await card.innerText(), /☐ 买牛奶/);
  await api("flush");
  const sent = (await api("blockDocs", ws))[0].doc.quoteCards[0];
  assert.deepEqual([sent.bounds.width, sent.bounds.height], [320, 192]);
  const header = await card.locator(".block-quote-card-header").boundingBox();
  await drag(page, { x: header.x + 20, y: header.y + 8 }, { x: header.x + 80, y: header.y + 38 });
  await page.waitForFunction(
    ([w, x]) => {
      const card = window.__testApi.blockDocs(w)[0].doc.quoteCards[0];
      return card && card.bounds.x !== x;
    },
    [ws, sent.bounds.x],
  );
  const moved = (await api("blockDocs", ws))[0].doc.quoteCards[0].bounds;
  assert.ok(
    Math.abs(moved.x - sent.bounds.x) > 20 && Math.abs(moved.y - sent.bounds.y) > 10,
    JSON.stringify(moved),
  );
  assert.deepEqual(ctx.pageErrors, []);
});

test("canvases: a card goes to a new 全局画布, and a selection embeds into the last block document with a live preview", async (ctx) => {
  const { page, api } = await openMain(ctx);
  await page.getByRole("button", { name: "新建工作区" }).first().click();
  await page.locator(".study-workspace").waitFor();
  const ws = await api("workspaceOf", "未命名工作区");

  // Without any canvas, a block sent to the canvas makes one.
  await api("removeCanvases", ws);
  await page.getByRole("button", { name: "块文档" }).click();
  await page.getByRole("textbox", { name: "块文档名称" }).press("Enter");
  const field = page.getByPlaceholder("输入 / 选择块类型");
  await field.click();
  await page.keyboard.type("note");
  await page.locator('[aria-label="发送到画布为实时卡片"]').first().click();
  await page.locator(".block-quote-card").first().waitFor();
  const [canvas] = await api("canvases", ws);
  assert.equal(canvas.label, "全局画布");
  assert.equal((await api("blockDocs", ws))[0].doc.quoteCards[0].canvasResourceId, canvas.id);

  // Two more block documents; the canvas alone on screen; a stroke selected and embedded.
  await api("twoBlockDocs", ws);
  await api("showCanvas", ws);
  const surface = page.locator(".study-canvas-pane .vel-canvas").first();
  await surface.waitFor();
  const box = await surface.boundingBox();
  await api("setTool", "gel");
  await drag(page, { x: box.x + 40, y: box.y + 450 }, { x: box.x + 140, y: box.y + 510 });
  await api("setTool", "select-rect");
  await drag(page, { x: box.x + 20, y: box.y + 430 }, { x: box.x + 170, y: box.y + 530 });
  await page.getByTitle("嵌入块文档").click();
  await page.waitForFunction(
    ([w]) =>
      window.__testApi
        .blockDocs(w)
        .find((d) => d.label === "乙")
        ?.doc.blocks.some((b) => b.type === "canvasEmbed"),
    [ws],
  );
  const docs = await api("blockDocs", ws);
  const embed = docs
    .find((d) => d.label === "乙")
    .doc.blocks.find((b) => b.type === "canvasEmbed").canvasEmbed;
  assert.ok(docs.find((d) => d.label === "甲").doc.blocks.every((b) => b.type !== "canvasEmbed"));
  assert.match(embed.snapshot, /^data:image\/png;base64,/);
  assert.ok(embed.bounds.width > 50 && embed.bounds.height > 20, JSON.stringify(embed.bounds));

  // The embed's picture is drawn again after a stroke in its region.
  const preview = page.locator(".block-canvas-preview").first();
  await preview.waitFor();
  await page.waitForFunction(() =>
    document.querySelector(".block-canvas-preview")?.src.startsWith("data:"),
  );
  const before = await preview.getAttribute("src");
  await api("setTool", "gel");
  const again = await page.locator(".study-canvas-pane .vel-canvas").first().boundingBox();
  // The canvas keeps its place and camera when the block document opens beside it.
  const at = { x: again.x + 90, y: again.y + 480 };
  await drag(page, { x: at.x - 30, y: at.y - 10 }, { x: at.x + 30, y: at.y + 10 });
  await page.waitForFunction(
    (old) => document.querySelector(".block-canvas-preview")?.src !== old,
    before,
  );
  assert.deepEqual(ctx.pageErrors, []);
});

test("a presentation becomes a PDF workspace through the server, with the toast while it converts", async (ctx) => {
  const { page, api } = await openMain(ctx);
  await api("useServer", standIn.url, "office-token");
  await standIn.reset();
  await standIn.addFault({ path: "/api/convert/pptx", delayMs: 1500 });
  await importFile(page, { name: "课件.pptx", mimeType: "", buffer: deck });
  await page.getByText("正在转换「课件.pptx」…").waitFor();
  await page.locator(".pdf-page-frame").first().waitFor({ timeout: 15_000 });
  const [request] = (await standIn.log()).filter((r) => r.path === "/api/convert/pptx");
  assert.equal(request.headers.authorization, "Bearer office-token");
  await page.waitForFunction(() => /共 3 页|\/ 3/.test(document.body.innerText));

  // With the workspace open, its own view shows the toast.
  await standIn.addFault({ path: "/api/convert/pptx", delayMs: 1500 });
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "添加资料" }).first().click();
  await (await chooser).setFiles({ name: "第二份.pptx", mimeType: "", buffer: deck });
  await page.locator(".study-pptx-toast").getByText("正在转换「第二份.pptx」…").waitFor();
  await page.locator(".study-pptx-toast").waitFor({ state: "detached", timeout: 15_000 });
  assert.deepEqual(ctx.pageErrors, []);
});

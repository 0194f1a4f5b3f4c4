// Full-text search in Chromium: a mixed Chinese and English PDF printed by
// the browser itself is indexed by the real engine and checked word by word
// against poppler's pdftotext; indexing runs are shared and a run cut short
// leaves nothing stale; and from the app's main screen Ctrl+K finds a word of
// page 3, Enter takes the reader there, and the library's "全局搜索" and its
// filter field behave as their keys say.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { register } from "tsx/esm/api";
import { assert, pageResult, test } from "./harness.mjs";
import {
  PAGE_THREE_WORD,
  printPdf,
  SEARCH_PDF_HTML,
} from "../../library/testSupport/searchPdf.mjs";
import { emulateOpticalTier } from "./support/tiers.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

register();
const { extractSearchTerms } = await import("../../library/model/searchTerms.ts");

const dir = scratchDir("velto-search-e2e-");

/** pdftotext's words per page, boxes in points from the top left. */
function popplerWords(file) {
  const xml = execFileSync("pdftotext", ["-bbox", file, "-"], { encoding: "utf8" });
  return [...xml.matchAll(/<page[^>]*>([\s\S]*?)<\/page>/g)].map((page) =>
    [
      ...page[1].matchAll(
        /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g,
      ),
    ].map((m) => ({
      box: m.slice(1, 5).map(Number),
      text: m[5]
        .replace(/&amp;/g, "&")
        .replace(/&lt;/g, "<")
        .replace(/&gt;/g, ">")
        .replace(/&#39;|&apos;/g, "'")
        .replace(/&quot;/g, '"'),
    })),
  );
}

let printed = null;
async function printedPdf(browser) {
  if (!printed) {
    const bytes = await printPdf(browser, SEARCH_PDF_HTML);
    const file = path.join(dir, "printed.pdf");
    writeFileSync(file, bytes);
    printed = { bytes, file, words: popplerWords(file) };
  }
  return printed;
}

async function indexPage({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.goto(testPageUrl("search-index.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api };
}

test("every word pdftotext finds in a printed PDF is matched by its page's terms and lies in the page's box", async (ctx) => {
  const { bytes, words } = await printedPdf(ctx.browser);
  assert.equal(words.length, 4, "four pages");
  const { api } = await indexPage(ctx);
  const sha = await api("storeBlob", Buffer.from(bytes).toString("base64"));
  await api("setSource", "doc", sha);
  const entries = await api("index", "doc", sha);
  const byPage = new Map(entries.map((e) => [Number(e.targetId.split(":").at(-1)), e]));
  assert.deepEqual([...byPage.keys()].sort(), [1, 3, 4], "the blank page has no entry");
  for (const [i, pageWords] of words.entries()) {
    const entry = byPage.get(i + 1);
    if (!entry) {
      assert.equal(pageWords.length, 0, `page ${i + 1} has words but no entry`);
      continue;
    }
    assert.ok(pageWords.length > 3, `page ${i + 1}: ${JSON.stringify(pageWords)}`);
    for (const { text, box } of pageWords) {
      for (const term of extractSearchTerms(text)) {
        assert.ok(
          entry.terms.some((t) => t.startsWith(term)),
          `page ${i + 1}: "${text}" (${term}) is not among ${JSON.stringify(entry.terms)}`,
        );
      }
      // poppler's word boxes are as tall as the font's ascent and descent, not its glyphs:
      // across the page they lie within 2 pt, down it their middle does.
      const [x0, y0, x1, y1] = box;
      const b = entry.bbox;
      const middle = (y0 + y1) / 2;
      assert.ok(
        x0 >= b.minX - 2 && x1 <= b.maxX + 2 && middle >= b.minY - 2 && middle <= b.maxY + 2,
        `page ${i + 1}: "${text}" at ${box} lies outside ${JSON.stringify(b)}`,
      );
    }
  }
  assert.deepEqual(await api("search", PAGE_THREE_WORD), ["pdf-page:doc:3"]);
  assert.deepEqual(await api("search", "pdf 123"), ["pdf-page:doc:4"]);
  assert.deepEqual(ctx.pageErrors, []);
});

test("a second indexing run of a document while the first runs is the same run, and a run cut short leaves the old source to index again", async (ctx) => {
  const { bytes } = await printedPdf(ctx.browser);
  const other = await printPdf(ctx.browser, "<p>Zebra 斑马</p>");
  const { api } = await indexPage(ctx);
  const a = await api("storeBlob", Buffer.from(bytes).toString("base64"));
  const b = await api("storeBlob", Buffer.from(other).toString("base64"));
  await api("setSource", "doc", a);
  assert.equal(await api("twoStarts", "doc", a), true);
  assert.deepEqual(await api("search", PAGE_THREE_WORD), ["pdf-page:doc:3"]);
  // Source B is being indexed when the document goes back to A: B's run stops after its first page.
  assert.deepEqual(await api("cutShort", "doc", a, b), { key: null });
  assert.deepEqual(await api("search", "斑马"), []);
  await api("index", "doc", a);
  assert.deepEqual(await api("search", PAGE_THREE_WORD), ["pdf-page:doc:3"]);
  assert.deepEqual(ctx.pageErrors, []);
});

async function openMain({ newPage, testPageUrl, context }, tier = "full") {
  const page = await newPage();
  await emulateOpticalTier(page, context, tier);
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(testPageUrl("app-main.html"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  assert.equal(
    await page.evaluate(() => document.documentElement.getAttribute("data-optical-tier")),
    tier,
  );
  return page;
}

/** "导入资料" the printed PDF as 讲义.pdf and open it in a new workspace. */
async function importIntoNewWorkspace(page, bytes) {
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "导入资料" }).click();
  await (
    await chooser
  ).setFiles({ name: "讲义.pdf", mimeType: "application/pdf", buffer: Buffer.from(bytes) });
  await page
    .getByRole("dialog", { name: "打开 PDF" })
    .getByRole("button", { name: "新建工作区" })
    .click();
}

const palette = (page) => page.getByRole("dialog", { name: "搜索与命令" });
const pdfHits = (page) => palette(page).locator('[role="option"][data-group="pdf-text"]');

for (const tier of ["full", "specular"]) {
  test(`Ctrl+K in the workspace finds a word of page 3, Enter takes the reader there, and the library finds it too (${tier})`, async (ctx) => {
    const { bytes } = await printedPdf(ctx.browser);
    const page = await openMain(ctx, tier);
    await importIntoNewWorkspace(page, bytes);
    await page.locator(".pdf-page-frame").first().waitFor();
    await page.getByRole("button", { name: "返回书架" }).click();
    await page.getByRole("button", { name: "打开 讲义.pdf" }).click();
    await page.locator('.pdf-page-frame[data-page="1"] .pdf-raster-host canvas').waitFor();

    await page.keyboard.press("Control+k");
    const field = palette(page).getByRole("combobox", { name: "搜索文档和内容" });
    await field.waitFor();
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
      "搜索文档和内容",
    );
    await field.pressSequentially(PAGE_THREE_WORD.slice(0, 1));
    // One character: commands and lists, but no text hits.
    await palette(page).getByText(`没有匹配「${PAGE_THREE_WORD[0]}」的结果`).waitFor();
    assert.equal(await pdfHits(page).count(), 0);
    await field.pressSequentially(PAGE_THREE_WORD.slice(1));
    await pdfHits(page).first().waitFor({ timeout: 15_000 });
    const hit = pdfHits(page).first();
    assert.match(await hit.innerText(), /P\.3/);
    assert.match(await hit.innerText(), /PDF 正文|P\.3/);
    const preview = palette(page).locator(".vel-spotlight-preview");
    // Chromium's font maps 日 to the Kangxi radical ⽇: the mark is found through NFKC.
    const marked = await preview.locator("mark").first().innerText();
    assert.equal(marked.normalize("NFKC"), PAGE_THREE_WORD);
    assert.match(await preview.innerText(), /PDF 正文 · P\.3/);

    // The reader's pulse shows the hit's box on page 3.
    await page.evaluate(() => {
      window.__pulses = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll(".pdf-page-pulse")) {
          const frame = el.closest(".pdf-page-frame");
          window.__pulses.push({
            page: Number(frame?.dataset.page),
            width: parseFloat(el.style.width),
          });
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.keyboard.press("Enter");
    await palette(page).waitFor({ state: "detached" });
    await page.waitForFunction(
      () =>
        Number(document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page) === 3,
      null,
      { timeout: 10_000 },
    );
    await page.waitForFunction(
      () => window.__pulses.some((p) => p.page === 3 && p.width > 20),
      null,
      {
        timeout: 10_000,
      },
    );

    // In the library: "全局搜索" finds the page; Ctrl+F in the filter field types; Ctrl+K there opens.
    await page.getByRole("button", { name: "返回书架" }).click();
    await page.getByRole("button", { name: "全局搜索" }).click();
    await palette(page).getByRole("combobox").pressSequentially("欧拉方程");
    await pdfHits(page).first().waitFor({ timeout: 10_000 });
    assert.match(await pdfHits(page).first().innerText(), /P\.3/);
    await page.keyboard.press("Escape");
    await palette(page).waitFor({ state: "detached" });
    // Focus went back to the button that opened the palette.
    await page.waitForFunction(() => document.activeElement?.textContent?.startsWith("全局搜索"));
    const filter = page.getByRole("searchbox", { name: "筛选书架" });
    await filter.click();
    await page.keyboard.press("Control+f");
    await page.keyboard.type("讲");
    assert.equal(await filter.inputValue(), "讲");
    assert.equal(await palette(page).count(), 0);
    await page.keyboard.press("Control+k");
    await palette(page).waitFor();
    assert.deepEqual(ctx.pageErrors, []);
  });
}

test("the palette's source filter, a hidden page's hit, and the literal query in the preview", async (ctx) => {
  const { bytes } = await printedPdf(ctx.browser);
  const page = await openMain(ctx);
  await importIntoNewWorkspace(page, bytes);
  await page.locator('.pdf-page-frame[data-page="1"]').waitFor();
  await page.keyboard.press("Control+k");
  const field = palette(page).getByRole("combobox");
  // With a workspace open its commands are there too.
  await field.pressSequentially("blockdoc");
  await palette(page)
    .getByRole("option", { name: /新建块文档/ })
    .waitFor();
  await field.fill("能量");
  await pdfHits(page).first().waitFor({ timeout: 15_000 });
  await palette(page).getByRole("radio", { name: "PDF 正文" }).click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll('[role="option"]')].every((o) => o.dataset.group === "pdf-text"),
  );
  assert.match(await palette(page).locator(".vel-spotlight-count").innerText(), /^1 项$/);
  // A query with pattern characters is matched as text: no hit, no error.
  await field.fill("(q+)+$[");
  await palette(page).getByText("没有匹配「(q+)+$[」的结果").waitFor();
  // The page of a hit is hidden meanwhile: the jump says so.
  await field.fill("能量");
  await pdfHits(page).first().waitFor({ timeout: 10_000 });
  const hidden = await page.evaluate(() => window.__testApi.hidePage("讲义.pdf", 4));
  assert.equal(hidden, true);
  await page.keyboard.press("Enter");
  await page
    .getByRole("status")
    .filter({ hasText: "搜索结果所在页已删除" })
    .waitFor({ timeout: 10_000 });
  assert.deepEqual(ctx.pageErrors, []);
});

// Details of the main screen a user meets in the first minutes: a notice goes
// by itself, a double click on a card opens it and leaves its canvas empty,
// a card's actions keep clear of its reading place, a note's headings and
// lists are drawn as such, and the dark theme keeps the reader's chips and a
// note on light paper legible.
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
const pdfFile = async (name, pages) => ({
  name,
  mimeType: "application/pdf",
  buffer: Buffer.from(await fixtures.numberedPdf(pages)),
});

async function openApp({ newPage, appUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  return page;
}

const newWorkspace = (page) =>
  page.locator(".lib-primary-actions").getByRole("button", { name: "新建工作区" }).click();

/** The contrast ratio of an element's text against what shows behind it (its backgrounds laid over each other). */
const contrastOf = (locator) =>
  locator.evaluate((el) => {
    const rgba = (text) => {
      const v = text.match(/[\d.]+/g).map(Number);
      return [v[0], v[1], v[2], v[3] ?? 1];
    };
    const chain = [];
    for (let at = el; at; at = at.parentElement)
      chain.push(rgba(getComputedStyle(at).backgroundColor));
    let shown = [255, 255, 255];
    for (const [r, g, b, a] of chain.reverse())
      shown = [r, g, b].map((c, i) => a * c + (1 - a) * shown[i]);
    const lum = (rgb) => {
      const c = rgb.map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const [x, y] = [lum(rgba(getComputedStyle(el).color).slice(0, 3)), lum(shown)];
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  });

test(
  "a notice goes by itself; a double click on a card opens it and puts nothing on its canvas",
  async (ctx) => {
    const page = await openApp(ctx);
    await newWorkspace(page);
    await page.locator(".study-workspace .vel-canvas").first().waitFor();
    await page.getByRole("button", { name: "返回书架" }).click();

    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "为 未命名工作区 添加资料" }).click();
    await (await chooser).setFiles(await pdfFile("讲义.pdf", 2));
    const notice = page.locator(".vel-notice-toast", { hasText: "已添加资料 · 讲义" });
    await notice.waitFor();
    await notice.waitFor({ state: "detached", timeout: 8_000 });

    await page.getByRole("button", { name: "打开 未命名工作区" }).dblclick();
    const canvas = page.locator(".study-workspace .vel-canvas").first();
    await canvas.waitFor();
    const target = await canvas.getAttribute("data-target-id");
    // Whatever the double click's second half would have made is written by now.
    await page.waitForTimeout(800);
    for (const table of ["strokes", "notes"]) {
      assert.deepEqual(await databaseRows(page, table, "targetId", target), [], table);
    }
    assert.equal(await page.locator(".vel-note-editor").count(), 0);
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "a card's actions keep clear of its reading place and progress",
  async (ctx) => {
    const page = await openApp(ctx);
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (await chooser).setFiles(await pdfFile("千页.pdf", 1000));
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "仅编辑 PDF" })
      .click();
    await page.getByRole("textbox", { name: "页码" }).fill("500");
    await page.getByRole("button", { name: "跳转到指定页" }).click();
    await until(
      async () => (await databaseRows(page, "documents")).find((d) => d.kind === "pdf"),
      (doc) => doc?.readingState?.page === 500,
      "the reading place",
    );
    await page.getByRole("button", { name: "返回书架" }).click();
    const card = page.locator(".lib-card").first();
    await card.locator(".lib-card-position", { hasText: "P.500 / 1000" }).waitFor();
    const boxes = await card.evaluate((el) =>
      [".lib-card-actions", ".lib-card-position", ".lib-card-progress"].map((s) =>
        el.querySelector(s).getBoundingClientRect().toJSON(),
      ),
    );
    const [actions, ...others] = boxes;
    for (const other of others) {
      const apart =
        actions.left >= other.right ||
        actions.right <= other.left ||
        actions.top >= other.bottom ||
        actions.bottom <= other.top;
      assert.ok(apart, `${JSON.stringify(actions)} overlaps ${JSON.stringify(other)}`);
    }
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 60_000 },
);

test(
  "a note's headings and lists are drawn as such, in the paper's ink in the dark theme too",
  async (ctx) => {
    const page = await openApp(ctx);
    await page.getByRole("button", { name: "深色外观" }).click();
    await newWorkspace(page);
    const canvas = page.locator(".study-workspace .vel-canvas").first();
    await canvas.waitFor();
    assert.equal(await canvas.getAttribute("data-dark-paper"), null, "the canvas has light paper");
    // A still double click on the paper makes a note there.
    const box = await canvas.boundingBox();
    await page.mouse.dblclick(box.x + 240, box.y + 200);
    await page.locator(".vel-note-editor").waitFor();
    for (const line of ["前言", "# 标题", "- 一", "- 二"]) {
      await page.keyboard.type(line);
      await page.keyboard.press("Enter");
    }
    await page.keyboard.type("**粗**");
    await page.keyboard.press("Escape");
    const body = page.locator(".vel-note-body .vel-markdown-content");
    await body.locator("h1", { hasText: "标题" }).waitFor();
    const drawn = await body.evaluate((el) => ({
      h1: parseFloat(getComputedStyle(el.querySelector("h1")).fontSize),
      p: parseFloat(getComputedStyle(el.querySelector("p")).fontSize),
      items: [...el.querySelectorAll("li")].map((li) => getComputedStyle(li).listStyleType),
      colour: getComputedStyle(el).color,
    }));
    assert.ok(drawn.h1 > drawn.p * 1.3, JSON.stringify(drawn));
    assert.deepEqual(drawn.items, ["disc", "disc"]);
    // Dark ink on the light paper, though the theme around it is dark.
    const [r, g, b] = drawn.colour.match(/\d+/g).map(Number);
    assert.ok(r + g + b < 200, drawn.colour);
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "in the dark theme the reader's chips, the notes' header and the sort are legible",
  async (ctx) => {
    const page = await openApp(ctx);
    await page.getByRole("button", { name: "深色外观" }).click();
    assert.ok((await contrastOf(page.getByRole("combobox", { name: "排序" }))) >= 4.5, "排序");
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (await chooser).setFiles(await pdfFile("暗读.pdf", 4));
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "仅编辑 PDF" })
      .click();
    await page.locator(".pdf-page-raster").first().waitFor();
    const chips = {
      页面管理: page.locator(".study-quick-pdf-organizer"),
      页码框: page.locator(".pdf-page-box"),
      笔记区: page.locator(".expand-companion-button"),
    };
    for (const [name, chip] of Object.entries(chips))
      assert.ok((await contrastOf(chip)) >= 4.5, name);
    await chips.笔记区.click();
    const header = page.locator(".companion-notes-panel");
    await header.locator(".companion-header").waitFor();
    assert.ok((await contrastOf(header)) >= 4.5, "随页笔记");
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "a file no reader could open is refused with the reader's words and leaves no card",
  async (ctx) => {
    const page = await openApp(ctx);
    const whole = Buffer.from(await fixtures.numberedPdf(3));
    const files = [
      ["空.pdf", Buffer.alloc(0)],
      ["文本.pdf", Buffer.from("这不是 PDF，只是一段文字。\n")],
      ["截断.pdf", whole.subarray(0, 120)],
    ];
    for (const [name, buffer] of files) {
      const chooser = page.waitForEvent("filechooser");
      await page.getByRole("button", { name: "导入资料" }).click();
      await (await chooser).setFiles({ name, mimeType: "application/pdf", buffer });
      await page
        .getByRole("dialog", { name: "打开 PDF" })
        .getByRole("button", { name: "新建工作区" })
        .click();
      await page
        .locator(".vel-import-error", {
          hasText: `无法导入 ${name} · 无法打开 PDF，请重新选择文件。`,
        })
        .waitFor();
      await page.locator(".vel-import-error").click();
    }
    assert.equal(await page.locator(".lib-card").count(), 0);
    assert.deepEqual(await databaseRows(page, "documents"), []);
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

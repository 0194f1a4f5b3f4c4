// The workspace cover on the library main screen in Chromium on the built
// app: ink drawn in a right-hand split pane reaches the library card's
// picture, and PDF and DOCX tabs show the page being read. The page's clock
// is Playwright's, so the 10 s wait is skipped.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { PDFDocument, rgb } from "pdf-lib";
import { scratchDir } from "./support/scratchDir.mjs";

const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

/** A zigzag pen stroke over an element, through the DevTools protocol. */
async function penOn(page) {
  const send = await cdpPen(page);
  /** A zigzag across the middle of the element's box. */
  return async (locator) => {
    const box = await locator.boundingBox();
    const x0 = box.x + box.width * 0.25;
    const y0 = box.y + box.height * 0.4;
    await send("mouseMoved", x0, y0);
    await send("mousePressed", x0, y0);
    for (let i = 1; i <= 16; i++) {
      await send("mouseMoved", x0 + i * (box.width / 32), y0 + (i % 2) * 60);
    }
    await send("mouseReleased", x0 + box.width / 2, y0);
  };
}

/** The cover the store holds for a document, read through the app's own store module. */
function coverIn(page, docId) {
  const chunk = readdirSync(path.join(repoRoot, "build/web/assets")).find((name) =>
    /^app-store-.*\.js$/.test(name),
  );
  return page.evaluate(
    async ([file, id]) => {
      const { useVelStore } = await import(`/assets/${file}`);
      return useVelStore.getState().documents.find((d) => d.id === id)?.coverDataUrl ?? null;
    },
    [chunk, docId],
  );
}

/** Pixels of two covers that differ clearly, in the left and the right half. */
function changedHalves(page, before, after) {
  return page.evaluate(
    async ([a, b]) => {
      const pixels = async (url) => {
        const img = new Image();
        img.src = url;
        await img.decode();
        const canvas = document.createElement("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const ctx = canvas.getContext("2d");
        ctx.drawImage(img, 0, 0);
        return {
          width: canvas.width,
          data: ctx.getImageData(0, 0, canvas.width, canvas.height).data,
        };
      };
      const [p, q] = [await pixels(a), await pixels(b)];
      if (p.width !== q.width || p.data.length !== q.data.length)
        throw new Error("cover sizes differ");
      const halves = { left: 0, right: 0, width: p.width };
      for (let i = 0; i < p.data.length; i += 4) {
        const delta =
          Math.abs(p.data[i] - q.data[i]) +
          Math.abs(p.data[i + 1] - q.data[i + 1]) +
          Math.abs(p.data[i + 2] - q.data[i + 2]);
        if (delta < 90) continue;
        if ((i / 4) % p.width < p.width / 2) halves.left++;
        else halves.right++;
      }
      return halves;
    },
    [before, after],
  );
}

test(
  "ink drawn in a right-hand split pane changes the library card's cover",
  async ({ newPage, appUrl, pageErrors }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.clock.install();
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    await page.getByRole("button", { name: "新建工作区" }).first().click();
    const view = page.locator(".study-workspace");
    await view.waitFor();
    const ws = await view.getAttribute("data-workspace-id");

    // The main canvas on the left, a new canvas "右侧" on the right.
    await page.getByRole("button", { name: "向右拆分" }).click();
    const groups = page.locator("[data-dock-group-id]");
    await page.waitForFunction(
      () => document.querySelectorAll("[data-dock-group-id]").length === 2,
    );
    const right = groups.nth(1);
    await right.getByRole("button", { name: "打开标签" }).click();
    await page.getByRole("menuitem", { name: "新建画布" }).click();
    await page.getByRole("textbox", { name: "画布名称" }).fill("右侧");
    await page.getByRole("button", { name: "确认新建" }).click();
    await right.locator('[role="tab"][aria-selected="true"][title="右侧"]').waitFor();

    const draw = await penOn(page);
    await draw(groups.nth(0).locator(".vel-canvas"));
    await page.clock.fastForward(10_000);
    let first = null;
    for (let i = 0; i < 50 && !first; i++) {
      first = await coverIn(page, ws);
      if (!first) await page.waitForTimeout(100);
    }
    assert.ok(first, "the cover was captured after 10 s");

    await draw(right.locator(".vel-canvas"));
    await page.clock.fastForward(10_000);
    let second = first;
    for (let i = 0; i < 50 && second === first; i++) {
      await page.waitForTimeout(100);
      second = await coverIn(page, ws);
    }
    assert.notEqual(second, first, "the cover was captured again");

    await page.getByRole("button", { name: "返回书架" }).click();
    const card = page.locator(`[data-document-id="${ws}"] img.lib-captured-cover`);
    await card.waitFor();
    assert.equal(await card.getAttribute("src"), second);
    const changed = await changedHalves(page, first, second);
    assert.ok(changed.right > 200, `the right half shows the new ink: ${JSON.stringify(changed)}`);
    assert.ok(
      changed.left < changed.right / 10,
      `the left half stayed: ${JSON.stringify(changed)}`,
    );
    assert.deepEqual(pageErrors.map(String), []);
  },
  { tiers: BOTH_TIERS },
);

/** The page's clock moves a second at a time until a cover other than `previous` is there. */
async function nextCoverOf(page, ws, previous) {
  for (let i = 0; i < 40; i++) {
    await page.clock.fastForward(1_000);
    await page.waitForTimeout(100);
    const cover = await coverIn(page, ws);
    if (cover && cover !== previous) return cover;
  }
  throw new Error("no new cover");
}

/** Share of a cover's pixels that are clearly red. */
function redShare(page, url) {
  return page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    let red = 0;
    for (let i = 0; i < data.length; i += 4)
      if (data[i] > 200 && data[i + 1] < 60 && data[i + 2] < 60) red++;
    return red / (data.length / 4);
  }, url);
}

test(
  "a PDF workspace's cover shows the page being read",
  async ({ newPage, appUrl, pageErrors }) => {
    // Page 1 white, page 3 red all over.
    const doc = await PDFDocument.create();
    for (let n = 1; n <= 3; n++) {
      const sheet = doc.addPage([400, 500]);
      if (n === 3)
        sheet.drawRectangle({ x: 0, y: 0, width: 400, height: 500, color: rgb(1, 0, 0) });
    }
    const source = Buffer.from(await doc.save());
    const page = await newPage();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.clock.install();
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (
      await chooser
    ).setFiles({ name: "封面.pdf", mimeType: "application/pdf", buffer: source });
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "新建工作区" })
      .click();
    const view = page.locator(".study-workspace");
    await view.waitFor();
    await page.locator(".pdf-page-frame").first().waitFor();
    const ws = await view.getAttribute("data-workspace-id");

    // The reading place is stored a moment after the jump and starts the 10 s wait.
    const nextCover = (previous) => nextCoverOf(page, ws, previous);
    const first = await nextCover(null);
    assert.equal(await redShare(page, first), 0);

    await page.getByRole("textbox", { name: "页码" }).fill("3");
    await page.getByRole("button", { name: "跳转到指定页" }).click();
    const second = await nextCover(first);
    // The page fills its tab's height: a red area of about 400/500 × 900 by 900.
    const share = await redShare(page, second);
    assert.ok(share > 0.3, `red share of the cover at page 3: ${share}`);
    assert.deepEqual(pageErrors.map(String), []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "a DOCX workspace's cover shows the page being read",
  async ({ newPage, appUrl, pageErrors }) => {
    // Page 1 text only, page 2 a large red picture.
    const dir = scratchDir("docx-cover-");
    const file = path.join(dir, "封面.docx");
    execFileSync("/usr/bin/python3", [
      "-c",
      [
        "import io, sys",
        "from docx import Document",
        "from docx.enum.text import WD_BREAK",
        "from docx.shared import Inches",
        "from PIL import Image",
        "doc = Document()",
        "doc.add_paragraph('A page of plain text.')",
        "doc.add_paragraph().add_run().add_break(WD_BREAK.PAGE)",
        "picture = io.BytesIO()",
        "Image.new('RGB', (600, 800), (255, 0, 0)).save(picture, 'PNG')",
        "picture.seek(0)",
        "doc.add_picture(picture, width=Inches(6))",
        "doc.save(sys.argv[1])",
      ].join("\n"),
      file,
    ]);
    const page = await newPage();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.clock.install();
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (
      await chooser
    ).setFiles({ name: "封面.docx", mimeType: DOCX, buffer: readFileSync(file) });
    const opening = page.getByRole("dialog").getByRole("button", { name: "新建工作区" });
    if (await opening.isVisible().catch(() => false)) await opening.click();
    const view = page.locator(".study-workspace");
    await view.waitFor();
    await page.locator('.docx-page-frame[data-page="1"]').first().waitFor();
    const ws = await view.getAttribute("data-workspace-id");

    const nextCover = (previous) => nextCoverOf(page, ws, previous);
    const first = await nextCover(null);
    assert.equal(await redShare(page, first), 0);

    // The reader scrolled to the top of page 2.
    await page
      .locator(".docx-viewport")
      .first()
      .evaluate((el) => {
        const frame = el.querySelector('.docx-page-frame[data-page="2"]');
        el.scrollTop = parseFloat(frame.style.top);
      });
    await page.locator(".docx-status-pill", { hasText: "第 2 / 2 页" }).first().waitFor();
    const second = await nextCover(first);
    // The picture takes much of the page, which fills its tab's height.
    const share = await redShare(page, second);
    assert.ok(share > 0.08, `red share of the cover at page 2: ${share}`);
    assert.deepEqual(pageErrors.map(String), []);
  },
  { tiers: BOTH_TIERS },
);

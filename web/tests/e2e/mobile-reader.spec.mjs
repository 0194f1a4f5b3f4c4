// The phone-width reader in Chromium with touch: when it shows, a workspace
// made from its library, the notes of the workspace newest first, photos
// added from the photo library, and the resources it reads (PDF pages, a
// canvas's strokes).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { register } from "tsx/esm/api";
import { PNG as PngFile } from "pngjs";
import { PDFDocument, rgb } from "pdf-lib";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { storeChunk, TINY_PNG as PNG } from "./support/appAssets.mjs";
import { WEBKITGTK_USER_AGENT } from "./support/tiers.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
const twoPages = Buffer.from(await fixtures.numberedPdf(2));
const docxDir = mkdtempSync(join(tmpdir(), "velto-mobile-"));
execFileSync("/usr/bin/python3", ["web/office/model/testdata/make_docx.py", docxDir]);
const mixedDocx = readFileSync(join(docxDir, "mixed.docx"));
const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

/** A level gel line 14 units wide from (x0, y) to (x1, y), for a surface named in the page. */
const gelLine = (id, color, x0, x1, y) => ({
  id,
  layerId: "tool:gel",
  points: [
    { x: x0, y, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
    { x: x1, y, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 8 },
  ],
  brush: { id: "gel", name: "gel", kind: "gel", color, size: 14, opacity: 1, smoothing: 0.5 },
  bbox: { minX: x0, minY: y - 7, maxX: x1, maxY: y + 7 },
  cluster_id: null,
  dirty: false,
  createdAt: 1,
  updatedAt: 1,
});

/** A phone's window in the case's optical tier (the WebKitGTK one reads as WebKitGTK). */
async function phone({ browser, appUrl, tier }, width, height, query = "") {
  const specular = tier === "specular";
  const context = await browser.newContext({
    viewport: { width, height },
    hasTouch: true,
    isMobile: true,
    ...(specular ? { userAgent: WEBKITGTK_USER_AGENT } : {}),
  });
  if (specular) await context.addInitScript(() => delete window.chrome);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(err));
  await page.goto(appUrl(`/${query}`));
  await page.waitForFunction(
    (want) => document.documentElement.getAttribute("data-optical-tier") === want,
    tier ?? "full",
  );
  return { context, page, errors };
}

/** The reader of a phone on a workspace made from its library; no page error by the end. */
async function inNewWorkspace(ctx, body) {
  const { context, page, errors } = await phone(ctx, 390, 844);
  try {
    await page.getByRole("button", { name: "新建工作区" }).tap();
    await page.getByText("暂无文字笔记").waitFor();
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

const reader = (page) => page.getByRole("main", { name: "移动阅读" });
const desktop = (page) => page.getByRole("heading", { name: "全部文档", level: 1 });

test("the reader shows by the mobile flag or a narrow window, and a resize switches", async (ctx) => {
  const cases = [
    [400, 844, "?mobile=0", false],
    [1280, 800, "?mobile=1", true],
    [390, 844, "", true],
    [1280, 800, "", false],
  ];
  for (const [width, height, query, mobile] of cases) {
    const { context, page, errors } = await phone(ctx, width, height, query);
    try {
      await (mobile ? reader(page) : desktop(page)).waitFor();
      assert.equal(await reader(page).count(), mobile ? 1 : 0, `${width} ${query}`);
      if (!query) {
        await page.setViewportSize(
          mobile ? { width: 1280, height: 800 } : { width: 390, height: 844 },
        );
        await (mobile ? desktop(page) : reader(page)).waitFor();
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test("切换到桌面版 holds over resizes until the page is reloaded", async (ctx) => {
  const { context, page, errors } = await phone(ctx, 390, 844);
  try {
    await reader(page).waitFor();
    await page.getByRole("button", { name: "切换到桌面版" }).tap();
    await desktop(page).waitFor();
    await page.setViewportSize({ width: 380, height: 800 });
    await page.waitForFunction(() => window.innerWidth === 380);
    assert.equal(await reader(page).count(), 0);
    await page.reload();
    await reader(page).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("from the reader's library: a new workspace, its notes newest first, a photo added and a text file refused", async (ctx) => {
  const { context, page, errors } = await phone(ctx, 390, 844);
  try {
    await reader(page).getByRole("heading", { name: "书架" }).waitFor();
    await page.getByRole("button", { name: "新建工作区" }).tap();
    await page.getByText("暂无文字笔记").waitFor();

    await page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      const s = useVelStore.getState();
      const targetId = `board:${s.activeTabId}`;
      for (const [id, content, updatedAt] of [
        ["n-old", "旧的笔记", 1000],
        ["n-new", "**新的**笔记", 3000],
        ["n-mid", "中间的笔记", 2000],
      ]) {
        s.addNote({
          id,
          targetId,
          content,
          collapsed: false,
          x: 0,
          y: 0,
          width: 200,
          height: 60,
          createdAt: 1,
          updatedAt,
        });
      }
    }, storeChunk);
    const notes = page.locator(".mobile-reader-note .vel-markdown");
    await notes.nth(2).waitFor();
    assert.deepEqual(
      await notes.allInnerTexts(),
      ["新的笔记", "中间的笔记", "旧的笔记"].map((t) => t),
    );
    assert.equal(await page.locator(".mobile-reader-note strong").innerText(), "新的");

    const input = page.getByLabel("选择照片文件");
    await input.setInputFiles({
      name: "notes.txt",
      mimeType: "text/plain",
      buffer: Buffer.from("hi"),
    });
    assert.equal(await page.getByRole("alert").innerText(), "请选择有效的照片");

    await input.setInputFiles({ name: "board.png", mimeType: "image/png", buffer: PNG });
    const image = page.locator(".mobile-reader-content [data-image-resource] img");
    await image.waitFor();
    await page.waitForFunction(
      (img) => img.complete && img.naturalWidth === 8,
      await image.elementHandle(),
    );
    assert.equal(await page.getByRole("alert").count(), 0);
    const kinds = await page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      const s = useVelStore.getState();
      const ws = s.documents.find((d) => d.id === s.activeTabId);
      return (ws.workspace?.resources ?? []).map((r) => `${r.kind}:${r.label}`);
    }, storeChunk);
    assert.ok(kinds.includes("image:board.png"), JSON.stringify(kinds));
    await page.getByRole("combobox", { name: "切换资料" }).tap();
    await page.getByRole("option", { name: "图片 · board.png" }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

/** The share of the element's pixels near the colour, inside and outside a box (element pixels). */
async function colourShares(locator, [r, g, b], box) {
  const png = PngFile.sync.read(await locator.screenshot());
  let inside = 0;
  let inCount = 0;
  let outside = 0;
  let outCount = 0;
  for (let y = 0; y < png.height; y++) {
    for (let x = 0; x < png.width; x++) {
      const i = (y * png.width + x) * 4;
      const near =
        Math.abs(png.data[i] - r) < 40 &&
        Math.abs(png.data[i + 1] - g) < 40 &&
        Math.abs(png.data[i + 2] - b) < 40;
      const within = box && x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
      if (within) {
        inCount++;
        if (near) inside++;
      } else {
        outCount++;
        if (near) outside++;
      }
    }
  }
  return {
    inside: inCount ? inside / inCount : 0,
    outside: outCount ? outside / outCount : 0,
    width: png.width,
    height: png.height,
  };
}

test(
  "the focused pane's PDF shows its pages unchosen, all notes on request, and a canvas its strokes where they were drawn, read-only",
  async (ctx) => {
    await inNewWorkspace(ctx, async (page) => {
      const canvasLabel = await page.evaluate(
        async ([file, bytes, stroke]) => {
          const { useVelStore } = await import(`/assets/${file}`);
          const s = useVelStore.getState();
          const ws = s.activeTabId;
          const blob = new Blob([new Uint8Array(bytes)], { type: "application/pdf" });
          const pdf = await s.addWorkspaceResource(ws, { kind: "pdf", title: "两页.pdf", blob });
          await useVelStore.getState().openResource(ws, pdf.id);
          const doc = useVelStore.getState().documents.find((d) => d.id === ws);
          const canvas = doc.workspace.resources.find((r) => r.kind === "canvas");
          const added = s.addStroke({
            ...stroke,
            targetId: canvas.legacyTargetId ?? canvas.targetId,
          });
          if (!added) throw new Error(`no stroke on ${JSON.stringify(canvas)}`);
          return canvas.label;
        },
        [storeChunk, [...twoPages], gelLine("mobile-red", "#ff0000", 40, 240, 60)],
      );

      // Nothing chosen: the focused pane's PDF shows.
      const chooser = page.getByRole("combobox", { name: "切换资料" });
      const content = page.locator(".mobile-reader-content");
      const frame = content.locator(".pdf-page-frame").first();
      await frame.waitFor();
      await page.waitForFunction(
        (el) => [...el.querySelectorAll("canvas, img")].some((c) => c.width > 0 && c.height > 0),
        await frame.elementHandle(),
      );
      // The first page's blue band runs along its foot: blue at the bottom, none at the top.
      await page.waitForFunction(
        (el) => el.getBoundingClientRect().width > 100,
        await frame.elementHandle(),
      );
      const blue = [51, 102, 204];
      const size = await frame.boundingBox();
      const foot = { x0: 0, x1: size.width, y0: size.height * 0.75, y1: size.height };
      let pdf = await colourShares(frame, blue, foot);
      for (let i = 0; i < 40 && pdf.inside < 0.05; i++) {
        await page.waitForTimeout(250);
        pdf = await colourShares(frame, blue, foot);
      }
      assert.ok(pdf.inside > 0.05, `blue band drawn: ${JSON.stringify(pdf)}`);
      assert.ok(pdf.outside < 0.01, `nothing blue above it: ${JSON.stringify(pdf)}`);
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.equal((await chooser.innerText()).trim(), "PDF · 两页");
      await chooser.tap();
      await page.getByRole("option", { name: "全部文字笔记" }).tap();
      await content.getByText("暂无文字笔记").waitFor();

      await chooser.tap();
      await page.getByRole("option", { name: `画布 · ${canvasLabel}` }).tap();
      const surface = content.locator("canvas").first();
      await surface.waitFor();
      // The camera starts at the origin: the stroke lies at its own canvas units, and nowhere else.
      const red = [255, 0, 0];
      const stroke = { x0: 36, x1: 244, y0: 48, y1: 72 };
      let ink = await colourShares(content, red, stroke);
      for (let i = 0; i < 40 && ink.inside < 0.2; i++) {
        await page.waitForTimeout(250);
        ink = await colourShares(content, red, stroke);
      }
      assert.ok(ink.inside > 0.2, `the stroke is drawn where it lies: ${JSON.stringify(ink)}`);
      assert.ok(ink.outside < 0.0005, `nothing red elsewhere: ${JSON.stringify(ink)}`);

      // Read-only: a drag over the canvas draws nothing.
      const at = await content.boundingBox();
      await page.mouse.move(at.x + 80, at.y + 400);
      await page.mouse.down();
      await page.mouse.move(at.x + 300, at.y + 460, { steps: 8 });
      await page.mouse.up();
      const strokes = await page.evaluate(async (file) => {
        const { useVelStore } = await import(`/assets/${file}`);
        return Object.values(useVelStore.getState().strokesByTarget).flat().length;
      }, storeChunk);
      assert.equal(strokes, 1);
    });
  },
  { tiers: BOTH_TIERS },
);

test(
  "a block document reads with its title, and its references jump: a canvas to its region, a missing one says so",
  async (ctx) => {
    await inNewWorkspace(ctx, async (page) => {
      const canvasLabel = await page.evaluate(
        async ([file, stroke]) => {
          const { useVelStore } = await import(`/assets/${file}`);
          const s = useVelStore.getState();
          const ws = s.activeTabId;
          const doc = s.documents.find((d) => d.id === ws);
          const canvas = doc.workspace.resources.find((r) => r.kind === "canvas");
          const targetId = canvas.legacyTargetId ?? canvas.targetId;
          // A green stroke far from the origin, where only the jump's camera shows it.
          s.addStroke({ ...stroke, targetId });
          const blocks = [
            { id: "b1", type: "paragraph", text: "第一段" },
            {
              id: "b2",
              type: "canvasEmbed",
              text: "",
              canvasEmbed: {
                resourceId: canvas.id,
                title: "远处的一笔",
                targetId,
                bounds: { x: 2980, y: 1960, width: 240, height: 80 },
              },
            },
            {
              id: "b3",
              type: "mediaRef",
              text: "",
              mediaRef: { kind: "pdf", title: "已删的讲义", resourceId: "gone", pageNumber: 2 },
            },
          ];
          await s.updateWorkspace(
            ws,
            (c) => ({
              ...c,
              resources: [
                ...c.resources,
                {
                  id: "bd-read",
                  kind: "blockdoc",
                  label: "读书笔记",
                  createdAt: 1,
                  blockDoc: { blocks, quoteCards: [] },
                },
                {
                  id: "bd-empty",
                  kind: "blockdoc",
                  label: "空白",
                  createdAt: 1,
                  blockDoc: { blocks: [], quoteCards: [] },
                },
              ],
            }),
            { recordHistory: true },
          );
          return canvas.label;
        },
        [storeChunk, gelLine("far-green", "#00c000", 3000, 3200, 2000)],
      );

      const chooser = page.getByRole("combobox", { name: "切换资料" });
      const pick = async (name) => {
        await chooser.tap();
        await page.getByRole("option", { name, exact: true }).tap();
      };
      const content = page.locator(".mobile-reader-content");
      await pick("块文档 · 空白");
      await content.getByText("暂无内容").waitFor();

      await pick("块文档 · 读书笔记");
      await content.getByRole("heading", { name: "读书笔记" }).waitFor();
      assert.equal(await content.locator("[data-block-id='b1']").innerText(), "第一段");
      assert.equal(await content.locator("[contenteditable='true'], textarea").count(), 0);

      await content.getByRole("button", { name: /已删的讲义/ }).tap();
      assert.equal(await page.getByRole("alert").innerText(), "关联资料不可用");
      await content.getByRole("heading", { name: "读书笔记" }).waitFor();

      // A photo taken with the tick box set ends the block document and keeps it on screen.
      await page.getByRole("checkbox", { name: "将照片插入当前块文档" }).check();
      await page
        .getByLabel("拍摄照片")
        .setInputFiles({ name: "板书.png", mimeType: "image/png", buffer: PNG });
      await content.getByRole("button", { name: /板书\.png/ }).waitFor();
      await content.getByRole("heading", { name: "读书笔记" }).waitFor();
      const last = await page.evaluate(async (file) => {
        const { useVelStore } = await import(`/assets/${file}`);
        const s = useVelStore.getState();
        const ws = s.documents.find((d) => d.id === s.activeTabId);
        const doc = ws.workspace.resources.find((r) => r.id === "bd-read").blockDoc;
        const photo = ws.workspace.resources.find((r) => r.kind === "image");
        const block = doc.blocks[doc.blocks.length - 1];
        return {
          type: block.type,
          ref: block.mediaRef,
          photo: photo && photo.id,
          count: doc.blocks.length,
        };
      }, storeChunk);
      assert.equal(last.count, 4);
      assert.equal(last.type, "mediaRef");
      assert.equal(last.ref.kind, "image");
      assert.equal(last.ref.resourceId, last.photo);
      assert.equal(await page.getByRole("alert").count(), 0);

      await content.getByRole("button", { name: "跳转到画布" }).tap();
      assert.equal(await chooser.innerText().then((t) => t.trim()), `画布 · ${canvasLabel}`);
      assert.equal(await page.getByRole("alert").count(), 0);
      await content.locator("canvas").first().waitFor();
      // The region sits in the middle of the pane: the green ink is around its centre.
      const size = await content.boundingBox();
      const middle = {
        x0: size.width * 0.1,
        x1: size.width * 0.9,
        y0: size.height * 0.3,
        y1: size.height * 0.7,
      };
      let ink = await colourShares(content, [0, 192, 0], middle);
      for (let i = 0; i < 40 && ink.inside < 0.005; i++) {
        await page.waitForTimeout(250);
        ink = await colourShares(content, [0, 192, 0], middle);
      }
      assert.ok(ink.inside > 0.005, `the referenced stroke is on screen: ${JSON.stringify(ink)}`);
      assert.ok(ink.outside < 0.0005, JSON.stringify(ink));
    });
  },
  { tiers: BOTH_TIERS },
);

test(
  "a DOCX resource shows its converted pages, read-only",
  async (ctx) => {
    await inNewWorkspace(ctx, async (page) => {
      await page.evaluate(
        async ([file, bytes, type]) => {
          const { useVelStore } = await import(`/assets/${file}`);
          const s = useVelStore.getState();
          const blob = new Blob([new Uint8Array(bytes)], { type });
          await s.addWorkspaceResource(s.activeTabId, { kind: "docx", title: "mixed.docx", blob });
        },
        [storeChunk, [...mixedDocx], DOCX],
      );
      await page.getByRole("combobox", { name: "切换资料" }).tap();
      await page.getByRole("option", { name: "DOCX · mixed", exact: true }).tap();
      const first = page.locator(".mobile-reader-content .docx-page-frame[data-page='1']").first();
      await first.waitFor();
      // The page is drawn as a picture: its top holds the heading and first lines in dark ink.
      const sheet = first.locator(".docx-page-sheet").first();
      const darkShare = async () => {
        const png = PngFile.sync.read(await sheet.screenshot());
        let dark = 0;
        const rows = Math.floor(png.height * 0.4);
        for (let y = 0; y < rows; y++) {
          for (let x = 0; x < png.width; x++) {
            const i = (y * png.width + x) * 4;
            if (png.data[i] + png.data[i + 1] + png.data[i + 2] < 300) dark++;
          }
        }
        return dark / (rows * png.width);
      };
      let share = await darkShare();
      for (let i = 0; i < 40 && share < 0.005; i++) {
        await page.waitForTimeout(250);
        share = await darkShare();
      }
      assert.ok(share > 0.005, `text drawn on the page: ${share}`);
      assert.equal(
        await page.locator(".mobile-reader-content [contenteditable='true']").count(),
        0,
      );
      assert.equal(await page.getByRole("alert").count(), 0);
    });
  },
  { tiers: BOTH_TIERS },
);

/** Three pages, each filled with its own colour: red, green, blue. */
async function colourPagesPdf() {
  const doc = await PDFDocument.create();
  for (const [r, g, b] of [
    [1, 0, 0],
    [0, 0.75, 0],
    [0, 0, 1],
  ]) {
    const page = doc.addPage([300, 900]);
    page.drawRectangle({ x: 0, y: 0, width: 300, height: 900, color: rgb(r, g, b) });
  }
  return Buffer.from(await doc.save());
}

/** A 100 s webm whose hue turns every second. */
function lectureClip() {
  const out = join(docxDir, "讲座.webm");
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    "color=c=red:s=160x120:r=5:d=100",
    "-vf",
    "hue=h='floor(t)*37'",
    "-c:v",
    "libvpx",
    "-b:v",
    "50k",
    "-g",
    "5",
    "-an",
    out,
  ]);
  return readFileSync(out);
}

/** A 200 × 200 picture in quadrants: red, yellow / cyan, magenta. */
function quadrantsPng() {
  const png = new PngFile({ width: 200, height: 200 });
  for (let y = 0; y < 200; y++) {
    for (let x = 0; x < 200; x++) {
      const i = (y * 200 + x) * 4;
      const right = x >= 100;
      const low = y >= 100;
      const [r, g, b] = low
        ? right
          ? [255, 0, 255]
          : [0, 255, 255]
        : right
          ? [255, 255, 0]
          : [255, 0, 0];
      png.data.set([r, g, b, 255], i);
    }
  }
  return PngFile.sync.write(png);
}

const colourPages = await colourPagesPdf();
const lectureWebm = lectureClip();
const quadrants = quadrantsPng();

test(
  "a block document's references open where they point: the PDF's page, the video's time, the picture's region, companion notes pinned to their page",
  async (ctx) => {
    await inNewWorkspace(ctx, async (page) => {
      const ids = await page.evaluate(
        async ([file, pdfBytes, webmBytes, pngBytes, stroke]) => {
          const { useVelStore } = await import(`/assets/${file}`);
          const s = useVelStore.getState();
          const ws = s.activeTabId;
          const blob = (bytes, type) => new Blob([new Uint8Array(bytes)], { type });
          const pdf = await s.addWorkspaceResource(ws, {
            kind: "pdf",
            title: "三色.pdf",
            blob: blob(pdfBytes, "application/pdf"),
          });
          const video = await s.addWorkspaceResource(ws, {
            kind: "video",
            title: "讲座.webm",
            blob: blob(webmBytes, "video/webm"),
          });
          const image = await s.addWorkspaceResource(ws, {
            kind: "image",
            title: "四色.png",
            blob: blob(pngBytes, "image/png"),
          });
          const docId = pdf.docId ?? pdf.id;
          const state = useVelStore.getState();
          const companion = state.documents
            .find((d) => d.id === ws)
            .workspace.resources.find((r) => r.kind === "companion");
          // A stroke on the third page's scratch page: the reader is on page 2 by then, so only
          // notes pinned to page 3 show it.
          const scratch = `pdf-scratch-page:${docId}:3`;
          const added = state.addStroke({ ...stroke, targetId: scratch });
          if (!added) throw new Error("no scratch stroke");
          const media = (id, mediaRef) => ({ id, type: "mediaRef", text: "", mediaRef });
          const blocks = [
            media("r-pdf", { kind: "pdf", title: "第二页", resourceId: pdf.id, pageNumber: 2 }),
            media("r-video", {
              kind: "video",
              title: "四十秒",
              resourceId: video.id,
              timestampSec: 40,
            }),
            media("r-image", {
              kind: "image",
              title: "右下角",
              resourceId: image.id,
              bounds: { x: 0.5, y: 0.5, width: 0.5, height: 0.5 },
            }),
            {
              id: "r-notes",
              type: "canvasEmbed",
              text: "",
              canvasEmbed: {
                resourceId: companion.id,
                title: "第三页草稿",
                targetId: scratch,
                bounds: { x: 60, y: 60, width: 280, height: 80 },
              },
            },
          ];
          await s.updateWorkspace(
            ws,
            (c) => ({
              ...c,
              resources: [
                ...c.resources,
                {
                  id: "bd-refs",
                  kind: "blockdoc",
                  label: "索引",
                  createdAt: 1,
                  blockDoc: { blocks, quoteCards: [] },
                },
              ],
            }),
            { recordHistory: true },
          );
          return { video: video.id, image: image.id };
        },
        [
          storeChunk,
          [...colourPages],
          [...lectureWebm],
          [...quadrants],
          gelLine("scratch-ink", "#ff8000", 100, 300, 100),
        ],
      );

      const chooser = page.getByRole("combobox", { name: "切换资料" });
      const content = page.locator(".mobile-reader-content");
      const pick = async (name) => {
        await chooser.tap();
        await page.getByRole("option", { name, exact: true }).tap();
      };
      /** Waits until the content's pixels near the colour pass the check. */
      const shares = async (colour, box, ok) => {
        let seen = await colourShares(content, colour, box);
        for (let i = 0; i < 60 && !ok(seen); i++) {
          await page.waitForTimeout(250);
          seen = await colourShares(content, colour, box);
        }
        return seen;
      };

      // The PDF read first: its first page is the saved reading place.
      await pick("PDF · 三色");
      const red = [255, 0, 0];
      const green = [0, 191, 0];
      const full = await shares(red, null, (s) => s.outside > 0.3);
      assert.ok(full.outside > 0.3, `page 1 shows first: ${JSON.stringify(full)}`);

      await pick("块文档 · 索引");
      await content
        .getByRole("button", { name: /第二页/ })
        .first()
        .tap();
      await content.locator(".pdf-page-frame").first().waitFor();
      // Page 2 (green, taller than the view) fills it from its top; nothing of page 1 above it.
      const onTwo = await shares(green, null, (s) => s.outside > 0.6);
      assert.ok(onTwo.outside > 0.6, `page 2 drawn: ${JSON.stringify(onTwo)}`);
      for (const [name, colour] of [
        ["page 1", red],
        ["page 3", [0, 0, 255]],
      ]) {
        const seen = await colourShares(content, colour, null);
        assert.ok(seen.outside < 0.01, `${name} not in view: ${JSON.stringify(seen)}`);
      }
      assert.equal((await chooser.innerText()).trim(), "PDF · 三色");

      await pick("块文档 · 索引");
      await content.getByRole("button", { name: /四十秒/ }).tap();
      const seeked = await page.waitForFunction((id) => {
        const v = document.querySelector(
          `.mobile-reader-content [data-video-resource="${id}"] video[data-visible-player]`,
        );
        return v && !v.seeking && v.currentTime >= 40 && v.currentTime < 45 && v.currentTime;
      }, ids.video);
      assert.ok((await seeked.jsonValue()) >= 40);

      await pick("块文档 · 索引");
      await content.getByRole("button", { name: /右下角/ }).tap();
      await content.locator(`[data-image-resource="${ids.image}"] img`).waitFor();
      // The magenta quarter fills the middle of the pane, and twice the eighth of it that the
      // whole picture fitted to the phone's width would leave it.
      const size = await content.boundingBox();
      const middle = {
        x0: size.width * 0.3,
        x1: size.width * 0.7,
        y0: size.height * 0.3,
        y1: size.height * 0.7,
      };
      const magenta = await shares([255, 0, 255], middle, (s) => s.inside > 0.9);
      assert.ok(magenta.inside > 0.9, `the region is shown: ${JSON.stringify(magenta)}`);
      const overall = await colourShares(content, [255, 0, 255], null);
      assert.ok(overall.outside > 0.25, `zoomed onto the region: ${JSON.stringify(overall)}`);

      await pick("块文档 · 索引");
      await content.getByRole("button", { name: "跳转到画布" }).tap();
      await page.waitForFunction(
        (el) => el.textContent.trim().startsWith("笔记 · "),
        await chooser.elementHandle(),
      );
      const orange = await shares([255, 128, 0], null, (s) => s.outside > 0.002);
      assert.ok(orange.outside > 0.002, `the scratch page's ink: ${JSON.stringify(orange)}`);
      assert.equal(await page.getByRole("alert").count(), 0);
    });
  },
  { tiers: BOTH_TIERS },
);

// The phone-width reader in Chromium: a block document's references opening
// where they point (a PDF page, a video's time, a picture's region, companion
// notes pinned to their page).
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { PNG as PngFile } from "pngjs";
import { PDFDocument, rgb } from "pdf-lib";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { storeChunk } from "./support/appAssets.mjs";
import { colourShares, docxDir, gelLine, inNewWorkspace } from "./support/mobileReader.mjs";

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

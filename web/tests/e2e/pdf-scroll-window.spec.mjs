// A long PDF opened from the main screen and flung from its first page to its
// last and back: only the frames near the viewport hold page canvases, and a
// page canvas that left the screen keeps no pixels, whether it was painted or
// copied from the canvas cache when its frame came back.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { until } from "./support/appData.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");

const PAGES = 150;
const dir = scratchDir("velto-scroll-window-");

// Every canvas the page makes, so the ones that left the document can be seen.
function trackCanvases() {
  const made = [];
  const create = Document.prototype.createElement;
  Document.prototype.createElement = function (name, ...rest) {
    const element = create.call(this, name, ...rest);
    if (String(name).toLowerCase() === "canvas") made.push(element);
    return element;
  };
  window.__pageCanvases = () => {
    const rasters = made.filter((c) => c.classList.contains("pdf-page-raster"));
    const live = (c) => c.width * c.height > 0;
    return {
      shown: rasters.filter((c) => c.isConnected && live(c)).length,
      leftWithPixels: rasters.filter((c) => !c.isConnected && live(c)).length,
      frames: document.querySelectorAll(".pdf-page-frame").length,
    };
  };
}

test(
  `flinging a ${PAGES}-page PDF to its end and back leaves page canvases only on the frames near the viewport`,
  async (ctx) => {
    const page = await ctx.newPage();
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.addInitScript(trackCanvases);
    await page.goto(ctx.appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const file = path.join(dir, "long.pdf");
    writeFileSync(file, Buffer.from(await fixtures.numberedPdf(PAGES)));
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (await chooser).setFiles(file);
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "仅编辑 PDF" })
      .click();
    await page.waitForSelector(".pdf-viewport .pdf-page-raster");

    // The most frames the reader's rule mounts: the pages the viewport can meet at
    // the smallest page pitch, and one on each side.
    const bound = await page.$eval(".pdf-viewport", (el) => {
      const heights = [...el.querySelectorAll(".pdf-page-frame")].map((f) => f.offsetHeight);
      return Math.ceil(el.clientHeight / (Math.min(...heights) + 42)) + 3;
    });
    const counts = () => page.evaluate(() => window.__pageCanvases());
    const most = { shown: 0, frames: 0 };
    // Some hundred pixels a frame, down to the end, then back up by single pages, so
    // the frames that come back are painted from the canvas cache.
    const fling = (step, frames) =>
      page.evaluate(
        async ([dy, n]) => {
          const el = document.querySelector(".pdf-viewport");
          const seen = { shown: 0, frames: 0 };
          for (let i = 0; i < n; i++) {
            el.scrollTop = Math.max(0, Math.min(el.scrollHeight, el.scrollTop + dy));
            await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 16)));
            const c = window.__pageCanvases();
            seen.shown = Math.max(seen.shown, c.shown);
            seen.frames = Math.max(seen.frames, c.frames);
            if (dy > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 1) break;
          }
          return seen;
        },
        [step, frames],
      );
    for (const [step, frames] of [
      [600, 400],
      [-300, 24],
    ]) {
      const seen = await fling(step, frames);
      most.shown = Math.max(most.shown, seen.shown);
      most.frames = Math.max(most.frames, seen.frames);
      await page.waitForTimeout(400);
    }
    const settled = await until(
      counts,
      (c) => c.shown > 0 && c.shown <= c.frames,
      "the page canvases once the scroll settles",
    );
    assert.ok(most.frames <= bound, `${most.frames} frames mounted at once, bound ${bound}`);
    assert.ok(
      most.shown <= bound,
      `${most.shown} page canvases with pixels at once, bound ${bound}`,
    );
    assert.equal(settled.leftWithPixels, 0, "page canvases that left the screen keep pixels");
    assert.ok(settled.frames <= bound, `${settled.frames} frames mounted after the scroll`);
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 120_000 },
);

// The PDF reader pane in Chromium over the real store and database: the
// engine's 1,000-page fixture scrolled, zoomed and jumped through, pages
// written on with CDP pen events, clips, link regions, margins, the
// organizer, the companion notes, and a reload that brings it all back.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { register } from "tsx/esm/api";
import { assert, pageResult, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");

const dir = mkdtempSync(path.join(tmpdir(), "velto-reader-e2e-"));
process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
const numbered = Buffer.from(await fixtures.numberedPdf(1000));
const numberedFile = path.join(dir, "numbered-1000.pdf");
writeFileSync(numberedFile, numbered);
const numberedBase64 = numbered.toString("base64");

async function openReader({ newPage, testPageUrl }, { width = 1000, height = 720 } = {}) {
  const page = await newPage();
  await page.setViewportSize({ width, height });
  await page.goto(testPageUrl("pdf-reader.html"));
  await pageResult(page);
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const pen = (type, x, y, force = 0.6) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button: type === "mouseMoved" ? "none" : "left",
      buttons: type === "mouseReleased" ? 0 : 1,
      force: type === "mouseReleased" ? 0 : force,
      tiltX: 12,
      tiltY: -8,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const stroke = async (points) => {
    await pen("mousePressed", ...points[0]);
    for (const p of points.slice(1)) await pen("mouseMoved", ...p);
    await pen("mouseReleased", ...points.at(-1));
  };
  const mouse = (type, x, y, button = "left") =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      button: type === "mouseMoved" ? "none" : button,
      buttons: type === "mouseReleased" || type === "mouseMoved" ? 0 : 1,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const drag = async ([x0, y0], [x1, y1]) => {
    await mouse("mousePressed", x0, y0);
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseMoved",
      x: (x0 + x1) / 2,
      y: (y0 + y1) / 2,
      button: "left",
      buttons: 1,
    });
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseMoved",
      x: x1,
      y: y1,
      button: "left",
      buttons: 1,
    });
    await mouse("mouseReleased", x1, y1);
  };
  return { page, cdp, api, stroke, drag, mouse };
}

async function importNumbered(reader, options = {}) {
  const { docId, workspaceId } = await reader.api(
    "importBase64",
    numberedBase64,
    "numbered-1000.pdf",
  );
  await reader.api("mount", docId, options);
  await reader.page.waitForFunction(() => document.querySelector(".pdf-page-raster"));
  return { docId, workspaceId };
}

const mountedPages = (page) =>
  page.$$eval(".pdf-page-frame", (els) =>
    els.map((e) => Number(e.dataset.page)).sort((a, b) => a - b),
  );

test(
  "only the visible frames and one on each side exist, the budget holds while flinging to the end, and the end selects the last page",
  async (ctx) => {
    const reader = await openReader(ctx);
    const { page, api } = reader;
    await importNumbered(reader);
    const first = await mountedPages(page);
    assert.ok(first[0] === 1 && first.length <= 4, `mounted ${first}`);
    let most = 0;
    const viewport = await page.$(".pdf-viewport");
    const total = await viewport.evaluate((el) => el.scrollHeight);
    for (let top = 0; top < total; top += 9000) {
      await viewport.evaluate((el, t) => (el.scrollTop = t), top);
      await api("frames", 2);
      most = Math.max(most, (await api("usage")).totalPixels);
      const shown = await mountedPages(page);
      // The visible frames by the reader's rule: from the first whose bottom + 21 reaches the top
      // edge to the first whose bottom + 21 reaches the bottom edge.
      const range = await viewport.evaluate((el) => {
        const frames = [...el.querySelectorAll(".pdf-page-frame")].sort(
          (a, b) => a.offsetTop - b.offsetTop,
        );
        const reach = (edge) =>
          frames.find((f) => f.offsetTop + f.offsetHeight + 21 >= edge) ?? frames.at(-1);
        const lo = Number(reach(el.scrollTop).dataset.page);
        const hi = Number(reach(el.scrollTop + el.clientHeight).dataset.page);
        return { visible: Array.from({ length: hi - lo + 1 }, (_, i) => lo + i) };
      });
      const lo = Math.min(...range.visible);
      const hi = Math.max(...range.visible);
      assert.ok(
        shown.every((n) => n >= lo - 1 && n <= hi + 1),
        `mounted ${shown} around ${lo}-${hi}`,
      );
      assert.deepEqual(
        shown,
        Array.from(
          { length: Math.min(1000, hi + 1) - Math.max(1, lo - 1) + 1 },
          (_, i) => Math.max(1, lo - 1) + i,
        ),
      );
    }
    await viewport.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction(
      () => document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page === "1000",
    );
    assert.ok(most <= 48_000_000, `${most} pixels`);
    assert.ok(most > 0, "no raster was counted");
    assert.equal((await api("storeState")).pdfCurrentPage, 1000);
  },
  { timeoutMs: 120_000 },
);

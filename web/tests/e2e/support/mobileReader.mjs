// The phone-width reader's e2e set-up: a phone context in either optical tier,
// a new workspace to read in, the PDF and DOCX fixtures, and colour shares of
// what an element shows.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { register } from "tsx/esm/api";
import { PNG as PngFile } from "pngjs";
import { assert } from "../harness.mjs";
import { WEBKITGTK_USER_AGENT } from "./tiers.mjs";
import { scratchDir } from "./scratchDir.mjs";

register();
export const fixtures = await import("../../../pdf/testSupport/pdfFixtures.ts");
export const twoPages = Buffer.from(await fixtures.numberedPdf(2));
export const docxDir = scratchDir("velto-mobile-");
execFileSync("/usr/bin/python3", ["web/office/model/testdata/make_docx.py", docxDir]);
export const mixedDocx = readFileSync(join(docxDir, "mixed.docx"));
export const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

/** A level gel line 14 units wide from (x0, y) to (x1, y), for a surface named in the page. */
export const gelLine = (id, color, x0, x1, y) => ({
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
export async function phone({ browser, appUrl, tier }, width, height, query = "") {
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
export async function inNewWorkspace(ctx, body) {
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

export const reader = (page) => page.getByRole("main", { name: "移动阅读" });
export const desktop = (page) => page.getByRole("heading", { name: "全部文档", level: 1 });

/** The share of the element's pixels near the colour, inside and outside a box (element pixels). */
export async function colourShares(locator, [r, g, b], box) {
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

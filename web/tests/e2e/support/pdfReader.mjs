// The PDF reader's e2e set-up: the 1,000-page fixture, the reader page (its test
// page or the built app) driven by pen, mouse and drags over CDP, and where its
// frames stand.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { register } from "tsx/esm/api";
import { pageResult } from "../harness.mjs";
import { scratchDir } from "./scratchDir.mjs";

register();
export const fixtures = await import("../../../pdf/testSupport/pdfFixtures.ts");

export const dir = scratchDir("velto-reader-e2e-");
const numbered = Buffer.from(await fixtures.numberedPdf(1000));
export const numberedFile = path.join(dir, "numbered-1000.pdf");
writeFileSync(numberedFile, numbered);
export const numberedBase64 = numbered.toString("base64");

/** The reader's test page, or with `app` the built app, and pen, mouse and drag over CDP. */
export async function openReader(
  { newPage, testPageUrl, appUrl },
  { width = 1000, height = 720, app = false } = {},
) {
  const page = await newPage();
  await page.setViewportSize({ width, height });
  await page.goto(app ? appUrl("/") : testPageUrl("pdf-reader.html"));
  if (!app) await pageResult(page);
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const pen = (type, x, y, force = 0.6) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button: "left",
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

export async function importNumbered(reader, options = {}) {
  const { docId, workspaceId } = await reader.api(
    "importBase64",
    numberedBase64,
    "numbered-1000.pdf",
  );
  await reader.api("mount", docId, options);
  await reader.page.waitForFunction(() => document.querySelector(".pdf-page-raster"));
  return { docId, workspaceId };
}

export const mountedPages = (page) =>
  page.$$eval(".pdf-page-frame", (els) =>
    els.map((e) => Number(e.dataset.page)).sort((a, b) => a - b),
  );

/** The screen box of a page's sheet and the zoom it is shown at. */
export const sheetOf = (page, n) =>
  page.$eval(`.pdf-page-frame[data-page="${n}"]`, (frame) => {
    const sheet = frame.querySelector(".pdf-page-sheet").getBoundingClientRect();
    return {
      left: sheet.left,
      top: sheet.top,
      width: sheet.width,
      height: sheet.height,
      zoom: sheet.width / Number(frame.dataset.pdfPageWidth),
      pageId: Number(frame.dataset.pdfPageId),
    };
  });
export const activePage = (page) =>
  page.$eval('.pdf-page-frame[data-active="true"]', (f) => Number(f.dataset.page));
export const waitActive = (page, n) =>
  page.waitForFunction(
    (want) => document.querySelector('.pdf-page-frame[data-active="true"]')?.dataset.page === want,
    String(n),
  );

// The DOCX model in a real browser, for office-docx.spec.mjs: conversion,
// the sanitiser and pagination, with each page measured the way it is shown.
import "../../../styles/main.css";
import { convertDocx, paginateHtml } from "../../../office/model/docxConvert";
import { DOCX_CONTENT_STYLES, DOCX_PAGE_CLASS } from "../../../office/model/docxPage";
import { captureDocxRegion } from "../../../office/model/docxRender";
import { sanitizeDocxHtml } from "../../../office/model/docxSanitize";
import { darkPixels } from "./darkPixels";
import { expose, report } from "./report";

const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

/** Each page in a shadow box as the reader shows it: its scroll height, text and elements. */
function measure(pages: readonly string[]) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = host.attachShadow({ mode: "open" });
  const style = document.createElement("style");
  style.textContent = DOCX_CONTENT_STYLES;
  const box = document.createElement("div");
  box.className = DOCX_PAGE_CLASS;
  root.append(style, box);
  const out = pages.map((html) => {
    box.innerHTML = html;
    return {
      scrollHeight: box.scrollHeight,
      text: box.innerText,
      imgs: Array.from(box.querySelectorAll("img"), (i) => [i.width, i.height]),
      starts: Array.from(box.querySelectorAll("ol"), (o) => o.getAttribute("start")),
      items: box.querySelectorAll("li").length,
      rows: Array.from(box.querySelectorAll("tr"), (r) => r.textContent),
      hrefs: Array.from(box.querySelectorAll("a"), (a) => [
        a.textContent,
        a.getAttribute("href"),
        a.target,
      ]),
      blocks: box.children.length,
    };
  });
  host.remove();
  return out;
}

expose({
  async convert(base64: string) {
    const result = await convertDocx(fromBase64(base64));
    return { pages: result.pages, warnings: result.warnings, measured: measure(result.pages) };
  },
  async convertError(base64: string) {
    return convertDocx(fromBase64(base64)).then(
      () => null,
      (e: unknown) => String(e),
    );
  },
  sanitize: (html: string) => sanitizeDocxHtml(html),
  async paginate(html: string) {
    const pages = await paginateHtml(html);
    return { pages, measured: measure(pages) };
  },
  /** The pages laid out from the whole flow and measured piece by piece, for the same HTML. */
  async bothWays(base64: string) {
    const { pages } = await convertDocx(fromBase64(base64));
    const html = pages.join("");
    return {
      fast: await paginateHtml(html),
      exact: await paginateHtml(html, { measureEveryPiece: true }),
    };
  },
  async capture(html: string, rect: { x: number; y: number; width: number; height: number }) {
    const picture = await captureDocxRegion(html, rect);
    if (!picture) return null;
    return {
      width: picture.width,
      height: picture.height,
      dark: await darkPixels(picture.dataUrl),
    };
  },
  xss: () => (window as { __docxXss?: unknown }).__docxXss ?? null,
});
void report(() => ({ ready: true }));

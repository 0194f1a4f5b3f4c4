// Pictures of DOCX pages: one renderer for clips, link peeks, covers and the
// page raster of exports. The page HTML goes into an SVG image as XHTML with
// the page stylesheet alone, drawn at twice the page size.
import { decodeImage } from "../../render/pictureCanvas";
import { foreignObjectSvg, svgImageUrl } from "../../render/noteImage";
import {
  DOCX_CONTENT_STYLES,
  DOCX_PAGE_CLASS,
  DOCX_PAGE_HEIGHT,
  DOCX_PAGE_PADDING,
  DOCX_PAGE_WIDTH,
} from "./docxPage";

export const CANNOT_DRAW_DOCX = "无法绘制 DOCX 页面";
export const CANNOT_ENCODE_DOCX = "无法编码 DOCX 页面";
const XHTML = "http://www.w3.org/1999/xhtml";
const SCALE = 2;

export interface PageRect {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

export interface DocxRegionPicture {
  readonly dataUrl: string;
  readonly width: number;
  readonly height: number;
}

/** The page as an SVG document: the page box in a foreignObject, styled by the page sheet. */
export function docxPageSvg(pageHtml: string): string {
  const doc = document.implementation.createHTMLDocument("");
  const template = doc.createElement("template");
  template.innerHTML = pageHtml;
  const box = doc.createElementNS(XHTML, "div");
  box.setAttribute("class", DOCX_PAGE_CLASS);
  box.setAttribute(
    "style",
    `box-sizing:border-box;width:${DOCX_PAGE_WIDTH}px;height:${DOCX_PAGE_HEIGHT}px;` +
      `padding:${DOCX_PAGE_PADDING}px;overflow:hidden;background:white;color:#1c2028`,
  );
  box.append(template.content);
  const body = new XMLSerializer().serializeToString(box);
  return foreignObjectSvg(body, DOCX_PAGE_WIDTH, DOCX_PAGE_HEIGHT, DOCX_CONTENT_STYLES);
}

/** The rectangle kept inside the page; null when nothing of it is left. */
export function clampToPage(rect: PageRect): PageRect | null {
  const x = Math.max(0, Math.min(DOCX_PAGE_WIDTH, rect.x));
  const y = Math.max(0, Math.min(DOCX_PAGE_HEIGHT, rect.y));
  const width = Math.min(DOCX_PAGE_WIDTH, rect.x + rect.width) - x;
  const height = Math.min(DOCX_PAGE_HEIGHT, rect.y + rect.height) - y;
  return [x, y, width, height].every(Number.isFinite) && width > 0 && height > 0
    ? { x, y, width, height }
    : null;
}

/** Draws the rectangle of the page at twice its size into a new canvas; the caller releases it. */
async function drawRegion(pageHtml: string, rect: PageRect): Promise<HTMLCanvasElement> {
  const picture = await decodeImage(svgImageUrl(docxPageSvg(pageHtml)));
  if (!picture) throw new Error(CANNOT_DRAW_DOCX);
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(SCALE * rect.width);
  canvas.height = Math.ceil(SCALE * rect.height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(CANNOT_DRAW_DOCX);
  ctx.drawImage(
    picture,
    rect.x * SCALE,
    rect.y * SCALE,
    rect.width * SCALE,
    rect.height * SCALE,
    0,
    0,
    canvas.width,
    canvas.height,
  );
  return canvas;
}

const release = (canvas: HTMLCanvasElement) => {
  canvas.width = 0;
  canvas.height = 0;
};

/** A PNG of a page region (page pixels, clamped to the page), or null when the region is empty. */
export async function captureDocxRegion(
  pageHtml: string,
  rect: PageRect,
): Promise<DocxRegionPicture | null> {
  const kept = clampToPage(rect);
  if (!kept) return null;
  const canvas = await drawRegion(pageHtml, kept);
  try {
    return { dataUrl: canvas.toDataURL("image/png"), width: canvas.width, height: canvas.height };
  } finally {
    release(canvas);
  }
}

/** The whole page as PNG bytes at twice its size. */
export async function renderDocxPagePng(pageHtml: string): Promise<Uint8Array> {
  const canvas = await drawRegion(pageHtml, {
    x: 0,
    y: 0,
    width: DOCX_PAGE_WIDTH,
    height: DOCX_PAGE_HEIGHT,
  });
  try {
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error(CANNOT_ENCODE_DOCX);
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    release(canvas);
  }
}

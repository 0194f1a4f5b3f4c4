// One renderer for every picture of canvas items: the clipboard picture of a
// copy, region previews and image exports. It paints the items with the same
// painters as the screen and encodes a PNG within fixed pixel limits.
import {
  contentBounds,
  docRefPreviewHeight,
  type BBox,
  type BoardContent,
  type CanvasImage,
  type ClipCard,
  type DocRefCard,
  type Note,
  type PageFrame,
} from "../core/boardContent";
import { groupContentByLayer, type Layer } from "../core/layers";
import { isDarkPaper, type Paper } from "../core/paper";
import type { Stroke } from "../core/stroke";
import { paintPaperPattern } from "./paintPaper";
import { paintStroke, type Ctx2D } from "./paintStroke";

export const MAX_IMAGE_SIDE = 8192;
export const MAX_IMAGE_PIXELS = 32_000_000;
export const TOO_LARGE = "导出图片过大，请缩小范围或降低分辨率";
export const NOTHING_SELECTED = "No objects selected";
export const CANNOT_RENDER = "Unable to render selection";
export const CANNOT_ENCODE = "Unable to encode PNG";

const COLLAPSED_NOTE_HEIGHT = 32;
const NOTE_HEADER = 31;
const NOTE_BODY_TOP = 32;
const DOC_REF_TITLE_ROW = 28;
const DECODE_CONCURRENCY = 2;
const PAGE_LABEL_COLOUR = "#4B5563";
const DARK_FILL = "#181a1f";
const LIGHT_FILL = "#ffffff";

export interface CardColours {
  readonly surface: string;
  readonly header: string;
  readonly text: string;
  readonly border: string;
}

export const LIGHT_CARD: CardColours = {
  surface: "#FFFFFF",
  header: "#F6F6F8",
  text: "#16171A",
  border: "#D5D7DE",
};
export const DARK_CARD: CardColours = {
  surface: "#17181B",
  header: "#1D1E22",
  text: "#ECEDEF",
  border: "#34363D",
};

export type StrokePainter = (
  ctx: Ctx2D,
  stroke: Stroke,
  darkPaper: boolean,
  opacity: number,
) => void;

export interface RenderSelectionOptions {
  readonly bounds?: BBox;
  readonly padding?: number;
  readonly scale?: number;
  /** Fail instead of shrinking below the requested scale. */
  readonly strictSize?: boolean;
  readonly paper?: Paper;
  readonly darkPaper?: boolean;
  readonly includePaperBackground?: boolean;
  /** Content is drawn per visible layer with the layer's opacity. */
  readonly layers?: readonly Layer[];
  /** The whole content's opacity when no layers are given. */
  readonly opacity?: number;
  readonly drawStroke?: StrokePainter;
  readonly docRefCover?: (docId: string) => string | undefined;
  readonly pageFramePreview?: (frame: PageFrame) => string | undefined;
}

export interface ImageSize {
  readonly scale: number;
  readonly width: number;
  readonly height: number;
}

function fits(w: number, h: number): boolean {
  return w <= MAX_IMAGE_SIDE && h <= MAX_IMAGE_SIDE && w * h <= MAX_IMAGE_PIXELS;
}

/**
 * The scale and pixel size of a W × H world box. The scale is lowered until the
 * rounded-up size keeps both limits, which the unrounded size alone does not.
 */
export function selectionImageSize(width: number, height: number, requested: number): ImageSize {
  const W = Math.max(1, width);
  const H = Math.max(1, height);
  let s = Math.min(
    requested,
    MAX_IMAGE_SIDE / Math.max(W, H),
    Math.sqrt(MAX_IMAGE_PIXELS / (W * H)),
  );
  const size = () => [Math.max(1, Math.ceil(W * s)), Math.max(1, Math.ceil(H * s))] as const;
  let [w, h] = size();
  while (!fits(w, h)) {
    // Rounding adds at most a pixel a side, so a few small steps are enough.
    const k = Math.min(
      MAX_IMAGE_SIDE / w,
      MAX_IMAGE_SIDE / h,
      Math.sqrt(MAX_IMAGE_PIXELS / (w * h)),
      1 - 1 / (2 * Math.max(w, h)),
    );
    s *= k;
    [w, h] = size();
  }
  return { scale: s, width: w, height: h };
}

// ---- canvases and pictures -------------------------------------------------------

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

function makeCanvas(width: number, height: number): AnyCanvas {
  if (typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  throw new Error(CANNOT_RENDER);
}

function release(canvas: AnyCanvas): void {
  canvas.width = 0;
  canvas.height = 0;
}

function dataUrlToBlob(url: string): Blob {
  const comma = url.indexOf(",");
  const binary = atob(url.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: "image/png" });
}

/**
 * The canvas as a PNG data URL. A page canvas is encoded at once: its toBlob
 * waits for idle time, which a page with a running frame loop may not have
 * for seconds.
 */
async function encodePng(canvas: AnyCanvas): Promise<string> {
  let url: string;
  if ("convertToBlob" in canvas) {
    const blob = await canvas.convertToBlob({ type: "image/png" });
    url = await new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(new Error(CANNOT_ENCODE));
      reader.readAsDataURL(blob);
    });
  } else {
    url = canvas.toDataURL("image/png");
  }
  if (!url.startsWith("data:image/png;base64,")) throw new Error(CANNOT_ENCODE);
  return url;
}

/** A decoded picture of an address, or nothing when it does not decode. */
export async function decodeImage(url: string): Promise<HTMLImageElement | null> {
  if (typeof Image === "undefined") return null;
  const img = new Image();
  img.decoding = "async";
  img.src = url;
  try {
    await img.decode();
    return img.naturalWidth > 0 && img.naturalHeight > 0 ? img : null;
  } catch {
    return null;
  }
}

async function eachLimited<T>(
  items: readonly T[],
  task: (item: T) => Promise<void>,
): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await task(items[next++]!);
  };
  await Promise.all(Array.from({ length: Math.min(DECODE_CONCURRENCY, items.length) }, worker));
}

// ---- notes -------------------------------------------------------------------------

const IMAGE_DATA_URL =
  /^data:image\/(?:png|jpeg|jpg|webp|gif|svg\+xml|bmp|avif|x-icon|vnd\.microsoft\.icon);base64,/i;
const XHTML = "http://www.w3.org/1999/xhtml";

export const NOTE_STYLESHEET = `
*{box-sizing:border-box}
.note{padding:9px 11px;overflow:hidden;font:13px/1.5 sans-serif;overflow-wrap:anywhere;word-break:break-word}
.note>:first-child{margin-top:0}
.note>:last-child{margin-bottom:0}
.note p,.note ul,.note ol,.note pre,.note blockquote,.note table{margin:0.45em 0}
.note h1,.note h2,.note h3,.note h4,.note h5,.note h6{margin:0.6em 0 0.3em;line-height:1.25}
.note h1{font-size:1.45em}
.note h2{font-size:1.28em}
.note h3{font-size:1.12em}
.note ul,.note ol{padding-left:1.5em}
.note a{color:inherit;text-decoration:underline}
.note img{max-width:100%}
.note pre{padding:6px;white-space:pre-wrap}
.note code{font-family:monospace}
.note blockquote{padding-left:9px;border-left:2px solid #999}
.note table{border-collapse:collapse}
.note th,.note td{padding:3px 6px;border:1px solid #999}
`;

const escapeHtml = (text: string) =>
  text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");

/** Until the notes' Markdown renderer is installed, a note shows its text as it is. */
function plainNoteHtml(text: string): string {
  return text
    .split(/\n{2,}/)
    .map((block) => `<p>${escapeHtml(block).replace(/\n/g, "<br>")}</p>`)
    .join("");
}

export interface NoteRendering {
  /** Markdown to HTML (the notes' own renderer). */
  readonly markdownToHtml: (text: string) => string;
  /** The maths stylesheet with its fonts, asked for once per page when a note holds maths. */
  readonly mathStylesheet?: () => Promise<string>;
}

let noteRendering: NoteRendering = { markdownToHtml: plainNoteHtml };
let mathStylesheet: Promise<string> | undefined;

export function configureNoteRendering(rendering: Partial<NoteRendering>): void {
  noteRendering = { ...noteRendering, ...rendering };
  mathStylesheet = undefined;
}

function mathStyles(): Promise<string> {
  const load = noteRendering.mathStylesheet;
  if (!load) return Promise.resolve("");
  mathStylesheet ??= load().catch(() => "");
  return mathStylesheet;
}

/**
 * The maths stylesheet with the fonts of its font faces inlined as data URLs:
 * fonts that fail to load are left out, faces of other families dropped.
 */
export async function inlineMathFonts(
  css: string,
  fontDataUrl: (url: string) => Promise<string | null>,
  family = /^['"]?KaTeX_/,
): Promise<string> {
  const faces = [...css.matchAll(/@font-face\s*{[^}]*}/g)];
  let out = "";
  let last = 0;
  for (const face of faces) {
    out += css.slice(last, face.index);
    last = face.index + face[0].length;
    const name = /font-family\s*:\s*([^;]+);?/.exec(face[0])?.[1]?.trim() ?? "";
    if (!family.test(name)) continue;
    const src = /src\s*:\s*([^;}]+)/.exec(face[0]);
    if (!src) continue;
    const parts: string[] = [];
    for (const part of src[1]!.split(/,(?![^(]*\))/)) {
      const url = /url\(\s*['"]?([^'")]+)['"]?\s*\)/.exec(part)?.[1];
      if (!url) continue;
      const data = await fontDataUrl(url).catch(() => null);
      if (data) parts.push(part.replace(/url\([^)]*\)/, `url("${data}")`).trim());
    }
    if (parts.length === 0) continue;
    out += face[0].replace(src[0], `src:${parts.join(",")}`);
  }
  return out + css.slice(last);
}

function noteHtmlDocument(html: string): Document | null {
  if (typeof DOMParser === "undefined") return null;
  // An inert document: nothing in it loads or runs.
  return new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
}

/** An SVG as a `data:` address (a `blob:` one taints the canvas it is drawn into in WebKit). */
export function svgImageUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

/** XHTML in an SVG of twice its size, with its stylesheet: drawn as an image, it is a picture of the HTML. */
export function foreignObjectSvg(body: string, w: number, h: number, styles: string): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${2 * w}" height="${2 * h}" viewBox="0 0 ${w} ${h}">` +
    `<style>${escapeHtml(styles)}</style>` +
    `<foreignObject x="0" y="0" width="${w}" height="${h}">${body}</foreignObject></svg>`
  );
}

let taintProbe: Promise<boolean> | undefined;

/**
 * Whether drawing an SVG with HTML in it makes a canvas unreadable here (some
 * engines taint it, and then every picture holding a note fails to encode).
 * Probed once per page.
 */
export function noteSvgTaintsCanvas(): Promise<boolean> {
  taintProbe ??= (async () => {
    const svg = foreignObjectSvg(`<div xmlns="${XHTML}">a</div>`, 4, 4, "");
    const img = await decodeImage(svgImageUrl(svg));
    if (!img) return true;
    let canvas: AnyCanvas | undefined;
    try {
      canvas = makeCanvas(4, 4);
      const ctx = canvas.getContext("2d") as Ctx2D | null;
      if (!ctx) return true;
      ctx.drawImage(img, 0, 0, 4, 4);
      ctx.getImageData(0, 0, 1, 1);
      return false;
    } catch {
      return true;
    } finally {
      if (canvas) release(canvas);
    }
  })();
  return taintProbe;
}

/** The note's Markdown as a decoded picture of `width` × `height`, or nothing. */
export async function renderNoteImage(
  note: Pick<Note, "content">,
  width: number,
  height: number,
  textColour: string,
): Promise<HTMLImageElement | null> {
  try {
    if (await noteSvgTaintsCanvas()) return null;
    const doc = noteHtmlDocument(noteRendering.markdownToHtml(note.content));
    if (!doc) return null;
    for (const img of [...doc.querySelectorAll("img")]) {
      const src = img.getAttribute("src") ?? "";
      if (!IMAGE_DATA_URL.test(src))
        img.replaceWith(doc.createTextNode(img.getAttribute("alt") ?? ""));
    }
    const div = doc.createElementNS(XHTML, "div");
    div.setAttribute("class", "note");
    div.setAttribute("style", `width:${width}px;height:${height}px;color:${textColour}`);
    div.append(...doc.body.childNodes);
    const body = new XMLSerializer().serializeToString(div);
    const styles = NOTE_STYLESHEET + (body.includes("katex") ? await mathStyles() : "");
    return await decodeImage(svgImageUrl(foreignObjectSvg(body, width, height, styles)));
  } catch {
    return null;
  }
}

// ---- painting -------------------------------------------------------------------

interface Pictures {
  readonly images: Map<object, HTMLImageElement>;
  readonly notes: Map<Note, HTMLImageElement | null>;
  readonly covers: Map<DocRefCard, HTMLImageElement>;
  readonly frames: Map<PageFrame, HTMLImageElement>;
}

interface Group {
  readonly opacity: number;
  readonly content: Required<BoardContent>;
}

/** The live page canvas of a page frame when the PDF view keeps one. */
export type PageCanvasLookup = (docId: string, page: number) => CanvasImageSource | undefined;

let pageCanvasLookup: PageCanvasLookup = () => undefined;

export function configurePageCanvasLookup(lookup: PageCanvasLookup): void {
  pageCanvasLookup = lookup;
}

function roundedRect(ctx: Ctx2D, w: number, h: number, r: number, x = 0, y = 0): void {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
}

function enterItemFrame(ctx: Ctx2D, x: number, y: number, rotation = 0, skew = 0): void {
  ctx.translate(x, y);
  if (rotation) ctx.rotate(rotation);
  if (skew) ctx.transform(1, 0, Math.tan(skew), 1, 0, 0);
}

/** Into the item's frame, on its rounded card (surface filled, border drawn), clipped to it. */
function enterCard(
  ctx: Ctx2D,
  item: Note | DocRefCard,
  height: number,
  radius: number,
  colours: CardColours,
): void {
  enterItemFrame(ctx, item.x, item.y, item.rotation, item.skew);
  roundedRect(ctx, item.width, height, radius);
  ctx.fillStyle = colours.surface;
  ctx.fill();
  ctx.strokeStyle = colours.border;
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.clip();
}

function drawFitted(
  ctx: Ctx2D,
  img: CanvasImageSource,
  natW: number,
  natH: number,
  w: number,
  h: number,
  fill = false,
): void {
  if (natW <= 0 || natH <= 0) return;
  const k = fill ? Math.max(w / natW, h / natH) : Math.min(w / natW, h / natH);
  const dw = natW * k;
  const dh = natH * k;
  ctx.drawImage(img, (w - dw) / 2, (h - dh) / 2, dw, dh);
}

function sourceSize(img: CanvasImageSource): [number, number] {
  if ("naturalWidth" in img) return [img.naturalWidth, img.naturalHeight];
  if ("videoWidth" in img) return [img.videoWidth, img.videoHeight];
  const sized = img as { width: number | SVGAnimatedLength; height: number | SVGAnimatedLength };
  const n = (v: number | SVGAnimatedLength) => (typeof v === "number" ? v : v.baseVal.value);
  return [n(sized.width), n(sized.height)];
}

function paintPageFrame(
  ctx: Ctx2D,
  frame: PageFrame,
  picture: CanvasImageSource | undefined,
): void {
  ctx.save();
  enterItemFrame(ctx, frame.x, frame.y, frame.rotation, (frame as { skew?: number }).skew);
  ctx.fillStyle = "#FFFFFF";
  ctx.fillRect(0, 0, frame.w, frame.h);
  if (picture) {
    const [nw, nh] = sourceSize(picture);
    drawFitted(ctx, picture, nw, nh, frame.w, frame.h);
  } else if (frame.w > 16 && frame.h > 24) {
    ctx.font = "11px monospace";
    ctx.fillStyle = PAGE_LABEL_COLOUR;
    ctx.fillText(`PDF · P.${frame.page}`, 8, 18, frame.w - 16);
  }
  ctx.restore();
}

function paintPicture(
  ctx: Ctx2D,
  item: CanvasImage | ClipCard,
  img: HTMLImageElement | undefined,
  colours: CardColours,
  clip: boolean,
): void {
  ctx.save();
  enterItemFrame(ctx, item.x, item.y, item.rotation, item.skew);
  if (img) {
    const nw = img.naturalWidth;
    const nh = img.naturalHeight;
    const c = item.crop;
    if (c) {
      ctx.drawImage(
        img,
        c.x * nw,
        c.y * nh,
        c.width * nw,
        c.height * nh,
        0,
        0,
        item.width,
        item.height,
      );
    } else {
      ctx.drawImage(img, 0, 0, item.width, item.height);
    }
  }
  if (clip) {
    const label = `P.${(item as ClipCard).sourcePage}`;
    ctx.font = "11px monospace";
    const bw = ctx.measureText(label).width + 12;
    const bx = Math.max(0, item.width - bw - 5);
    roundedRect(ctx, bw, 22, 4, bx, 5);
    ctx.fillStyle = colours.surface;
    ctx.fill();
    ctx.fillStyle = colours.text;
    ctx.fillText(label, bx + 6, 19);
  }
  ctx.restore();
}

function paintDocRef(
  ctx: Ctx2D,
  card: DocRefCard,
  cover: HTMLImageElement | undefined,
  colours: CardColours,
): void {
  ctx.save();
  enterCard(ctx, card, card.height, 7, colours);
  ctx.font = "600 12px sans-serif";
  ctx.fillStyle = colours.text;
  ctx.fillText(card.titleSnapshot, 8, 18, Math.max(0, card.width - 16));
  const areaH = docRefPreviewHeight(card.height, card.previewHeight);
  ctx.translate(0, DOC_REF_TITLE_ROW);
  ctx.fillStyle = colours.header;
  ctx.fillRect(0, 0, card.width, areaH);
  if (cover) {
    ctx.beginPath();
    ctx.rect(0, 0, card.width, areaH);
    ctx.clip();
    drawFitted(
      ctx,
      cover,
      cover.naturalWidth,
      cover.naturalHeight,
      card.width,
      areaH,
      card.previewMode !== "fit",
    );
  }
  ctx.restore();
}

function paintNote(
  ctx: Ctx2D,
  note: Note,
  picture: HTMLImageElement | null | undefined,
  colours: CardColours,
): void {
  const h = note.collapsed ? COLLAPSED_NOTE_HEIGHT : note.height;
  ctx.save();
  enterCard(ctx, note, h, 8, colours);
  ctx.fillStyle = colours.header;
  ctx.fillRect(0, 0, note.width, NOTE_HEADER);
  ctx.font = "11px sans-serif";
  ctx.fillStyle = colours.text;
  ctx.fillText("Markdown", 11, 20);
  if (!note.collapsed) {
    ctx.translate(0, NOTE_BODY_TOP);
    const bodyH = note.height - NOTE_BODY_TOP;
    if (picture) {
      ctx.drawImage(picture, 0, 0, note.width, bodyH);
    } else {
      ctx.font = "13px sans-serif";
      const lines = note.content.split("\n");
      for (let i = 0; i < lines.length; i++) {
        const y = 21 + 18 * i;
        if (y >= bodyH - 4) break;
        ctx.fillText(lines[i]!, 11, y, Math.max(0, note.width - 22));
      }
    }
  }
  ctx.restore();
}

const isMaskReveal = (s: Stroke) => s.shape?.maskReveal === true;

function groupsOf(content: BoardContent, options: RenderSelectionOptions): Group[] {
  if (options.layers) return groupContentByLayer(content, options.layers);
  return [
    {
      opacity: options.opacity ?? 1,
      content: { ...content, docRefs: content.docRefs ?? [] },
    },
  ];
}

async function preparePictures(
  groups: readonly Group[],
  colours: CardColours,
  options: RenderSelectionOptions,
): Promise<Pictures> {
  const pictures: Pictures = {
    images: new Map(),
    notes: new Map(),
    covers: new Map(),
    frames: new Map(),
  };
  const withPicture = groups.flatMap((g) => [...g.content.images, ...g.content.clips]);
  await eachLimited(withPicture, async (item) => {
    const img = item.imageDataUrl ? await decodeImage(item.imageDataUrl) : null;
    if (img) pictures.images.set(item, img);
  });
  const notes = groups
    .flatMap((g) => g.content.notes)
    .filter((n) => !n.collapsed && n.width >= 2 && n.height >= 33);
  await eachLimited(notes, async (note) => {
    pictures.notes.set(
      note,
      await renderNoteImage(note, note.width, note.height - NOTE_BODY_TOP, colours.text),
    );
  });
  const cards = groups.flatMap((g) => g.content.docRefs);
  await eachLimited(cards, async (card) => {
    const url = options.docRefCover?.(card.docId);
    const img = url ? await decodeImage(url) : null;
    if (img) pictures.covers.set(card, img);
  });
  const frames = groups.flatMap((g) => g.content.pageFrames);
  await eachLimited(frames, async (frame) => {
    const url = options.pageFramePreview?.(frame);
    const img = url ? await decodeImage(url) : null;
    if (img) pictures.frames.set(frame, img);
  });
  return pictures;
}

function collapsedAs32(content: BoardContent): BoardContent {
  return {
    ...content,
    notes: content.notes.map((n) => (n.collapsed ? { ...n, height: COLLAPSED_NOTE_HEIGHT } : n)),
  };
}

/** A PNG picture of the content. */
export async function renderSelectionImage(
  content: BoardContent,
  options: RenderSelectionOptions = {},
): Promise<Blob> {
  return dataUrlToBlob(await renderSelectionDataUrl(content, options));
}

/** The same picture as a PNG data URL. */
export async function renderSelectionDataUrl(
  content: BoardContent,
  options: RenderSelectionOptions = {},
): Promise<string> {
  const groups = groupsOf(content, options);
  const shown: BoardContent = options.layers
    ? {
        strokes: groups.flatMap((g) => g.content.strokes),
        notes: groups.flatMap((g) => g.content.notes),
        images: groups.flatMap((g) => g.content.images),
        clips: groups.flatMap((g) => g.content.clips),
        pageFrames: groups.flatMap((g) => g.content.pageFrames),
        docRefs: groups.flatMap((g) => g.content.docRefs),
      }
    : content;
  const box = options.bounds ?? contentBounds(collapsedAs32(shown));
  if (!box) throw new Error(NOTHING_SELECTED);
  const padding = Math.max(0, options.padding ?? 6);
  const requested = options.scale ?? 2;
  const W = Math.max(1, box.maxX - box.minX + 2 * padding);
  const H = Math.max(1, box.maxY - box.minY + 2 * padding);
  const size = selectionImageSize(W, H, requested);
  if (options.strictSize && size.scale < requested) throw new Error(TOO_LARGE);
  const s = size.scale;
  const dark = options.darkPaper ?? (options.paper ? isDarkPaper(options.paper) : false);
  const colours = dark ? DARK_CARD : LIGHT_CARD;
  const pictures = await preparePictures(groups, colours, options);

  const canvas = makeCanvas(size.width, size.height);
  try {
    const ctx = canvas.getContext("2d") as Ctx2D | null;
    if (!ctx) throw new Error(CANNOT_RENDER);
    const ox = padding - box.minX;
    const oy = padding - box.minY;
    if (options.includePaperBackground ?? options.paper !== undefined) {
      if (options.paper) {
        paintPaperPattern(ctx, options.paper, { x: ox * s, y: oy * s, zoom: s }, 1);
      } else {
        ctx.fillStyle = dark ? DARK_FILL : LIGHT_FILL;
        ctx.fillRect(0, 0, size.width, size.height);
      }
    }
    ctx.setTransform(s, 0, 0, s, ox * s, oy * s);
    // Without a preview provider, a page the PDF view keeps painted is drawn from its canvas.
    const framePicture = (frame: PageFrame) =>
      options.pageFramePreview
        ? pictures.frames.get(frame)
        : pageCanvasLookup(frame.docId, frame.page);
    paintGroups(ctx, groups, pictures, framePicture, colours, dark, options.drawStroke);
    return await encodePng(canvas);
  } finally {
    release(canvas);
  }
}

function paintGroups(
  ctx: Ctx2D,
  groups: readonly Group[],
  pictures: Pictures,
  framePicture: (frame: PageFrame) => CanvasImageSource | undefined,
  colours: CardColours,
  dark: boolean,
  drawStroke: StrokePainter | undefined,
): void {
  const paint: StrokePainter =
    drawStroke ?? ((c, stroke, d, opacity) => paintStroke(c, stroke, d, true, undefined, opacity));
  const frames = groups
    .flatMap((g, index) => g.content.pageFrames.map((frame) => ({ frame, index, g })))
    .sort((a, b) => a.frame.z - b.frame.z || a.index - b.index);
  for (const { frame, g } of frames) {
    ctx.globalAlpha = g.opacity;
    paintPageFrame(ctx, frame, framePicture(frame));
  }
  for (const g of groups) {
    ctx.globalAlpha = g.opacity;
    for (const image of g.content.images)
      paintPicture(ctx, image, pictures.images.get(image), colours, false);
    for (const clip of g.content.clips)
      paintPicture(ctx, clip, pictures.images.get(clip), colours, true);
    for (const card of g.content.docRefs)
      paintDocRef(ctx, card, pictures.covers.get(card), colours);
    ctx.globalAlpha = 1;
    for (const stroke of g.content.strokes)
      if (!isMaskReveal(stroke)) paint(ctx, stroke, dark, g.opacity);
    ctx.globalAlpha = g.opacity;
    for (const note of g.content.notes) paintNote(ctx, note, pictures.notes.get(note), colours);
  }
  ctx.globalAlpha = 1;
  for (const g of groups) {
    for (const stroke of g.content.strokes)
      if (isMaskReveal(stroke)) paint(ctx, stroke, dark, g.opacity);
  }
}

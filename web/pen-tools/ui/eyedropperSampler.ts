// Samples what the screen shows under a point: the background under it, then
// every canvas and image of the workspace that covers the square, each drawn
// from its own source rectangle only (a board holds many tile canvases) with
// its effective opacity, blend mode, clipping and object-fit box.
import { parseCssRgb, rgbToHex } from "../model/color";

const PEN_UI = "[data-vel-pen-ui], [data-vel-eyedropper]";
const WORKSPACE = ".vel-workspace";
const BACKGROUND_ALPHA = 0.5;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const intersect = (a: Box, b: Box): Box => ({
  left: Math.max(a.left, b.left),
  top: Math.max(a.top, b.top),
  right: Math.min(a.right, b.right),
  bottom: Math.min(a.bottom, b.bottom),
});
const empty = (b: Box) => b.right <= b.left || b.bottom <= b.top;

let probe: CanvasRenderingContext2D | null | undefined;

/**
 * A computed colour as RGBA 0..255. Computed styles of color-mix() or
 * oklch() are not rgb() text, so those are painted and read back.
 */
export function resolveCssColor(value: string): [number, number, number, number] | null {
  const direct = parseCssRgb(value);
  if (direct) return [direct.r, direct.g, direct.b, Math.round(direct.a * 255)];
  if (!value || value === "transparent" || value === "none") return null;
  if (probe === undefined) {
    const c = document.createElement("canvas");
    c.width = 1;
    c.height = 1;
    probe = c.getContext("2d", { willReadFrequently: true });
  }
  if (!probe) return null;
  probe.clearRect(0, 0, 1, 1);
  probe.fillStyle = "#00000000";
  probe.fillStyle = value;
  probe.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
  return a! > 0 ? [r!, g!, b!, a!] : null;
}

function backgroundAt(x: number, y: number, doc: Document): string {
  for (const el of doc.elementsFromPoint(x, y)) {
    if (el.closest(PEN_UI)) continue;
    const rgba = resolveCssColor(getComputedStyle(el).backgroundColor);
    if (rgba && rgba[3] >= BACKGROUND_ALPHA * 255) return `rgb(${rgba[0]}, ${rgba[1]}, ${rgba[2]})`;
  }
  const workspace = doc.querySelector(WORKSPACE);
  const own = workspace && resolveCssColor(getComputedStyle(workspace).backgroundColor);
  if (own) return `rgb(${own[0]}, ${own[1]}, ${own[2]})`;
  const token = getComputedStyle(doc.documentElement).getPropertyValue("--vel-canvas").trim();
  return token || "#FFFFFF";
}

/** Effective opacity up to the workspace, or 0 when hidden on the way. */
function visibleOpacity(el: Element, stop: Element | null): number {
  let opacity = 1;
  for (let node: Element | null = el; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.display === "none") return 0;
    if (node === el && style.visibility === "hidden") return 0;
    opacity *= Number.parseFloat(style.opacity || "1");
    if (node === stop) break;
  }
  return opacity;
}

/** The part of the element's box its clipping ancestors leave visible. */
function visibleBox(el: Element, box: Box): Box {
  let out = box;
  for (let node = el.parentElement; node && out && !empty(out); node = node.parentElement) {
    const style = getComputedStyle(node);
    if (/(hidden|scroll|auto|clip)/.test(`${style.overflowX} ${style.overflowY}`)) {
      const r = node.getBoundingClientRect();
      out = intersect(out, { left: r.left, top: r.top, right: r.right, bottom: r.bottom });
    }
  }
  return out;
}

interface Source {
  readonly el: CanvasImageSource;
  readonly width: number;
  readonly height: number;
  /** Where the whole source is drawn on screen. */
  readonly content: Box;
}

function sourceOf(el: HTMLCanvasElement | HTMLImageElement): Source | null {
  const width = el instanceof HTMLImageElement ? el.naturalWidth : el.width;
  const height = el instanceof HTMLImageElement ? el.naturalHeight : el.height;
  if (el instanceof HTMLImageElement && !el.complete) return null;
  if (!width || !height) return null;
  const r = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  const padX = Number.parseFloat(style.paddingLeft) + Number.parseFloat(style.borderLeftWidth);
  const padY = Number.parseFloat(style.paddingTop) + Number.parseFloat(style.borderTopWidth);
  const padR = Number.parseFloat(style.paddingRight) + Number.parseFloat(style.borderRightWidth);
  const padB = Number.parseFloat(style.paddingBottom) + Number.parseFloat(style.borderBottomWidth);
  let content: Box = {
    left: r.left + padX,
    top: r.top + padY,
    right: r.right - padR,
    bottom: r.bottom - padB,
  };
  const fit = style.objectFit;
  if (fit === "contain" || fit === "cover") {
    const boxW = content.right - content.left;
    const boxH = content.bottom - content.top;
    const scale =
      fit === "contain"
        ? Math.min(boxW / width, boxH / height)
        : Math.max(boxW / width, boxH / height);
    const w = width * scale;
    const h = height * scale;
    // object-position defaults to the centre; other positions are read as their percentages.
    const [px, py] = style.objectPosition
      .split(" ")
      .map((v) => (v.endsWith("%") ? Number.parseFloat(v) / 100 : 0.5));
    const left = content.left + (boxW - w) * (px ?? 0.5);
    const top = content.top + (boxH - h) * (py ?? 0.5);
    // A cover image overflows its box; the element's own box clips it below.
    content = { left, top, right: left + w, bottom: top + h };
  }
  return { el, width, height, content };
}

const BLENDS: Readonly<Record<string, GlobalCompositeOperation>> = {
  multiply: "multiply",
  screen: "screen",
};

/**
 * The pixels of the a × a square centred on (x, y), or null outside the
 * window. The sample canvas is a × a at one pixel per CSS pixel.
 */
export function sampleSquare(
  x: number,
  y: number,
  side: number,
  doc: Document = document,
): ImageData | null {
  const win = doc.defaultView ?? window;
  if (x < 0 || y < 0 || x >= win.innerWidth || y >= win.innerHeight) return null;
  const half = Math.floor(side / 2);
  const square: Box = {
    left: Math.floor(x) - half,
    top: Math.floor(y) - half,
    right: 0,
    bottom: 0,
  };
  square.right = square.left + side;
  square.bottom = square.top + side;

  const canvas = doc.createElement("canvas");
  canvas.width = side;
  canvas.height = side;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) return null;
  ctx.imageSmoothingEnabled = false;
  ctx.fillStyle = backgroundAt(x, y, doc);
  ctx.fillRect(0, 0, side, side);

  const freshScratch = () => {
    const c = doc.createElement("canvas");
    c.width = side;
    c.height = side;
    return c;
  };
  let scratch = freshScratch();
  const workspace = doc.querySelector(WORKSPACE);
  const scope = workspace ?? doc.body;
  for (const el of scope.querySelectorAll<HTMLCanvasElement | HTMLImageElement>("canvas, img")) {
    if (el.closest(PEN_UI)) continue;
    const source = sourceOf(el);
    if (!source) continue;
    const shown = intersect(visibleBox(el, source.content), square);
    const r = el.getBoundingClientRect();
    const clipped = intersect(shown, {
      left: r.left,
      top: r.top,
      right: r.right,
      bottom: r.bottom,
    });
    if (empty(clipped)) continue;
    const opacity = visibleOpacity(el, workspace);
    if (opacity <= 0) continue;
    const { content } = source;
    const sx = source.width / (content.right - content.left);
    const sy = source.height / (content.bottom - content.top);
    const sctx = scratch.getContext("2d", { willReadFrequently: true })!;
    sctx.clearRect(0, 0, side, side);
    sctx.imageSmoothingEnabled = false;
    sctx.drawImage(
      source.el,
      (clipped.left - content.left) * sx,
      (clipped.top - content.top) * sy,
      (clipped.right - clipped.left) * sx,
      (clipped.bottom - clipped.top) * sy,
      clipped.left - square.left,
      clipped.top - square.top,
      clipped.right - clipped.left,
      clipped.bottom - clipped.top,
    );
    try {
      // A source that cannot be read back (a cross-origin image) is left out.
      sctx.getImageData(0, 0, 1, 1);
    } catch {
      // A read-back failure taints the scratch for good: the next source gets a new one.
      scratch = freshScratch();
      continue;
    }
    ctx.save();
    ctx.globalAlpha = opacity;
    ctx.globalCompositeOperation = BLENDS[getComputedStyle(el).mixBlendMode] ?? "source-over";
    ctx.drawImage(scratch, 0, 0);
    ctx.restore();
  }
  return ctx.getImageData(0, 0, side, side);
}

/** The colour of the pixel under a point, or null. */
export function sampleColor(x: number, y: number, doc: Document = document): string | null {
  const data = sampleSquare(x, y, 1, doc);
  if (!data) return null;
  return rgbToHex(data.data[0]!, data.data[1]!, data.data[2]!);
}

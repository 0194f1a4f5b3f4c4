// A canvas area as SVG markup: paper, then each visible layer's page frames,
// strokes, pictures, document cards and notes, every text and attribute escaped.
import type {
  BBox,
  BoardContent,
  CanvasImage,
  ClipCard,
  DocRefCard,
  Note,
  PageFrame,
} from "../../core/boardContent";
import { groupContentByLayer, type Layer } from "../../core/layers";
import { isDarkPaper, paperBackground, paperLineColor, type Paper } from "../../core/paper";
import type { Stroke } from "../../core/stroke";
import { parseHex } from "../../render/paintStroke";
import { strokeVectorGeometry, svgPathData } from "../../render/strokeVector";

const SVG_NS = "http://www.w3.org/2000/svg";
const FALLBACK_INK = "#202124";
const NOTE_COLLAPSED = 32;
const NOTE_HEADER = 31;
const NOTE_LINE = 17;
const NOTE_TEXT_TOP = 52;
const NOTE_RESERVED = 36;
const CARD_HEADER = 28;
const GRAIN_SHARE = 0.28;
const PAGE_LABEL = "#4b5563";

const PICTURE_TYPES = new Set([
  "png",
  "jpeg",
  "jpg",
  "webp",
  "gif",
  "svg+xml",
  "bmp",
  "avif",
  "x-icon",
  "vnd.microsoft.icon",
]);
const COVER_TYPES = new Set(["png", "jpeg", "webp", "gif", "bmp", "avif"]);

export function xmlEscape(text: string): string {
  return text.replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" })[c]!,
  );
}

const attr = (name: string, value: string | number) => ` ${name}="${xmlEscape(String(value))}"`;
const n = (v: number) => (Math.abs(v) < 1e-9 ? "0" : String(Math.round(v * 100000) / 100000));

/** An image data URL of one of `types`, else nothing (web addresses are left out). */
export function pictureDataUrl(url: string | undefined, types: ReadonlySet<string>) {
  const m = url ? /^data:image\/([a-z0-9.+-]+)[;,]/i.exec(url) : null;
  return m && types.has(m[1]!.toLowerCase()) ? url : undefined;
}

/** "#rrggbb" and the alpha it carried; invalid colours draw as the fallback ink. */
export function svgColor(value: string): { color: string; alpha: number } {
  const parsed = parseHex(value, true) ?? parseHex(FALLBACK_INK, false)!;
  const hex = parsed.rgb.map((c) => c.toString(16).padStart(2, "0")).join("");
  return { color: `#${hex}`, alpha: parsed.alpha ? parseInt(parsed.alpha, 16) / 255 : 1 };
}

function itemTransform(x: number, y: number, rotation = 0, skew = 0): string {
  let t = `translate(${n(x)} ${n(y)})`;
  if (rotation) t += ` rotate(${n((rotation * 180) / Math.PI)})`;
  if (skew) t += ` skewX(${n((skew * 180) / Math.PI)})`;
  return t;
}

export interface SvgWriterOptions {
  readonly paper?: Paper;
  readonly scale?: number;
  readonly layers?: readonly Layer[];
  readonly docRefCover?: (docId: string) => string | undefined;
  readonly pageFramePreview?: (frame: PageFrame) => string | undefined;
}

function paperMarkup(paper: Paper, b: BBox, defs: string[]): string {
  const w = b.maxX - b.minX;
  const h = b.maxY - b.minY;
  const rect = (fill: string) =>
    `<rect${attr("x", n(b.minX))}${attr("y", n(b.minY))}${attr("width", n(w))}${attr("height", n(h))}${attr("fill", fill)}/>`;
  let out = rect(paperBackground(paper));
  if (paper.pattern === "blank") return out;
  const s = Math.max(4, paper.spacing);
  const tileH = paper.pattern === "isometric" ? s * Math.sqrt(3) : s;
  const op = Math.min(1, Math.max(0.08, paper.opacity));
  const line = (x1: number, y1: number, x2: number, y2: number, extra = "") =>
    `<line${attr("x1", n(x1))}${attr("y1", n(y1))}${attr("x2", n(x2))}${attr("y2", n(y2))}${extra}/>`;
  let tile: string;
  switch (paper.pattern) {
    case "dot":
      tile = `<rect width="1.45" height="1.45" fill="currentColor"/>`;
      break;
    case "grid":
      tile = line(0, 0, s, 0) + line(0, 0, 0, s);
      break;
    case "dot-ruled":
      tile =
        line(0, s, s, s) +
        `<rect width="1.15" height="1.15" fill="currentColor"${attr("opacity", n(Math.min(1, 1.25 * op) / op))}/>`;
      break;
    case "engineering":
      tile =
        line(0, 0, 5 * s, 0, attr("stroke-width", 1.15)) +
        line(0, 0, 0, 5 * s, attr("stroke-width", 1.15));
      break;
    case "isometric":
      tile = line(0, 0, 0, tileH) + line(0, 0, s, tileH) + line(s, 0, 0, tileH);
      break;
    case "cornell":
      tile =
        line(0, s, s, s) +
        line(140, 0, 140, s, attr("stroke", `rgba(196,108,112,${n(0.72 * op)})`));
      break;
    default:
      tile = line(0, s, s, s);
  }
  const tileW = paper.pattern === "engineering" ? 5 * s : s;
  const tileHeight = paper.pattern === "engineering" ? 5 * s : tileH;
  const width = paper.pattern === "dot" ? 0 : 1;
  // Engineering repeats its major lines every five cells; the minor grid is drawn inside.
  const minor =
    paper.pattern === "engineering"
      ? Array.from(
          { length: 4 },
          (_, i) =>
            line(0, (i + 1) * s, 5 * s, (i + 1) * s) + line((i + 1) * s, 0, (i + 1) * s, 5 * s),
        ).join("")
      : "";
  defs.push(
    `<pattern id="vel-paper" patternUnits="userSpaceOnUse"${attr("x", n(b.minX))}${attr("y", n(b.minY))}${attr("width", n(tileW))}${attr("height", n(tileHeight))}>` +
      `<g${attr("stroke", paperLineColor(paper))}${attr("color", paperLineColor(paper))}${attr("stroke-width", width)}${attr("opacity", n(op))}>` +
      (minor ? `<g opacity="0.65">${minor}</g>` : "") +
      tile +
      `</g></pattern>`,
  );
  out += rect("url(#vel-paper)");
  return out;
}

function strokeMarkup(
  stroke: Stroke,
  index: number,
  layerOpacity: number,
  dark: boolean,
  defs: string[],
): string {
  const g = strokeVectorGeometry(stroke, dark);
  const parts: string[] = [];
  g.paths.forEach((path, layerIndex) => {
    const d = svgPathData(path.commands);
    if (!d) return;
    const { color, alpha } = svgColor(path.color);
    const opacity = Math.min(1, Math.max(0, path.opacity * alpha * layerOpacity));
    let a = attr("d", d) + attr("opacity", n(opacity));
    if (path.width === undefined) a += attr("fill", color);
    else {
      a +=
        attr("fill", "none") +
        attr("stroke", color) +
        attr("stroke-width", n(path.width)) +
        ` stroke-linecap="round" stroke-linejoin="round"`;
      if (path.dash) a += attr("stroke-dasharray", path.dash.map(n).join(" "));
    }
    let style = "";
    if (path.blend === "multiply") style = "mix-blend-mode:multiply";
    if (path.blend === "screen")
      style = path.blur ? "mix-blend-mode:plus-lighter" : "mix-blend-mode:screen";
    if (path.blur) {
      const id = `vel-neon-${index}-${layerIndex}`;
      const b = stroke.bbox;
      const grow = path.blur * 3 + (path.width ?? 0);
      defs.push(
        `<filter${attr("id", id)} filterUnits="userSpaceOnUse"${attr("x", n(b.minX - grow))}${attr("y", n(b.minY - grow))}${attr("width", n(b.maxX - b.minX + 2 * grow))}${attr("height", n(b.maxY - b.minY + 2 * grow))}>` +
          `<feGaussianBlur${attr("stdDeviation", n(path.blur / 2))}/></filter>`,
      );
      a += attr("filter", `url(#${id})`);
    }
    if (style) a += attr("style", style);
    parts.push(`<path${a}/>`);
  });
  if (g.grain.length > 0) {
    const { color, alpha } = svgColor(g.grainColor);
    const d = g.grain.map(([x, y, s]) => `M${n(x)} ${n(y)}h${n(s)}v${n(s)}h${n(-s)}Z`).join("");
    parts.push(
      `<path${attr("d", d)}${attr("fill", color)}${attr("opacity", n(GRAIN_SHARE * g.grainOpacity * alpha * layerOpacity))}/>`,
    );
  }
  return parts.join("");
}

function pictureMarkup(item: CanvasImage | ClipCard, clip: boolean): string {
  const url = pictureDataUrl(item.imageDataUrl, PICTURE_TYPES);
  let body = "";
  if (url) {
    const c = item.crop;
    body = c
      ? `<svg${attr("width", n(item.width))}${attr("height", n(item.height))}${attr("viewBox", `${n(c.x)} ${n(c.y)} ${n(c.width)} ${n(c.height)}`)} preserveAspectRatio="none"><image width="1" height="1" preserveAspectRatio="none"${attr("href", url)}/></svg>`
      : `<image${attr("width", n(item.width))}${attr("height", n(item.height))} preserveAspectRatio="none"${attr("href", url)}/>`;
  }
  if (clip) {
    const label = `P.${(item as ClipCard).sourcePage}`;
    const w = Math.max(5, label.length) * 7 + 16;
    body +=
      `<rect x="5" y="5"${attr("width", w)} height="21" rx="4" fill="#ffffff"/>` +
      `<text x="13" y="20" font-family="monospace" font-size="11" style="font-variant-numeric:tabular-nums" fill="#16171a">${xmlEscape(label)}</text>`;
  }
  return `<g${attr("transform", itemTransform(item.x, item.y, item.rotation, item.skew))}>${body}</g>`;
}

function docRefMarkup(
  card: DocRefCard,
  index: number,
  dark: boolean,
  cover: string | undefined,
  defs: string[],
): string {
  const clipId = `vel-card-${index}`;
  defs.push(
    `<clipPath${attr("id", clipId)}><rect${attr("width", n(card.width))}${attr("height", CARD_HEADER)}/></clipPath>`,
  );
  const url = pictureDataUrl(cover, COVER_TYPES);
  const areaH = Math.max(0, card.height - CARD_HEADER);
  const fit = card.previewMode === "fit" ? "xMidYMid meet" : "xMidYMid slice";
  return (
    `<g${attr("transform", itemTransform(card.x, card.y, card.rotation, card.skew))}>` +
    `<title>${xmlEscape(card.titleSnapshot)}</title>` +
    `<rect${attr("width", n(card.width))}${attr("height", n(card.height))} rx="6"${attr("fill", dark ? "#24262d" : "#f0f1f5")}${attr("stroke", dark ? "#484b55" : "#ccd0d8")}/>` +
    `<text x="9" y="18" font-family="sans-serif" font-size="12"${attr("fill", dark ? "#ecedef" : "#16171a")}${attr("clip-path", `url(#${clipId})`)}>${xmlEscape(card.titleSnapshot)}</text>` +
    (url
      ? `<image${attr("y", CARD_HEADER)}${attr("width", n(card.width))}${attr("height", n(areaH))}${attr("preserveAspectRatio", fit)}${attr("href", url)}/>`
      : "") +
    `</g>`
  );
}

function pageFrameMarkup(frame: PageFrame, preview: string | undefined): string {
  const url = pictureDataUrl(preview, PICTURE_TYPES);
  const body = url
    ? `<image${attr("width", n(frame.w))}${attr("height", n(frame.h))} preserveAspectRatio="xMidYMid meet"${attr("href", url)}/>`
    : `<text x="8" y="18" font-family="monospace" font-size="11"${attr("fill", PAGE_LABEL)}>${xmlEscape(`PDF · P.${frame.page}`)}</text>`;
  return (
    `<g${attr("transform", itemTransform(frame.x, frame.y, frame.rotation))}>` +
    `<rect${attr("width", n(frame.w))}${attr("height", n(frame.h))} fill="#ffffff"/>${body}</g>`
  );
}

/** How many of a note's lines fit its height. */
export function noteLinesShown(note: Pick<Note, "height" | "collapsed">): number {
  if (note.collapsed) return 0;
  return Math.max(0, Math.floor((note.height - NOTE_RESERVED) / NOTE_LINE));
}

function noteMarkup(note: Note, index: number, dark: boolean, defs: string[]): string {
  const h = note.collapsed ? NOTE_COLLAPSED : note.height;
  const id = `vel-note-${index}`;
  defs.push(
    `<clipPath${attr("id", id)}><rect${attr("width", n(note.width))}${attr("height", n(h))} rx="8"/></clipPath>`,
  );
  const text = dark ? "#ecedef" : "#16171a";
  const lines = note.content
    .split("\n")
    .slice(0, noteLinesShown(note))
    .map(
      (line, i) =>
        `<text x="11"${attr("y", NOTE_TEXT_TOP + NOTE_LINE * i)} font-family="sans-serif" font-size="13" xml:space="preserve"${attr("fill", text)}>${xmlEscape(line)}</text>`,
    )
    .join("");
  return (
    `<g${attr("transform", itemTransform(note.x, note.y, note.rotation, note.skew))}>` +
    `<g${attr("clip-path", `url(#${id})`)}>` +
    `<rect${attr("width", n(note.width))}${attr("height", n(h))}${attr("fill", dark ? "#17181b" : "#fff")}/>` +
    `<rect${attr("width", n(note.width))}${attr("height", NOTE_HEADER)}${attr("fill", dark ? "#1d1e22" : "#f6f6f8")}/>` +
    `<text x="11" y="20" font-family="sans-serif" font-size="11"${attr("fill", text)}>Markdown</text>` +
    lines +
    `</g><rect${attr("width", n(note.width))}${attr("height", n(h))} rx="8" fill="none"${attr("stroke", dark ? "#34363d" : "#d5d7de")}/></g>`
  );
}

/** SVG text of the content inside `bounds`. */
export function writeCanvasSvg(
  content: BoardContent,
  bounds: BBox,
  options: SvgWriterOptions = {},
): string {
  const scale = options.scale ?? 1;
  const w = bounds.maxX - bounds.minX;
  const h = bounds.maxY - bounds.minY;
  const dark = options.paper ? isDarkPaper(options.paper) : false;
  const defs: string[] = [];
  const body: string[] = [];
  if (options.paper) body.push(paperMarkup(options.paper, bounds, defs));
  const groups = options.layers
    ? groupContentByLayer(content, options.layers)
    : [{ opacity: 1, content: { ...content, docRefs: content.docRefs ?? [] } }];
  let strokeIndex = 0;
  let noteIndex = 0;
  let cardIndex = 0;
  for (const group of groups) {
    const c = group.content;
    const items: string[] = [];
    for (const frame of [...c.pageFrames].sort((a, b) => a.z - b.z))
      items.push(pageFrameMarkup(frame, options.pageFramePreview?.(frame)));
    const wrap = () => {
      if (items.length === 0) return;
      body.push(
        group.opacity < 1
          ? `<g${attr("opacity", n(group.opacity))}>${items.join("")}</g>`
          : items.join(""),
      );
      items.length = 0;
    };
    wrap();
    for (const stroke of c.strokes)
      body.push(strokeMarkup(stroke, strokeIndex++, group.opacity, dark, defs));
    for (const image of c.images) items.push(pictureMarkup(image, false));
    for (const clip of c.clips) items.push(pictureMarkup(clip, true));
    for (const card of c.docRefs)
      items.push(docRefMarkup(card, cardIndex++, dark, options.docRefCover?.(card.docId), defs));
    for (const note of c.notes) items.push(noteMarkup(note, noteIndex++, dark, defs));
    wrap();
  }
  return (
    `<?xml version="1.0" encoding="UTF-8"?>\n` +
    `<svg xmlns="${SVG_NS}"${attr("width", n(w * scale))}${attr("height", n(h * scale))}${attr("viewBox", `${n(bounds.minX)} ${n(bounds.minY)} ${n(w)} ${n(h)}`)}>` +
    (defs.length ? `<defs>${defs.join("")}</defs>` : "") +
    body.join("") +
    `</svg>\n`
  );
}

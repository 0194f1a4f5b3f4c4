// A note's Markdown as a picture: its HTML in an SVG foreign object with the
// notes' stylesheet (and the maths fonts inlined), decoded as an image.
import type { Note } from "../core/boardContent";
import type { Ctx2D } from "./paintStroke";
import { decodeImage, makeCanvas, release, type AnyCanvas } from "./pictureCanvas";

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

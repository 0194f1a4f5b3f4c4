// The last gate before a note's HTML reaches a document: notes come from other
// users and from pastes, so whatever the Markdown renderer lets through is
// cut down to the elements and attributes it is meant to emit.
import DOMPurify, { type Config, type DOMPurify as Purifier } from "dompurify";

const HTML_TAGS = [
  "p",
  "br",
  "strong",
  "em",
  "del",
  "s",
  "code",
  "pre",
  "blockquote",
  "hr",
  "ul",
  "ol",
  "li",
  "input",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "table",
  "thead",
  "tbody",
  "tr",
  "th",
  "td",
  "a",
  "img",
  "span",
  "div",
];
const SVG_TAGS = ["svg", "path", "line", "g"];
const MATHML_TAGS = [
  "math",
  "semantics",
  "annotation",
  "mrow",
  "mi",
  "mo",
  "mn",
  "ms",
  "mtext",
  "mspace",
  "msup",
  "msub",
  "msubsup",
  "mfrac",
  "msqrt",
  "mroot",
  "mover",
  "munder",
  "munderover",
  "mtable",
  "mtr",
  "mtd",
  "mstyle",
  "mpadded",
  "mphantom",
  "menclose",
  "mglyph",
  "mlabeledtr",
];
const ATTRIBUTES = [
  "class",
  "style",
  "href",
  "title",
  "target",
  "rel",
  "src",
  "alt",
  "loading",
  "referrerpolicy",
  "aria-hidden",
  "aria-label",
  "role",
  "type",
  "checked",
  "disabled",
  "align",
  "start",
  "viewBox",
  "d",
  "width",
  "height",
  "preserveAspectRatio",
  "x1",
  "x2",
  "y1",
  "y2",
  "stroke-width",
  "xmlns",
  "encoding",
  "mathvariant",
  "stretchy",
  "fence",
  "separator",
  "lspace",
  "rspace",
  "minsize",
  "maxsize",
  "movablelimits",
  "accent",
  "accentunder",
  "displaystyle",
  "scriptlevel",
  "columnalign",
  "columnspacing",
  "rowspacing",
  "columnlines",
  "rowlines",
  "frame",
  "framespacing",
  "notation",
  "depth",
  "voffset",
  "linethickness",
  "symmetric",
  "largeop",
  "display",
  "mathcolor",
  "mathbackground",
  "equalrows",
  "equalcolumns",
];

const CONFIG: Config = {
  ALLOWED_TAGS: [...HTML_TAGS, ...SVG_TAGS, ...MATHML_TAGS],
  // DOMPurify compares attribute names in lower case (SVG's viewBox too).
  ALLOWED_ATTR: ATTRIBUTES.map((a) => a.toLowerCase()),
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

const SAFE_HREF = /^(?:https?:\/\/|mailto:|#)/i;
const SAFE_SRC = /^(?:https?:\/\/|data:image\/(?:png|jpeg|gif|webp);base64,[a-z0-9+/=\s]*$)/i;
const UNSAFE_STYLE = /url\s*\(|expression\s*\(|@import|\\/i;

// Its own instance, configured once: passing the configuration on every call
// has DOMPurify rebuild its tag and attribute sets per note.
let purifier: Purifier | undefined;

function notePurifier(): Purifier {
  if (purifier) return purifier;
  const own = DOMPurify(window);
  own.setConfig(CONFIG);
  own.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName;
    const value = data.attrValue.trim();
    if (name === "href" && !SAFE_HREF.test(value)) data.keepAttr = false;
    else if (name === "src" && (node.nodeName.toLowerCase() !== "img" || !SAFE_SRC.test(value)))
      data.keepAttr = false;
    else if (name === "style" && UNSAFE_STYLE.test(value)) data.keepAttr = false;
    else if (name === "type" && value.toLowerCase() !== "checkbox") data.keepAttr = false;
    else if (name === "target" && value !== "_blank") data.keepAttr = false;
  });
  own.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (el.nodeName.toLowerCase() === "a" && el.hasAttribute("target"))
      el.setAttribute("rel", "noopener noreferrer");
    if (el.nodeName.toLowerCase() === "input" && el.getAttribute("type") !== "checkbox")
      el.remove();
  });
  purifier = own;
  return own;
}

/** Whether this page can sanitise (a document is needed). */
export function canSanitize(): boolean {
  return DOMPurify.isSupported;
}

/** The HTML with only what a rendered note may hold; empty where no document exists. */
export function sanitizeNoteHtml(html: string): string {
  if (!DOMPurify.isSupported) return "";
  return notePurifier().sanitize(html) as unknown as string;
}

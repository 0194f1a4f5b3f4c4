// The gate between a converted DOCX and the page: a DOCX is a file from
// outside, so mammoth's HTML is cut down to a small set of tags and
// attributes, each attribute with its own value rule, before any of it is
// parsed into the live document. Its own DOMPurify instance keeps these rules
// apart from the notes' sanitiser.
import DOMPurify, { type Config, type DOMPurify as Purifier } from "dompurify";
import { DOCX_BREAK_CLASS } from "./docxPage";

const ALLOWED_TAGS = [
  "a",
  "b",
  "blockquote",
  "br",
  "caption",
  "code",
  "dd",
  "div",
  "dl",
  "dt",
  "em",
  "figcaption",
  "figure",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "hr",
  "i",
  "img",
  "li",
  "ol",
  "p",
  "pre",
  "s",
  "span",
  "strong",
  "sub",
  "sup",
  "table",
  "tbody",
  "td",
  "th",
  "thead",
  "tr",
  "u",
  "ul",
];
/** Removed together with everything inside them. */
const REMOVED_WITH_CONTENT = ["script", "style", "iframe", "object", "embed", "svg", "math"];

const ID = /^[A-Za-z0-9_-]+$/;
const HREF = /^(?:https?:\/\/|mailto:)|^#[A-Za-z0-9_-]*$/i;
const IMAGE_SRC = /^data:image\/(?:png|jpeg|jpg|gif|webp|bmp);base64,[A-Za-z0-9+/=]*$/i;
const SPAN = /^[1-9][0-9]{0,2}$/;
const START = /^-?[0-9]{1,8}$/;

/** Whether an attribute with this value may stay on this element (tag in upper case). */
export function docxAttributeAllowed(tag: string, name: string, value: string): boolean {
  switch (name) {
    case "id":
      return ID.test(value);
    case "href":
      return tag === "A" && HREF.test(value);
    case "src":
      return tag === "IMG" && IMAGE_SRC.test(value);
    case "alt":
      return tag === "IMG";
    case "colspan":
    case "rowspan":
      return (tag === "TD" || tag === "TH") && SPAN.test(value);
    case "start":
      return tag === "OL" && START.test(value);
    case "class":
      return tag === "BR" && value === DOCX_BREAK_CLASS;
    default:
      return false;
  }
}

const CONFIG: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR: ["id", "href", "src", "alt", "colspan", "rowspan", "start", "class"],
  FORBID_CONTENTS: REMOVED_WITH_CONTENT,
  KEEP_CONTENT: true,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  // The value rules below decide; ids are prefixed per document by the converter.
  ALLOW_UNKNOWN_PROTOCOLS: false,
  SANITIZE_DOM: false,
  WHOLE_DOCUMENT: false,
};

let purifier: Purifier | undefined;

function docxPurifier(): Purifier {
  if (purifier) return purifier;
  const own = DOMPurify(window);
  own.addHook("uponSanitizeAttribute", (node, data) => {
    if (
      !docxAttributeAllowed((node as Element).nodeName.toUpperCase(), data.attrName, data.attrValue)
    )
      data.keepAttr = false;
  });
  own.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (el.nodeName === "IMG" && !el.hasAttribute("src")) {
      el.remove();
      return;
    }
    if (el.nodeName === "A" && !(el.getAttribute("href") ?? "").startsWith("#")) {
      el.setAttribute("target", "_blank");
      el.setAttribute("rel", "noopener noreferrer");
    }
  });
  purifier = own;
  return own;
}

/** The HTML with only what a DOCX page may hold. Needs a document (throws without one). */
export function sanitizeDocxHtml(html: string): string {
  if (typeof window === "undefined") throw new Error("DOCX sanitising needs a document");
  const own = docxPurifier();
  if (!own.isSupported) throw new Error("DOCX sanitising is not supported here");
  return own.sanitize(html, CONFIG) as unknown as string;
}

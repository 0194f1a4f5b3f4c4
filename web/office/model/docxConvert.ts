// A DOCX file as fixed A4 pages: the archive is checked, mammoth converts it
// (no external files, no embedded style map, hard page breaks kept as marked
// breaks), the HTML is sanitised, images are sized to the page, and the
// result is split into pages. Loaded on demand with its converter.
import mammoth from "mammoth";
import { checkZipArchive } from "../../db/zipGuard";
import { newId } from "../../core/ids";
import {
  DOCX_BREAK_CLASS,
  DOCX_CONTENT_WIDTH,
  DOCX_IMAGE_MAX_HEIGHT,
  type DocxConversion,
} from "./docxPage";
import { paginateHtml } from "./docxPaginate";
import { sanitizeDocxHtml } from "./docxSanitize";
import { imageHeaderSize } from "./imageHeader";

export {
  DOCX_CONTENT_STYLES,
  DOCX_PAGE_HEIGHT,
  DOCX_PAGE_PADDING,
  DOCX_PAGE_WIDTH,
} from "./docxPage";
export type { DocxConversion } from "./docxPage";
export { paginateHtml } from "./docxPaginate";

/** Images whose header declares more pixels than this are dropped without decoding. */
export const DOCX_IMAGE_PIXEL_BUDGET = 40_000_000;

const IMAGE_TYPES = new Set([
  "image/png",
  "image/jpeg",
  "image/jpg",
  "image/gif",
  "image/webp",
  "image/bmp",
]);

const STYLE_MAP = [`br[type='page'] => br.${DOCX_BREAK_CLASS}:fresh`];

function base64ToBytes(base64: string, limit: number): Uint8Array {
  const binary = atob(base64.slice(0, limit));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The image's data URL, or an empty source (which the sanitiser drops) for other types and oversized ones. */
const convertImage = mammoth.images.imgElement(async (image) => {
  const type = image.contentType.toLowerCase();
  if (!IMAGE_TYPES.has(type)) return { src: "" };
  const data = await image.readAsBase64String();
  // 64 KiB of header is enough to reach a JPEG's frame marker past its metadata.
  const size = imageHeaderSize(base64ToBytes(data, 87_384));
  if (!size || size.width * size.height > DOCX_IMAGE_PIXEL_BUDGET) return { src: "" };
  return { src: `data:${type};base64,${data}` };
});

/** Page size of an image: at most the content width and the page image height. */
export function docxImageSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, DOCX_CONTENT_WIDTH / width, DOCX_IMAGE_MAX_HEIGHT / height);
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

/** Decodes every image of the HTML and writes its page size; one that does not decode is removed. */
async function sizeImages(html: string): Promise<string> {
  if (!html.includes("<img")) return html;
  const template = document.createElement("template");
  template.innerHTML = html;
  await Promise.all(
    Array.from(template.content.querySelectorAll("img"), async (img) => {
      const probe = new Image();
      probe.src = img.getAttribute("src") ?? "";
      try {
        await probe.decode();
        if (!probe.naturalWidth || !probe.naturalHeight) throw new Error("empty image");
        const size = docxImageSize(probe.naturalWidth, probe.naturalHeight);
        img.setAttribute("width", String(size.width));
        img.setAttribute("height", String(size.height));
      } catch {
        img.remove();
      }
    }),
  );
  return template.innerHTML;
}

/** Converts DOCX bytes to pages; rejects on a bad archive or a mammoth failure. */
export async function convertDocx(
  bytes: Uint8Array | ArrayBuffer,
  signal?: AbortSignal,
): Promise<DocxConversion> {
  const copy = new Uint8Array(bytes).slice();
  await checkZipArchive(copy);
  signal?.throwIfAborted();
  const result = await mammoth.convertToHtml(
    { arrayBuffer: copy.buffer },
    {
      styleMap: STYLE_MAP,
      includeEmbeddedStyleMap: false,
      externalFileAccess: false,
      // Bookmarks of the document never clash with ids of the app.
      idPrefix: `docx-${newId().slice(0, 8)}-`,
      convertImage,
    },
  );
  signal?.throwIfAborted();
  const html = await sizeImages(sanitizeDocxHtml(result.value));
  const pages = await paginateHtml(html, signal ? { signal } : {});
  return { pages, warnings: result.messages.map((m) => m.message) };
}

// In the page: one DOCX conversion the app's way (archive check, mammoth,
// sanitiser, image sizing, pagination), against mammoth's conversion of the
// same bytes plus one layout of its whole HTML in the same page box.
import mammoth from "mammoth";
import { convertDocx } from "../../../web/office/model/docxConvert";
import { DOCX_CONTENT_STYLES, DOCX_PAGE_CLASS } from "../../../web/office/model/docxPage";

const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

async function reference(bytes: Uint8Array): Promise<number> {
  const started = performance.now();
  const { value } = await mammoth.convertToHtml({ arrayBuffer: bytes.slice().buffer });
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;left:-10000px;top:0;visibility:hidden";
  const root = host.attachShadow({ mode: "open" });
  root.innerHTML = `<style>${DOCX_CONTENT_STYLES}</style><div class="${DOCX_PAGE_CLASS}">${value}</div>`;
  document.body.append(host);
  const height = (root.lastElementChild as HTMLElement).scrollHeight;
  host.remove();
  if (!height) throw new Error("nothing laid out");
  return performance.now() - started;
}

async function ours(bytes: Uint8Array): Promise<{ ms: number; pages: number }> {
  const started = performance.now();
  const { pages } = await convertDocx(bytes);
  return { ms: performance.now() - started, pages: pages.length };
}

Object.assign(window, {
  runOnce: async (base64: string, which: "ours" | "reference") => {
    const bytes = fromBase64(base64);
    return which === "ours" ? ours(bytes) : { ms: await reference(bytes), pages: 0 };
  },
});
document.title = "ready";

// The user's own handwriting font: a TTF kept whole in the key-value table,
// registered as one font face and named to the stylesheets through the root's
// `--vel-handwriting-font`.
import { currentDatabase } from "../../db/database";

export const HANDWRITING_FONT_KEY = "handwriting-font";
export const HANDWRITING_FAMILY = "Velto Handwriting";
export const HANDWRITING_FONT_PROPERTY = "--vel-handwriting-font";
export const FONT_REFUSED = "请选择不超过 32 MB 的 TTF 字体";
const MIN_BYTES = 12;
const MAX_BYTES = 32 * 1024 * 1024;

let face: FontFace | undefined;

function apply(next: FontFace): void {
  if (face) document.fonts.delete(face);
  document.fonts.add(next);
  face = next;
  const root = document.documentElement;
  root.style.setProperty(HANDWRITING_FONT_PROPERTY, `"${HANDWRITING_FAMILY}"`);
  // Stylesheets cannot ask whether a custom property is set; this attribute says so.
  root.dataset.handwritingFont = "";
}

async function loadFace(bytes: ArrayBuffer): Promise<FontFace> {
  const next = new FontFace(HANDWRITING_FAMILY, bytes);
  await next.load();
  return next;
}

/** Checks, loads, stores and applies the chosen font; resolves with its name. */
export async function setHandwritingFont(file: File): Promise<string> {
  if (!/\.ttf$/i.test(file.name) || file.size < MIN_BYTES || file.size > MAX_BYTES) {
    throw new Error(FONT_REFUSED);
  }
  const bytes = await file.arrayBuffer();
  const next = await loadFace(bytes);
  await currentDatabase().kv.put({ key: HANDWRITING_FONT_KEY, value: { name: file.name, bytes } });
  apply(next);
  return file.name;
}

/** Applies the stored font, if any; resolves with its name. */
export async function loadHandwritingFont(): Promise<string | undefined> {
  const row = await currentDatabase().kv.get(HANDWRITING_FONT_KEY);
  const value = row?.value as { name?: unknown; bytes?: unknown } | undefined;
  if (!value || typeof value.name !== "string" || !(value.bytes instanceof ArrayBuffer)) {
    return undefined;
  }
  if (!face) {
    const next = await loadFace(value.bytes);
    // A font chosen while this one loaded wins.
    if (!face) apply(next);
  }
  return value.name;
}

export async function clearHandwritingFont(): Promise<void> {
  await currentDatabase().kv.delete(HANDWRITING_FONT_KEY);
  if (face) document.fonts.delete(face);
  face = undefined;
  document.documentElement.style.removeProperty(HANDWRITING_FONT_PROPERTY);
  delete document.documentElement.dataset.handwritingFont;
}

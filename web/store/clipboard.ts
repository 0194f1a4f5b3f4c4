// The application's clipboard format: a copied selection travels as a JSON
// payload inside an HTML carrier, with its plain text and a PNG picture. The
// last copy is also kept here and in browser storage, and the picture's
// fingerprints let a paste recognise it when another program kept only that.
import type { BoardContent, DocRefCard, Note, PageFrame } from "../core/boardContent";
import { readBoardContent } from "../canvas/model/contentValidation";
import { renderSelectionImage, type RenderSelectionOptions } from "../render/selectionImage";
import { escapeHtml } from "../core/escapeHtml";

export const CLIPBOARD_STORAGE_KEY = "velto-clipboard-v1";
export const CARRIER_ATTRIBUTE = "data-velto-clipboard";
export const MAX_PAYLOAD_CHARS = 67_108_864;
export const MAX_CARRIER_CHARS = 3 * MAX_PAYLOAD_CHARS;
const FINGERPRINT_SIDE = 64;
const COPY_PADDING = 18;

export interface ClipboardPayload {
  readonly version: 1;
  readonly selection: BoardContent;
}

export type ClipboardRead =
  | { readonly kind: "velto"; readonly selection: BoardContent }
  | { readonly kind: "image"; readonly file: File }
  | { readonly kind: "text"; readonly text: string };

/** What a paste hands over: a paste event's DataTransfer, or the same read from the async clipboard. */
export interface ClipboardSource {
  readonly types: readonly string[];
  getData(type: string): string;
  readonly files?: ArrayLike<File>;
  readonly items?: ArrayLike<{ kind: string; type: string; getAsFile(): File | null }>;
}

export interface PixelFingerprint {
  readonly width: number;
  readonly height: number;
  readonly text: string;
}

interface Fingerprints {
  readonly selection: BoardContent;
  readonly bytes: string;
  readonly pixels: PixelFingerprint | null;
}

interface LocalCopy {
  readonly payload: string;
  readonly text: string;
}

// ---- the format -------------------------------------------------------------------

/** A selection from outside, or null when any record in it is wrong. */
export function validateBoardContent(value: unknown): BoardContent | null {
  const content = readBoardContent(value);
  if (!content) return null;
  const { strokes, notes, images, clips, pageFrames, docRefs } = content;
  return { strokes, notes, images, clips, pageFrames, ...(docRefs ? { docRefs } : {}) };
}

function itemCount(c: BoardContent): number {
  return (
    c.strokes.length +
    c.notes.length +
    c.images.length +
    c.clips.length +
    c.pageFrames.length +
    (c.docRefs?.length ?? 0)
  );
}

/** The selection of a payload text, or null (too long, not JSON, another version, empty, invalid). */
export function parseClipboardPayload(text: string | null | undefined): BoardContent | null {
  if (!text || text.length > MAX_PAYLOAD_CHARS) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { version, selection } = value as { version?: unknown; selection?: unknown };
  if (version !== 1) return null;
  const content = validateBoardContent(selection);
  return content && itemCount(content) > 0 ? content : null;
}

/** Note texts, card titles, then one "PDF <doc> · P.<page>" line per frame, blank-line separated. */
export function clipboardPlainText(selection: BoardContent): string {
  const parts = [
    ...selection.notes.map((n: Note) => n.content),
    ...(selection.docRefs ?? []).map((d: DocRefCard) => d.titleSnapshot),
    ...selection.pageFrames.map((f: PageFrame) => `PDF ${f.docId} · P.${f.page}`),
  ];
  return parts.filter((p) => p !== "").join("\n\n");
}

export function clipboardCarrier(payload: string, text: string): string {
  return `<div ${CARRIER_ATTRIBUTE}="${escapeHtml(payload)}">${escapeHtml(text)}</div>`;
}

/** The payload text of the first carrier in outside HTML, read in an inert document. */
export function carrierPayload(html: string): string | null {
  if (!html.includes(CARRIER_ATTRIBUTE) || html.length > MAX_CARRIER_CHARS) return null;
  if (typeof DOMParser === "undefined") return null;
  const doc = new DOMParser().parseFromString(html, "text/html");
  return doc.querySelector(`div[${CARRIER_ATTRIBUTE}]`)?.getAttribute(CARRIER_ATTRIBUTE) ?? null;
}

// ---- fingerprints -------------------------------------------------------------------

export function fnv1a(bytes: ArrayLike<number>): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) {
    hash = Math.imul(hash ^ bytes[i]!, 16777619) >>> 0;
  }
  return hash;
}

export function byteFingerprint(bytes: Uint8Array): string {
  return `${bytes.byteLength}:${fnv1a(bytes).toString(16)}`;
}

/** The picture drawn at most 64 × 64 and hashed; nothing when it does not decode. */
export async function pixelFingerprint(blob: Blob): Promise<PixelFingerprint | null> {
  if (typeof createImageBitmap !== "function") return null;
  let bitmap: ImageBitmap | undefined;
  try {
    bitmap = await createImageBitmap(blob);
    const w = Math.max(1, Math.min(FINGERPRINT_SIDE, bitmap.width));
    const h = Math.max(1, Math.min(FINGERPRINT_SIDE, bitmap.height));
    const canvas =
      typeof OffscreenCanvas !== "undefined"
        ? new OffscreenCanvas(w, h)
        : Object.assign(document.createElement("canvas"), { width: w, height: h });
    const ctx = canvas.getContext("2d") as
      CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!ctx) return null;
    ctx.drawImage(bitmap, 0, 0, w, h);
    const rgba = ctx.getImageData(0, 0, w, h).data;
    canvas.width = 0;
    canvas.height = 0;
    return {
      width: bitmap.width,
      height: bitmap.height,
      text: `${w}x${h}:${fnv1a(rgba).toString(16)}`,
    };
  } catch {
    return null;
  } finally {
    bitmap?.close();
  }
}

// ---- the environment ------------------------------------------------------------------

export interface ClipboardEnvironment {
  /** The async clipboard with typed items, or nothing where there is none. */
  readonly asyncClipboard: () => {
    write(items: ClipboardItem[]): Promise<void>;
    makeItem(parts: Record<string, Blob | Promise<Blob>>): ClipboardItem;
  } | null;
  /** Writes through the document's copy command; true when a listener set the data. */
  readonly copyEvent: (html: string, text: string) => boolean;
  readonly storage: () => Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  readonly render: (selection: BoardContent, options: RenderSelectionOptions) => Promise<Blob>;
}

function browserStorage() {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function copyThroughEvent(html: string, text: string): boolean {
  if (typeof document === "undefined") return false;
  let set = false;
  const listener = (event: ClipboardEvent) => {
    if (!event.clipboardData) return;
    event.clipboardData.setData("text/html", html);
    event.clipboardData.setData("text/plain", text);
    event.preventDefault();
    set = true;
  };
  document.addEventListener("copy", listener, true);
  try {
    return document.execCommand("copy") && set;
  } catch {
    return false;
  } finally {
    document.removeEventListener("copy", listener, true);
  }
}

function browserAsyncClipboard() {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.write !== "function" || typeof ClipboardItem !== "function") {
    return null;
  }
  return {
    write: (items: ClipboardItem[]) => clipboard.write(items),
    makeItem: (parts: Record<string, Blob | Promise<Blob>>) => new ClipboardItem(parts),
  };
}

const BROWSER: ClipboardEnvironment = {
  asyncClipboard: browserAsyncClipboard,
  copyEvent: copyThroughEvent,
  storage: browserStorage,
  render: renderSelectionImage,
};

// ---- the clipboard ----------------------------------------------------------------------

/** The page's clipboard memory: the last copy, the one being copied and the picture's fingerprints. */
export class VeltoClipboard {
  private local: LocalCopy | null = null;
  private fingerprints: Fingerprints | null = null;
  private copying: { readonly id: number; readonly selection: Promise<BoardContent> } | null = null;
  private generation = 0;

  constructor(private readonly env: ClipboardEnvironment = BROWSER) {}

  private keepLocal(copy: LocalCopy): void {
    this.local = copy;
    try {
      this.env.storage()?.setItem(CLIPBOARD_STORAGE_KEY, copy.payload);
    } catch {
      // A full or missing storage leaves the copy in memory only.
    }
  }

  /** The kept selection: the stored payload, else (missing or unreadable) the one in memory. */
  keptSelection(): BoardContent | null {
    let stored: string | null;
    try {
      stored = this.env.storage()?.getItem(CLIPBOARD_STORAGE_KEY) ?? null;
    } catch {
      stored = null;
    }
    return parseClipboardPayload(stored) ?? parseClipboardPayload(this.local?.payload);
  }

  /** Forgets every copy: the kept one, the one being made and the fingerprints. */
  forget(): void {
    this.generation += 1;
    this.local = null;
    this.fingerprints = null;
    this.copying = null;
    try {
      this.env.storage()?.removeItem(CLIPBOARD_STORAGE_KEY);
    } catch {
      // Nothing stored to remove.
    }
  }

  /**
   * Writes the selection (or the selection once it is ready) to the system
   * clipboard; true when it took it. The write is asked for at once, with its
   * parts to follow, because engines allow it only within the key press or
   * click that asked for the copy; a copy overtaken by a newer one fails its
   * parts, so it never reaches the clipboard. Rejects when the selection
   * could not be made ready.
   */
  async copySelectionToClipboard(
    selection: BoardContent | PromiseLike<BoardContent>,
    renderOptions: RenderSelectionOptions = {},
    rememberAfterWrite = false,
  ): Promise<boolean> {
    const id = ++this.generation;
    const current = () => this.generation === id;
    const ready = Promise.resolve(selection).then((content) => {
      const payload = JSON.stringify({ version: 1, selection: content } satisfies ClipboardPayload);
      const text = clipboardPlainText(content);
      const copy = { payload, text, html: clipboardCarrier(payload, text), content };
      if (!rememberAfterWrite && current()) this.keepLocal(copy);
      return copy;
    });
    const fallback = async () => {
      const { html, text, payload } = await ready;
      if (!current() || !this.env.copyEvent(html, text)) return false;
      this.fingerprints = null;
      if (rememberAfterWrite) this.keepLocal({ payload, text });
      return true;
    };
    const clipboard = this.env.asyncClipboard();
    if (!clipboard) return fallback();

    this.copying = { id, selection: ready.then((copy) => copy.content) };
    const overtaken = () => new Error("A newer copy started");
    const picture = ready
      .then(({ content }) =>
        this.env.render(content, {
          ...renderOptions,
          includePaperBackground: renderOptions.includePaperBackground ?? true,
          padding: renderOptions.padding ?? COPY_PADDING,
        }),
      )
      .then((png) => {
        if (!current()) throw overtaken();
        return png;
      });
    const part = (type: string, of: (copy: { html: string; text: string }) => string) =>
      picture.then(() => ready).then((copy) => new Blob([of(copy)], { type }));
    const parts = {
      "text/html": part("text/html", (c) => c.html),
      "text/plain": part("text/plain", (c) => c.text),
      "image/png": picture,
    };
    // A failed part fails the write, which is what is awaited.
    for (const p of Object.values(parts)) p.catch(() => {});
    try {
      const written = clipboard.write([clipboard.makeItem(parts)]);
      written.catch(() => {});
      const png = await picture;
      const bytes = new Uint8Array(await png.arrayBuffer());
      const pixels = await pixelFingerprint(png);
      await written;
      if (!current()) return false;
      this.fingerprints = {
        selection: (await ready).content,
        bytes: byteFingerprint(bytes),
        pixels,
      };
      if (rememberAfterWrite) {
        const { payload, text } = await ready;
        this.keepLocal({ payload, text });
      }
      return true;
    } catch {
      await ready;
      return current() ? fallback() : false;
    } finally {
      if (this.copying?.id === id) this.copying = null;
    }
  }

  /** What a paste holds, first match wins; nothing when none applies. */
  async readClipboardSelection(data: ClipboardSource | null): Promise<ClipboardRead | null> {
    // A paste event's data can be read only while the event runs: everything first.
    const types = data ? [...data.types] : [];
    const html = data && types.includes("text/html") ? data.getData("text/html") : "";
    const text = data && types.includes("text/plain") ? data.getData("text/plain") : "";
    const file = data ? imageFileOf(data) : null;
    if (this.copying) {
      const selection = await this.copying.selection.catch(() => null);
      return selection ? { kind: "velto", selection } : null;
    }
    if (html) {
      const selection = parseClipboardPayload(carrierPayload(html));
      if (selection) return { kind: "velto", selection };
    }
    const remembered = this.fingerprints;
    if (file) {
      if (remembered && (await this.matches(file, remembered))) {
        return { kind: "velto", selection: remembered.selection };
      }
      return { kind: "image", file };
    }
    if (remembered && types.some((t) => t.startsWith("image/"))) {
      return { kind: "velto", selection: remembered.selection };
    }
    if (text) {
      if (!html && this.local && text === this.local.text) {
        const selection = parseClipboardPayload(this.local.payload);
        if (selection) return { kind: "velto", selection };
      }
      return { kind: "text", text };
    }
    if (types.length === 0) {
      const selection = this.keptSelection();
      if (selection) return { kind: "velto", selection };
    }
    return null;
  }

  private async matches(file: Blob, remembered: Fingerprints): Promise<boolean> {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (byteFingerprint(bytes) === remembered.bytes) return true;
    const pixels = remembered.pixels ? await pixelFingerprint(file) : null;
    return (
      pixels !== null &&
      remembered.pixels !== null &&
      pixels.width === remembered.pixels.width &&
      pixels.height === remembered.pixels.height &&
      pixels.text === remembered.pixels.text
    );
  }
}

function imageFileOf(data: ClipboardSource): File | null {
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === "file" && item.type.startsWith("image/")) {
      const file = item.getAsFile();
      if (file) return file;
    }
  }
  for (const file of Array.from(data.files ?? [])) if (file.type.startsWith("image/")) return file;
  return null;
}

let shared: VeltoClipboard | null = null;

/** The clipboard of this page. */
export function pageClipboard(): VeltoClipboard {
  shared ??= new VeltoClipboard();
  return shared;
}
